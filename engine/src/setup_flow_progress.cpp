/*
 * Computes download progress from the combined byte counts of both files and passes it to the
 * sink; Total must not be zero.
 */
#include "setup_flow_progress.h"

namespace talvo {

SetupStatus SetupFlow::ProgressReporter::Snapshot() const {
    const std::int64_t done = StubDone + PackageDone;
    const auto percent = static_cast<std::int32_t>(done * 100 / Total);
    return SetupStatus(SetupPhase::Downloading, Version, done, Total, percent, ExitCode::Success,
                       "");
}

void SetupFlow::ProgressReporter::Update() {
    // Division rounds down: 1999 of 1000000 bytes gives 1, so nothing more is sent until 2000.
    const std::int64_t permille = (StubDone + PackageDone) * 1000 / Total;
    if (permille == LastPermille) {
        return;
    }
    LastPermille = permille;
    Sink(Snapshot());
}

void SetupFlow::ProgressReporter::ReportComplete(SetupPhase phase) const {
    Sink(SetupStatus(phase, Version, Total, Total, 100, ExitCode::Success, ""));
}

}  // namespace talvo
