/*
 * Checks that a result file is replaced as a whole, and that unusable paths neither throw nor
 * block.
 */
#include "result_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace talvo::host {
namespace {

std::string Read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ResultFile, ReplacesTheWholeFile) {
    test::TempDir dir;
    const auto path = dir / "result.json";
    // The temporary stream is closed when this statement ends, so the long text is in the file
    // before the two-byte write. Without truncation its tail would remain after "{}".
    std::ofstream(path) << "a much longer earlier content";
    WriteResultFile(path.string(), "{}");
    EXPECT_EQ(Read(path), "{}");
}

TEST(ResultFile, FailuresAreIgnoredAndNeverWait) {
    test::TempDir dir;
    const auto fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& path : {dir / "missing" / "result.json", dir.Path(), fifo}) {
        SCOPED_TRACE(path.string());
        WriteResultFile(path.string(), "{}");  // returns at once, without a reader too
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace talvo::host
