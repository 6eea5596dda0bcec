#pragma once

// The two JSON documents made from a run's reports. Both are pure ASCII: every character
// outside printable ASCII, and the seven characters "&'+<>` that could upset an HTML
// page, are written as \u escapes of their UTF-16 code units (upper-case hex). Texts are
// read as UTF-8; a byte sequence that is not valid UTF-8 is written as \uFFFD.

#include <string>

#include "talvo/setup_outcome.h"
#include "talvo/setup_status.h"

namespace talvo::SetupJson {

// The compact status document the window posts to its page: one line, no blanks outside
// string values, members phase, version, doneBytes, totalBytes, percent, code, message.
[[nodiscard]] std::string Status(const SetupStatus& status);

// The indented outcome document of the result file: members ok, exitCode, exitName,
// phase, version, message, one per line indented by two blanks, lines separated by
// "\r\n", no line break after the closing brace.
[[nodiscard]] std::string Outcome(const SetupOutcome& outcome);

}  // namespace talvo::SetupJson
