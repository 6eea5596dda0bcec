// Any input either yields a manifest or a ManifestException; anything else (another
// error, a crash, a leak) is a fault. The same bytes also go through the JSON reader at
// its default depth, which the page messages use.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "talvo/errors.h"
#include "talvo/json.h"
#include "talvo/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = std::as_bytes(std::span(data, size));
    try {
        (void)talvo::ReleaseManifest::Parse(bytes, "stable");
    } catch (const talvo::ManifestException&) {
    } catch (...) {
        std::abort();
    }
    try {
        (void)talvo::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const talvo::JsonException&) {
    } catch (...) {
        std::abort();
    }
    return 0;
}
