// The window tests share one private X server, started before the first test.

#include <gtest/gtest.h>

#include "x_session.h"

namespace {

class XServerEnvironment final : public testing::Environment {
  public:
    void SetUp() override { talvo::test::XSession::Start(); }
    void TearDown() override { talvo::test::XSession::Stop(); }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new XServerEnvironment);
    return RUN_ALL_TESTS();
}
