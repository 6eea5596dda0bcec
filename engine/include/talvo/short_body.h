#pragma once

namespace talvo {

// What a read does when the connection closes before the declared body is complete.
enum class ShortBody {
    Fail,       // IOException "the response ended prematurely"
    EndOfBody,  // the read returns 0, as at a normal end
};

}  // namespace talvo
