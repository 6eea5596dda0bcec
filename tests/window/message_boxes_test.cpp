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
        // The OK button spans the bottom of the box; press it once the box is drawn.
        const WindowGeometry box = GeometryOf(*id);
        const int x = box.X + box.Width / 2;
        const int y = box.Y + box.Height - 12;
        ASSERT_TRUE(WaitForPixelOtherThan(x, y, {Rgb{255, 255, 255}}));
        Screenshot("message-box");
        RunCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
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
