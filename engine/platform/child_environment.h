#pragma once

#include <string>
#include <vector>

namespace talvo::platform {

// Which program this process starts: the installer runs with the setup's own choices where
// the user's would be unsafe for it; an opened application gets the user's environment.
enum class Child { Installer, Application };

// Sets a variable for this process and its libraries only: the programs it starts still
// get the value this process was started with, or none where it had none. Changes the
// environment: call it before any thread that reads the environment starts.
void SetForThisProcessOnly(const std::string& name, const std::string& value);

// Sets a variable for the installers this process starts only: this process and the
// applications it opens keep their own value. Call it before any thread that starts an
// installer does.
void SetForInstallersOnly(const std::string& name, const std::string& value);

// The environment for a program this process starts, as "NAME=VALUE" entries in their
// order: this process's own, with every variable set by SetForThisProcessOnly as it was and,
// for an installer, every variable set by SetForInstallersOnly as set there.
[[nodiscard]] std::vector<std::string> ChildEnvironment(Child child);

}  // namespace talvo::platform
