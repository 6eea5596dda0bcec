// Each case runs in its own process, so each sees the loader's first outcome.

#include "gui_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "message_boxes.h"
#include "setup_window.h"

namespace talvo::test {
namespace {

// Returns the lines logged by the availability check. The cases in this file all expect no
// runtime, so that expectation is made here once.
std::vector<std::string> Probe() {
    std::vector<std::string> lines;
    EXPECT_FALSE(host::SetupWindow::IsRuntimeAvailable(
        [&](std::string_view line) { lines.emplace_back(line); }));
    return lines;
}

TEST(GuiLoaderTest, AMissingModuleMeansNoRuntimeAndBoxesOnStandardError) {
    host::GuiLoader::UseModulePath("/nonexistent/libtalvo_gui.so");
    EXPECT_EQ(Probe(), std::vector<std::string>{"WebView2 unavailable: FileNotFoundException"});
    // With no module to draw a box, Show writes "caption: text" and a newline to standard error
    // instead of waiting for a click.
    testing::internal::CaptureStderr();
    host::MessageBoxes::Show("Talvo Setup", "Setup will now install Talvo.",
                             host::BoxIcon::Information);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Talvo Setup: Setup will now install Talvo.\n");
}

TEST(GuiLoaderTest, AFileThatIsNoModuleIsUnavailable) {
    // This file exists but is no shared library, so the logged type is IOException, not
    // FileNotFoundException.
    host::GuiLoader::UseModulePath("/etc/hostname");
    EXPECT_EQ(Probe(), std::vector<std::string>{"WebView2 unavailable: IOException"});
}

TEST(GuiLoaderTest, NoDisplayMeansRuntimeNotFoundAndBoxesOnStandardError) {
    // Both variables have to go, since GTK could reach a display through either X11 or Wayland.
    // The module itself is a real one here, so the logged line names no exception.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    host::GuiLoader::UseModulePath(TALVO_GUI_MODULE_PATH);
    EXPECT_EQ(Probe(), std::vector<std::string>{"WebView2 runtime not found"});
    testing::internal::CaptureStderr();
    host::MessageBoxes::Show("Setup", "The command line is not valid.", host::BoxIcon::Error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Setup: The command line is not valid.\n");
}

}  // namespace
}  // namespace talvo::test
