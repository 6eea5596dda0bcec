#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Written before any installer is started and only read afterwards.
std::map<std::string, std::string>& InstallerValues() {
    static std::map<std::string, std::string> values;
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

void SetForInstallersOnly(const std::string& name, const std::string& value) {
    InstallerValues().insert_or_assign(name, value);
}

std::vector<std::string> ChildEnvironment(Child child) {
    const auto& starting = StartingValues();
    const auto& installer = InstallerValues();
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        if (child == Child::Installer && installer.contains(name)) {
            continue;
        }
        const auto found = starting.find(name);
        if (found == starting.end()) {
            entries.emplace_back(entry);
        } else if (found->second) {
            entries.push_back(found->first + "=" + *found->second);
        }
    }
    if (child == Child::Installer) {
        for (const auto& [name, value] : installer) {
            std::string variable = name;
            variable += '=';
            variable += value;
            entries.push_back(std::move(variable));
        }
    }
    return entries;
}

}  // namespace talvo::platform
