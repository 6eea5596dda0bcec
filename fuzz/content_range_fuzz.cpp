// Feeds server-controlled "Content-Range" text to its parser. It may not crash, and what
// it accepts must be a range that lies inside its length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talvo/transfer_http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto range = talvo::ContentRange::TryParse(input);
    if (!range) {
        return 0;
    }
    const bool consistent = !range->Unit.empty() && (range->From || range->Length) &&
                            range->From.has_value() == range->To.has_value() &&
                            (!range->From || (*range->From >= 0 && *range->From <= *range->To)) &&
                            (!range->To || !range->Length || *range->To < *range->Length);
    if (!consistent) {
        std::abort();
    }
    return 0;
}
