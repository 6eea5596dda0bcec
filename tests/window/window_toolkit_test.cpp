/*
 * Drives the real graphical module without the setup window, to see what happens when an event
 * handler throws. The application loop runs on the test's thread, while a second thread finds the
 * windows, closes the first and clicks the dialog away. Run returns only once the loop has ended,
 * so a dialog left open would hold the test there.
 */
#include <gtest/gtest.h>

#include <thread>

#include "talvo/errors.h"
#include "window_harness.h"
#include "x_session.h"

namespace talvo::test {
namespace {

TEST(WindowToolkitTest, AnErrorEscapingAHandlerGoesToTheFatalDialogAndEndsTheLoop) {
    struct Breaking final : host::WindowEvents {
        host::CloseDecision OnClosing() override {
            throw InvalidOperationException("the closing rule broke");
        }
        void OnResized(host::ResizeKind, host::PixelSize) override {}
        void OnDestroyed() override { Destroyed = true; }
        void OnActionFailed(const std::exception_ptr&) noexcept override {}
        bool Destroyed = false;
    } events;
    const auto app = RealModule().CreateApplication();
    const auto window = app->CreateWindow({.Title = "Toolkit Test", .IconImages = {}}, events);
    window->ResizeClient({.Width = 200, .Height = 100});
    window->ShowAndRaise();
    std::thread user([&] {
        ASSERT_TRUE(WaitForWindow("Toolkit Test"));
        window->Invoke([&] { window->Close(); });
        const auto dialog = WaitForWindow("Setup");
        ASSERT_TRUE(dialog);
        const WindowGeometry box = GeometryOf(*dialog);
        const int x = box.X + box.Width / 2;
        // Aims near the bottom edge, in the middle: a box at Y 300 with height 120 is clicked at
        // 408.
        const int y = box.Y + box.Height - 12;
        ASSERT_TRUE(WaitForPixelOtherThan(x, y, {Rgb{255, 255, 255}}));
        Screenshot("fatal-error");
        RunCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    });
    app->Run();
    user.join();
    EXPECT_TRUE(events.Destroyed);
}

}  // namespace
}  // namespace talvo::test
