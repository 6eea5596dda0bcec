/*
 * Wraps the layers of the web view interfaces in classes that forward to the real objects and wrap
 * what those create: runtime, environment, controller, then core. The core's events and posts go
 * through Update, which changes the record under lock_ and wakes WaitFor, so a test thread can
 * follow the window's thread. SendFromPage works in the other direction, using the window and page
 * handler that the wrappers noted on the way. The wrappers hold plain references to the
 * RecordingModule, so it must outlive them.
 */
#include "recording_module.h"

namespace talvo::test {

using namespace talvo::host;

// The registered lambdas capture this wrapper, so it has to stay alive while the real view can
// still raise events.
class RecordingModule::Core final : public WebView {
  public:
    Core(RecordingModule& owner, std::shared_ptr<WebView> real)
        : owner_(owner), real_(std::move(real)) {}

    [[nodiscard]] WebViewSettings* Settings() override { return real_->Settings(); }

    EventToken AddNavigationStarting(std::function<void(NavigationStartingArgs&)> h) override {
        return real_->AddNavigationStarting([this, h = std::move(h)](NavigationStartingArgs& args) {
            // The window's handler runs first because it sets args.Cancel; recording before it
            // would miss the decision.
            h(args);
            owner_.Update([&](Record& r) { r.Navigations.push_back({args.Uri, args.Cancel}); });
        });
    }
    void RemoveNavigationStarting(EventToken token) override {
        real_->RemoveNavigationStarting(token);
    }
    EventToken AddNewWindowRequested(std::function<void(NewWindowRequestedArgs&)> h) override {
        return real_->AddNewWindowRequested([this, h = std::move(h)](NewWindowRequestedArgs& args) {
            h(args);
            // A request that the handler leaves unhandled is not recorded.
            if (args.Handled) {
                owner_.Update([&](Record& r) { r.NewWindows.push_back(args.Uri); });
            }
        });
    }
    void RemoveNewWindowRequested(EventToken token) override {
        real_->RemoveNewWindowRequested(token);
    }
    EventToken AddWebMessageReceived(std::function<void(WebMessageReceivedArgs&)> h) override {
        {
            // Keeps a copy for SendFromPage before h is moved into the lambda below. There is one
            // slot, so a later registration replaces the handler.
            std::lock_guard lock(owner_.lock_);
            owner_.pageHandler_ = h;
        }
        return real_->AddWebMessageReceived([this, h = std::move(h)](WebMessageReceivedArgs& args) {
            // Recorded before the handler runs, so a waiting test may see a message before the
            // window has acted on it. A missing JSON text is recorded as an empty string.
            owner_.Update(
                [&](Record& r) { r.Messages.push_back(args.WebMessageAsJson.value_or("")); });
            h(args);
        });
    }
    void RemoveWebMessageReceived(EventToken token) override {
        {
            std::lock_guard lock(owner_.lock_);
            owner_.pageHandler_ = nullptr;
        }
        real_->RemoveWebMessageReceived(token);
    }
    void NavigateToString(const std::string& html) override { real_->NavigateToString(html); }
    void PostWebMessageAsJson(const std::string& json) override {
        // Throws before recording, so Posts leaves out failed posts. failPosts_ is read without
        // the lock and must be set before the window runs.
        if (owner_.failPosts_) {
            std::rethrow_exception(owner_.failPosts_);
        }
        owner_.Update([&](Record& r) { r.Posts.push_back(json); });
        real_->PostWebMessageAsJson(json);
    }

  private:
    RecordingModule& owner_;
    std::shared_ptr<WebView> real_;
};

class RecordingModule::Controller final : public WebViewController {
  public:
    Controller(RecordingModule& owner, std::unique_ptr<WebViewController> real)
        : owner_(owner), real_(std::move(real)) {}
    void SetBounds(ClientRect bounds) override { real_->SetBounds(bounds); }
    [[nodiscard]] bool OffersDefaultBackgroundColor() const override {
        return real_->OffersDefaultBackgroundColor();
    }
    void SetDefaultBackgroundColor(Rgba color) override { real_->SetDefaultBackgroundColor(color); }
    [[nodiscard]] std::shared_ptr<WebView> CoreWebView() override {
        auto core = real_->CoreWebView();
        // Each call makes a new wrapper around the shared real view; a null view stays null.
        return core ? std::make_shared<Core>(owner_, std::move(core)) : nullptr;
    }
    void Close() override { real_->Close(); }

