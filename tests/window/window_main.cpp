// The window tests share one private X server, started before the first test, and one
// private temporary folder, which holds the web view's data.

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_dir.h"
#include "x_session.h"

namespace {

class XServerEnvironment final : public testing::Environment {
  public:
    void SetUp() override { talvo::test::XSession::Start(); }
    void TearDown() override { talvo::test::XSession::Stop(); }
};

}  // namespace

int main(int argc, char** argv) {
    const talvo::test::TempDir temp;
    setenv("TMPDIR", temp.Path().c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new XServerEnvironment);
    return RUN_ALL_TESTS();
}
