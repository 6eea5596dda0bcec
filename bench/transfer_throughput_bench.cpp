// Download and digest throughput of the transfer layer against a server the caller runs
// (see transfer_throughput.sh, which also runs the reference tools on the same file).
//   TALVO_BENCH_URL   address of the file
//   TALVO_BENCH_SIZE  its size in bytes
//   TALVO_BENCH_FILE  where to put it
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "talvo/transfer.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Download(benchmark::State& state) {
    const auto address = talvo::AbsoluteUri::TryParse(Env("TALVO_BENCH_URL"));
    const std::int64_t size = std::stoll(Env("TALVO_BENCH_SIZE"));
    const std::filesystem::path file = Env("TALVO_BENCH_FILE");
    if (!address || file.empty()) {
        state.SkipWithError("set TALVO_BENCH_URL, TALVO_BENCH_SIZE and TALVO_BENCH_FILE");
        return;
    }
    const auto client = talvo::Transfer::CreateClient();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
        talvo::Transfer::DownloadAsync(client, *address, file, size, [](std::int64_t) {}, {});
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void Digest(benchmark::State& state) {
    const std::filesystem::path file = Env("TALVO_BENCH_FILE");
    auto stream = talvo::Transfer::OpenRead(file);
    std::string digest;
    for (auto _ : state) {
        digest = talvo::Transfer::DigestAsync(stream, "SHA512", {});
    }
    state.SetBytesProcessed(state.iterations() * stream.Length());
    state.SetLabel(digest);
    state.counters["peak_rss_MiB"] = PeakRssMiB();
}

BENCHMARK(Download)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Digest)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
