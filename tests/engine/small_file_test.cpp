#include "platform/small_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

namespace talvo::platform {
namespace {

TEST(SmallFile, ReadsAWholeFileAndAnswersNoneForWhatCannotBeRead) {
    const test::TempDir temp;
    const std::string text(10000, 'x');
    std::ofstream(temp.Path() / "file", std::ios::binary) << text;
    EXPECT_EQ(ReadSmallFile((temp.Path() / "file").string()), text);
    EXPECT_EQ(ReadSmallFile((temp.Path() / "missing").string()), std::nullopt);
    // Opens, then fails its read, as a /proc entry of a process that has just ended does.
    EXPECT_EQ(ReadSmallFile(temp.Path().string()), std::nullopt);
}

}  // namespace
}  // namespace talvo::platform
