#pragma once

#include <string>
#include <vector>

namespace talvo::platform {

// Sets a variable for this process and its libraries only: the programs it starts still
// get the value this process was started with, or none where it had none. Changes the
// environment: call it before any thread that reads the environment starts.
void SetForThisProcessOnly(const std::string& name, const std::string& value);

// The environment for a program this process starts, as "NAME=VALUE" entries in their
// order: this process's own, with every variable set by SetForThisProcessOnly as it was.
[[nodiscard]] std::vector<std::string> ChildEnvironment();

}  // namespace talvo::platform
