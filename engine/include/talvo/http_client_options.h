#pragma once

#include <filesystem>

namespace talvo {

// Settings a test may give the HTTP client. The product uses the defaults.
struct HttpClientOptions {
    // A PEM file of further trusted CAs, used besides the system's store (tests only).
    std::filesystem::path ExtraCaFile;
};

}  // namespace talvo
