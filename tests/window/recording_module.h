#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui_module.h"

namespace talvo::test {

// The real graphical module with a recorder between the window and its web view: it
// keeps what the window posts to the page, what the page sends, and the navigation and
// new-window decisions, and lets a test speak for the page. Everything else (window,
// WebKit, page) is the real thing.
class RecordingModule final : public host::GuiModule {
  public:
    explicit RecordingModule(host::GuiModule& real);
    ~RecordingModule() override;

    [[nodiscard]] bool HasDisplay() const override { return real_.HasDisplay(); }
    int ShowMessageBox(std::string_view text, std::string_view caption, unsigned style) override {
        return real_.ShowMessageBox(text, caption, style);
    }
    [[nodiscard]] std::unique_ptr<host::WindowApplication> CreateApplication() override {
        return real_.CreateApplication();
    }
    [[nodiscard]] host::WebViewRuntime& Runtime() override;

    struct Navigation {
        std::string Uri;
        bool Cancelled = false;
    };
    struct Record {
        std::vector<std::string> Posts;     // status JSON posted to the page
        std::vector<std::string> Messages;  // JSON the page sent
        std::vector<Navigation> Navigations;
        std::vector<std::string> NewWindows;  // refused (handled) new-window requests
    };
    [[nodiscard]] Record Snapshot();
    // Waits up to the limit for the record to satisfy the predicate.
    bool WaitFor(const std::function<bool(const Record&)>& done,
                 std::chrono::seconds limit = std::chrono::seconds(20));

    // Delivers a message as if the page had sent it, on the window's thread.
    void SendFromPage(std::optional<std::string> json);
    // The environment's creation fails with this error instead.
    void FailEnvironmentWith(std::exception_ptr error) { failEnvironment_ = std::move(error); }
    // Every post to the page fails with this error, as a page that is gone would.
    void FailPostsWith(std::exception_ptr error) { failPosts_ = std::move(error); }

  private:
    class Runtime;
    class Environment;
    class Controller;
    class Core;
    friend class Core;
    friend class Environment;

    void Update(const std::function<void(Record&)>& change);

    host::GuiModule& real_;
    std::unique_ptr<class Runtime> runtime_;
    std::exception_ptr failEnvironment_;
    std::exception_ptr failPosts_;
    std::mutex lock_;
    std::condition_variable changed_;
    Record record_;
    host::NativeWindow* window_ = nullptr;
    std::function<void(host::WebMessageReceivedArgs&)> pageHandler_;
};

}  // namespace talvo::test
