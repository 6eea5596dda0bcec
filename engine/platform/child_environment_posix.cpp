#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_environment.h"

extern char** environ;

namespace talvo::platform {
namespace {

// Written before other threads start and only read afterwards.
std::map<std::string, std::optional<std::string>>& StartingValues() {
    static std::map<std::string, std::optional<std::string>> values;
    return values;
}

}  // namespace

void SetForThisProcessOnly(const std::string& name, const std::string& value) {
    auto& starting = StartingValues();
    if (!starting.contains(name)) {
        const char* current = std::getenv(name.c_str());
        starting.emplace(name,
                         current != nullptr ? std::optional<std::string>(current) : std::nullopt);
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> ChildEnvironment() {
    const auto& starting = StartingValues();
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto found = starting.find(std::string(entry.substr(0, entry.find('='))));
        if (found == starting.end()) {
            entries.emplace_back(entry);
        } else if (found->second) {
            entries.push_back(found->first + "=" + *found->second);
        }
    }
    return entries;
}

}  // namespace talvo::platform
