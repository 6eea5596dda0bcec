#pragma once

#include <cstdint>
#include <string>

#include "talvo/setup_flow.h"

namespace talvo {

// Turns the byte counts of a run's two downloads into Downloading statuses, at most one
// per tenth of a percent, so that a download of many small reads does not flood the
// page. One per run; the downloads follow each other, so it needs no lock.
class SetupFlow::ProgressReporter {
  public:
    ProgressReporter(const StatusCallback& sink, std::string version, std::int64_t total,
                     std::int64_t stubDone, std::int64_t packageDone)
        : Sink(sink),
          Version(std::move(version)),
          Total(total),
          StubDone(stubDone),
          PackageDone(packageDone) {}

    [[nodiscard]] SetupStatus Snapshot() const;
    // Sends a snapshot when the per-mille value differs from the last one sent, a fall
    // (a download that starts over) as well as a rise.
    void Update();
    // Sends (phase, version, total, total, 100): a step after both downloads.
    void ReportComplete(SetupPhase phase) const;

    void OnStubProgress(std::int64_t done) {
        StubDone = done;
        Update();
    }
    void OnPackageProgress(std::int64_t done) {
        PackageDone = done;
        Update();
    }

  private:
    const StatusCallback& Sink;
    std::string Version;
    std::int64_t Total;
    std::int64_t StubDone;
    std::int64_t PackageDone;
    std::int64_t LastPermille = -1;
};

}  // namespace talvo
