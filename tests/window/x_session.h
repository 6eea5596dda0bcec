#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvo::test {

// A private X server (Xvfb) for this test program, started before the first test: its
// display replaces DISPLAY for the whole process and for the commands run below.
// Started with a white root window, so that anything outside a shaped window is white.
class XSession {
  public:
    static void Start(const std::vector<std::string>& extraArguments = {});
    static void Stop();
    [[nodiscard]] static const std::string& Display();
};

struct CommandResult {
    int Status = -1;
    std::string Output;
};

// Runs a command (no shell) to its end, bounded by the limit, and returns its exit
// status and standard output.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::chrono::seconds limit = std::chrono::seconds(20));

// The id of the first visible window whose title is exactly title, waiting up to the
// limit for it to appear.
std::optional<std::string> WaitForWindow(const std::string& title,
                                         std::chrono::seconds limit = std::chrono::seconds(20));

struct WindowGeometry {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};
WindowGeometry GeometryOf(const std::string& windowId);

// Saves a screenshot of the whole screen as PNG under tests/window/artifacts/.
std::filesystem::path Screenshot(const std::string& name);

struct Rgb {
    int R = 0;
    int G = 0;
    int B = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
// The colour of one screen pixel, read from a fresh screenshot.
Rgb PixelAt(int x, int y);

// Waits up to the limit for the pixel to take a colour other than these (a view that has
// not painted yet shows the window's own background).
bool WaitForPixelOtherThan(int x, int y, const std::vector<Rgb>& colours,
                           std::chrono::seconds limit = std::chrono::seconds(10));

}  // namespace talvo::test
