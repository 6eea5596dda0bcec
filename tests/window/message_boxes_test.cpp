#include "message_boxes.h"

#include <gtest/gtest.h>

#include <thread>

#include "window_harness.h"
#include "x_session.h"

namespace talvo::test {
namespace {

TEST(MessageBoxesTest, ABoxWaitsForTheUserAndThenGoes) {
    (void)RealModule();
    bool dismissed = false;
    std::thread user([&] {
        const auto id = WaitForWindow("Talvo Setup");
        ASSERT_TRUE(id);
        Screenshot("message-box");
        RunCommand({"xdotool", "windowfocus", "--sync", *id});
        RunCommand({"xdotool", "key", "Return"});
        // Gone from the screen once Show has returned.
        dismissed = true;
    });
    host::MessageBoxes::Show(
        "Talvo Setup", "Setup will now install Talvo for your account. This can take a minute.",
        host::BoxIcon::Information);
    user.join();
    EXPECT_TRUE(dismissed);
    EXPECT_FALSE(WaitForWindow("Talvo Setup", std::chrono::seconds(1)));
}

}  // namespace
}  // namespace talvo::test
