// Splits the input at NUL bytes into arguments for the command-line parser and feeds the
// whole input to the server-address rule. Neither may crash, and what they accept must
// hold to their own rules.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/command_options.h"
#include "talvo/trust_policy.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        arguments.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    const talvo::CommandOptions options = talvo::CommandOptions::Parse(arguments);
    if (options.Error()) {
        Check(!options.AllowUnsigned() && !options.AutoOpen() && !options.BaseUrl());
    }
    if (options.BaseUrl()) {
        Check(talvo::TrustPolicy::IsLoopback(*options.BaseUrl()));
    }
    (void)options.ToString();

    if (const auto address = talvo::TrustPolicy::TryParseServerUri(input)) {
        Check(address->UserInfo().empty() && address->Query().empty() &&
              address->Fragment().empty());
        Check(address->Scheme() == "https" || talvo::TrustPolicy::IsLoopback(*address));
        // The canonical form is itself an acceptable address with the same meaning.
        const auto again = talvo::TrustPolicy::TryParseServerUri(address->ToString());
        Check(again.has_value() && again->ToString() == address->ToString());
        (void)talvo::TrustPolicy::IsPublicHttpsOrigin(*address);
        (void)talvo::TrustPolicy::Decide(talvo::InstallerConfig::Default(), *address,
                                         talvo::AllowUnsigned::Yes);
        (void)address->Resolve("../manifest.json");
    }
    return 0;
}