  private:
    RecordingModule& owner_;
    std::unique_ptr<WebViewController> real_;
};

class RecordingModule::Environment final : public WebViewEnvironment {
  public:
    Environment(RecordingModule& owner, std::unique_ptr<WebViewEnvironment> real)
        : owner_(owner), real_(std::move(real)) {}
    void CreateController(NativeWindow& window, Completion<WebViewController> done) override {
        {
            // Noted before creation starts, so that SendFromPage has a window whose thread it can
            // use.
            std::lock_guard lock(owner_.lock_);
            owner_.window_ = &window;
        }
        real_->CreateController(
            window, [this, done = std::move(done)](std::exception_ptr error,
                                                   std::unique_ptr<WebViewController> made) {
                // A failed creation passes on its error with a null controller, not with a wrapper
                // around nothing.
                done(error, made ? std::make_unique<Controller>(owner_, std::move(made)) : nullptr);
            });
    }

  private:
    RecordingModule& owner_;
    std::unique_ptr<WebViewEnvironment> real_;
};

class RecordingModule::Runtime final : public WebViewRuntime {
  public:
    Runtime(RecordingModule& owner, WebViewRuntime& real) : owner_(owner), real_(real) {}
    [[nodiscard]] std::optional<std::string> BrowserVersion() override {
        return real_.BrowserVersion();
    }
    void CreateEnvironment(const std::filesystem::path& folder,
                           Completion<WebViewEnvironment> done) override {
        real_.CreateEnvironment(folder, [this, done = std::move(done)](
                                            std::exception_ptr error,
                                            std::unique_ptr<WebViewEnvironment> made) {
            // The injected failure arrives through the real completion, after the real attempt has
            // finished; an environment that was made is dropped.
            if (owner_.failEnvironment_) {
                done(owner_.failEnvironment_, nullptr);
                return;
            }
            done(error, made ? std::make_unique<Environment>(owner_, std::move(made)) : nullptr);
        });
    }
    void DeleteLeftovers() override { real_.DeleteLeftovers(); }

  private:
    RecordingModule& owner_;
    WebViewRuntime& real_;
};

// "class" is needed because the member function Runtime hides the type of the same name.
RecordingModule::RecordingModule(GuiModule& real)
    : real_(real), runtime_(std::make_unique<class Runtime>(*this, real.Runtime())) {}

// Defined here, where the nested Runtime is complete, as unique_ptr needs for deletion.
RecordingModule::~RecordingModule() = default;

WebViewRuntime& RecordingModule::Runtime() {
    return *runtime_;
}

RecordingModule::Record RecordingModule::Snapshot() {
    std::lock_guard lock(lock_);
    return record_;
}

bool RecordingModule::WaitFor(const std::function<bool(const Record&)>& done,
                              std::chrono::seconds limit) {
    std::unique_lock lock(lock_);
    // The predicate runs with lock_ held, so it must not call Snapshot or anything else that takes
    // this lock. The result is false if it still fails at the limit.
    return changed_.wait_for(lock, limit, [&] { return done(record_); });
}

void RecordingModule::Update(const std::function<void(Record&)>& change) {
    {
        std::lock_guard lock(lock_);
        change(record_);
    }
    changed_.notify_all();
}

void RecordingModule::SendFromPage(std::optional<std::string> json) {
    NativeWindow* window = nullptr;
    {
        std::lock_guard lock(lock_);
        window = window_;
    }
    // Until a controller has been requested there is no window, and the message is dropped.
    if (window == nullptr) {
        return;
    }
    window->Invoke([this, json = std::move(json)] {
        std::function<void(WebMessageReceivedArgs&)> handler;
        {
            // The handler is looked up when the action runs, since it may have been removed
            // meanwhile. It is called on a copy, outside the lock, because it can lead to a post,
            // and Update takes lock_ again. The call bypasses the recording lambda, so messages
            // sent this way do not appear in Messages.
            std::lock_guard lock(lock_);
            handler = pageHandler_;
        }
        if (handler) {
            WebMessageReceivedArgs args{.WebMessageAsJson = json};
            handler(args);
        }
    });
}

}  // namespace talvo::test
