/*
 * Renders progress statuses and the final outcome as JSON objects, with enumerations written as
 * names or numbers. The keys are literals here, so readers of the output depend on their spelling.
 */
#include "talvo/setup_json.h"

#include "json_writer.h"

namespace talvo::SetupJson {

using internal::JsonObjectWriter;

// Compact layout, one object for each status. The exit code is written as a number only.
std::string Status(const SetupStatus& status) {
    JsonObjectWriter json(JsonObjectWriter::Layout::Compact);
    json.String("phase", SetupPhaseJsonName(status.Phase()));
    json.String("version", status.Version());
    json.Number("doneBytes", status.DoneBytes());
    json.Number("totalBytes", status.TotalBytes());
    json.Number("percent", status.Percent());
    json.Number("code", static_cast<std::int32_t>(status.Code()));
    json.String("message", status.Message());
    return std::move(json).Finish();
}

// "ok" is derived from the exit code, so the two cannot disagree. Phase, version and message come
// from the final status.
std::string Outcome(const SetupOutcome& outcome) {
    JsonObjectWriter json(JsonObjectWriter::Layout::Indented);
    json.Boolean("ok", outcome.Code() == ExitCode::Success);
    json.Number("exitCode", static_cast<std::int32_t>(outcome.Code()));
    json.String("exitName", ExitCodeName(outcome.Code()));
    json.String("phase", SetupPhaseJsonName(outcome.Final().Phase()));
    json.String("version", outcome.Final().Version());
    json.String("message", outcome.Final().Message());
    return std::move(json).Finish();
}

}  // namespace talvo::SetupJson
