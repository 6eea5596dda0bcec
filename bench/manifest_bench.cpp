// Parse of a valid manifest near the 64 KiB cap, most of it notes written with escapes
// (the costliest text for the reader to decode).

#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "talvo/release_manifest.h"

namespace {

std::string LargeManifest() {
    const std::string sha256(64, 'a');
    const std::string sha512(128, 'b');
    // Each "\u0061" is 6 bytes of document and 1 of decoded notes, so the document
    // nears its cap while the notes stay under their 16 KiB limit.
    std::string notes;
    for (int i = 0; i < 10000; ++i) {
        notes += "\\u0061";
    }
    notes += std::string(4000, 'n');
    return R"({"schemaVersion": 1, "channel": "stable", "version": "1.4.0",
"minimumVersion": "1.2.0", "releasedAt": "2024-05-01T12:00:00.1234567Z",
"notes": ")" +
           notes +
           R"(", "files": {
"stub": {"name": "Setup-1.4.0.exe", "sha256": ")" +
           sha256 + R"(", "size": 1048576},
"package": {"name": "talvo-1.4.0.7z", "sha512": ")" +
           sha512 + R"(", "size": 52428800},
"bootstrapper": {"name": "boot-1.4.0.exe", "sha256": ")" +
           sha256 + R"(", "size": 4096}}})";
}

void BM_ParseLargeManifest(benchmark::State& state) {
    const std::string body = LargeManifest();
    const auto bytes = std::as_bytes(std::span(body.data(), body.size()));
    try {
        (void)talvo::ReleaseManifest::Parse(bytes, "stable");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(talvo::ReleaseManifest::Parse(bytes, "stable"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["document_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ParseLargeManifest)->Unit(benchmark::kMicrosecond);

}  // namespace
