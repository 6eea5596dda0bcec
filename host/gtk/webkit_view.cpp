#include "gtk/webkit_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <utility>

#include "gtk/gtk_window.h"
#include "talvo/errors.h"

namespace talvo::host::gtk {
namespace {

constexpr const char* kMessageHandler = "talvoHost";
constexpr const char* kDeliverFunction = "__talvoDeliver";

// Gives the page the same messaging object as in the other host: postMessage sends any
// serialisable value to the host, and "message" listeners receive the host's posts as
// events whose data is the parsed object.
constexpr const char* kBridgeScript = R"js((() => {
  const handler = window.webkit.messageHandlers.talvoHost;
  const listeners = new Set();
  const webview = Object.freeze({
    postMessage(message) { handler.postMessage(message); },
    addEventListener(type, listener) {
      if (type === "message" && typeof listener === "function") listeners.add(listener);
    },
    removeEventListener(type, listener) {
      if (type === "message") listeners.delete(listener);
    },
  });
  const deliver = (data) => {
    const event = Object.freeze({ type: "message", data, source: webview });
    for (const listener of [...listeners]) {
      try { listener.call(webview, event); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  Object.defineProperty(window, "chrome", { value: Object.freeze({ webview }) });
  Object.defineProperty(window, "__talvoDeliver", { value: deliver });
})();)js";

template <typename T>
struct GObjectRef {
    T* Object = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* adopted) : Object(adopted) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (Object != nullptr) {
            g_object_unref(Object);
        }
    }
};

// Runs fn later from the calling thread's main loop, as a runtime completion would.
void Later(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Hands a result to its completion later, as the runtime's own completions arrive.
template <typename Base, typename T>
void CompleteLater(Completion<Base> done, std::unique_ptr<T> result) {
    auto holder = std::make_shared<std::unique_ptr<T>>(std::move(result));
    Later([done = std::move(done), holder] { done(nullptr, std::move(*holder)); });
}

// WebKit's web-process sandbox needs bubblewrap and unprivileged user namespaces;
// containers often forbid the latter, and a sandbox that cannot start leaves a blank
// view. So it is enabled only where bubblewrap can actually build one.
bool SandboxWorks() {
    static const bool works = [] {
        gchar* bwrap = g_find_program_in_path("bwrap");
        gchar* proxy = g_find_program_in_path("xdg-dbus-proxy");
        bool ok = bwrap != nullptr && proxy != nullptr;
        if (ok) {
            const gchar* argv[] = {bwrap,           "--ro-bind",         "/",    "/",
                                   "--unshare-all", "--die-with-parent", "true", nullptr};
            gint status = -1;
            ok = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL |
                                                       G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, nullptr, nullptr, &status, nullptr) != FALSE &&
                 g_spawn_check_wait_status(status, nullptr) != FALSE;
        }
        g_free(bwrap);
        g_free(proxy);
        return ok;
    }();
    return works;
}

// The page is laid out in CSS pixels for 96 dpi and must fill a window sized for its DPI
// (dpi / 96 device pixels to one CSS pixel). WebKitGTK already draws a CSS pixel as the
// monitor scale times the text scale (it applies the screen's text resolution as a zoom
// of the whole page, not of the text alone); the zoom level makes up what rounding the
// DPI left, so nothing is scaled twice and the layout keeps its size.
double ZoomFor(const GtkNativeWindow& window) {
    return window.Dpi().X / (kStandardDpi * window.Scale() * window.TextScale());
}

template <typename Args>
class Event {
  public:
    explicit Event(ActionErrorReport report) : report_(std::move(report)) {}

    EventToken Add(std::function<void(Args&)> handler) {
        handlers_.emplace(++last_, std::move(handler));
        return last_;
    }
    void Remove(EventToken token) { handlers_.erase(token); }
    // Raised from WebKit's signal handlers, which no error may cross: one that escapes a
    // handler ends that handler's work and is reported, and the decision falls back to
    // the arguments' defaults (a navigation goes on, a new window stays refused).
    void Raise(Args& args) noexcept {
        // A copy: a handler may remove itself or others.
        const auto handlers = handlers_;
        for (const auto& [token, handler] : handlers) {
            try {
                handler(args);
            } catch (...) {
                report_(std::current_exception());
            }
        }
    }

  private:
    ActionErrorReport report_;
    std::map<EventToken, std::function<void(Args&)>> handlers_;
    EventToken last_ = 0;
};

class WebKitSettingsAdapter final : public WebViewSettings {
  public:
    WebKitSettingsAdapter(WebKitWebView* view, const double& zoom, bool& contextMenus,
                          bool& errorPage)
        : view_(view), zoom_(zoom), contextMenus_(contextMenus), errorPage_(errorPage) {}

    // WebKitGTK has one settings object with everything in it.
    [[nodiscard]] bool Offers(SettingsInterface /*level*/) const override { return true; }

    void SwitchOff(WebViewSetting setting) override {
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        switch (setting) {
            case WebViewSetting::AreDevToolsEnabled:
                webkit_settings_set_enable_developer_extras(settings, FALSE);
                break;
            case WebViewSetting::AreDefaultContextMenusEnabled:
                contextMenus_ = false;  // the "context-menu" handler refuses every menu
                break;
            case WebViewSetting::IsZoomControlEnabled:
                // No switch exists; WebKitGTK binds no zoom keys itself, and the view's
                // zoom level is held where the window's DPI puts it (see the
                // "notify::zoom-level" handler).
                webkit_web_view_set_zoom_level(view_, zoom_);
                break;
            case WebViewSetting::IsBuiltInErrorPageEnabled:
                errorPage_ = false;  // the "load-failed" handler suppresses the error page
                break;
            // No equivalent for these:
            // - WebKitGTK draws no status bar; link targets only reach the embedder
            //   through "mouse-target-changed", which nothing here shows;
            // - it has no browser keys of its own (reload, find, print and history
            //   belong to the embedder, which binds none);
            // - it offers no form autofill and stores no passwords itself;
            // - it exposes no host objects: the page's only way to the host is the
            //   message handler of the bridge script.
            case WebViewSetting::IsStatusBarEnabled:
            case WebViewSetting::AreBrowserAcceleratorKeysEnabled:
            case WebViewSetting::IsGeneralAutofillEnabled:
            case WebViewSetting::IsPasswordAutosaveEnabled:
            case WebViewSetting::AreHostObjectsAllowed:
                break;
        }
    }

  private:
    WebKitWebView* view_;
    const double& zoom_;  // the core's
    bool& contextMenus_;
    bool& errorPage_;
};

class WebKitCore final : public WebView {
  public:
    WebKitCore(WebKitWebView* view, WebKitUserContentManager* content, double zoom,
               const ActionErrorReport& report)
        : view_(view),
          content_(content),
          zoom_(zoom),
          settings_(view, zoom_, contextMenus_, errorPage_),
          navigationStarting_(report),
          newWindowRequested_(report),
          webMessageReceived_(report) {
        g_object_ref(view_);
        g_object_ref(content_);
        Connect(G_OBJECT(view_), "decide-policy", G_CALLBACK(&WebKitCore::OnDecidePolicy));
        Connect(G_OBJECT(view_), "create", G_CALLBACK(&WebKitCore::OnCreate));
        Connect(G_OBJECT(view_), "context-menu", G_CALLBACK(&WebKitCore::OnContextMenu));
        Connect(G_OBJECT(view_), "load-failed", G_CALLBACK(&WebKitCore::OnLoadFailed));
        Connect(G_OBJECT(view_), "notify::zoom-level", G_CALLBACK(&WebKitCore::OnZoom));
        Connect(G_OBJECT(content_), "script-message-received::talvoHost",
                G_CALLBACK(&WebKitCore::OnScriptMessage));
    }

    ~WebKitCore() override {
        for (auto& [object, id] : signals_) {
            g_signal_handler_disconnect(object, id);
        }
        g_object_unref(content_);
        g_object_unref(view_);
    }
    WebKitCore(const WebKitCore&) = delete;
    WebKitCore& operator=(const WebKitCore&) = delete;

    [[nodiscard]] WebViewSettings* Settings() override { return &settings_; }

    EventToken AddNavigationStarting(std::function<void(NavigationStartingArgs&)> h) override {
        return navigationStarting_.Add(std::move(h));
    }
    void RemoveNavigationStarting(EventToken token) override { navigationStarting_.Remove(token); }
    EventToken AddNewWindowRequested(std::function<void(NewWindowRequestedArgs&)> h) override {
        return newWindowRequested_.Add(std::move(h));
    }
    void RemoveNewWindowRequested(EventToken token) override { newWindowRequested_.Remove(token); }
    EventToken AddWebMessageReceived(std::function<void(WebMessageReceivedArgs&)> h) override {
        return webMessageReceived_.Add(std::move(h));
    }
    void RemoveWebMessageReceived(EventToken token) override { webMessageReceived_.Remove(token); }

    void NavigateToString(const std::string& html) override {
        webkit_web_view_load_html(view_, html.c_str(), nullptr);
    }

    void PostWebMessageAsJson(const std::string& json) override {
        // The text travels as an argument, never as script source, and the page parses it.
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "json", "s", json.c_str());
        const std::string body = std::string("window.") + kDeliverFunction + "(JSON.parse(json));";
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
            &WebKitCore::OnPosted, nullptr);
    }

  private:
    void Connect(GObject* object, const char* signal, GCallback callback) {
        signals_.emplace_back(object, g_signal_connect(object, signal, callback, this));
    }

    static void OnPosted(GObject* view, GAsyncResult* result, gpointer /*data*/) {
        // A page that cannot take a message (still loading, or gone) simply misses it.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value != nullptr) {
            g_object_unref(value);
        }
    }

    static gboolean OnDecidePolicy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
        auto& core = *static_cast<WebKitCore*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // A link with a target: a new window by another road. No view is ever made.
            NewWindowRequestedArgs args{.Uri = uri != nullptr ? uri : ""};
            core.newWindowRequested_.Raise(args);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        NavigationStartingArgs args{.Uri = uri != nullptr ? uri : ""};
        core.navigationStarting_.Raise(args);
        if (args.Cancel) {
            webkit_policy_decision_ignore(decision);
        } else {
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }

    static GtkWidget* OnCreate(WebKitWebView* /*view*/, WebKitNavigationAction* action,
                               gpointer self) {
        auto& core = *static_cast<WebKitCore*>(self);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        NewWindowRequestedArgs args{.Uri = uri != nullptr ? uri : ""};
        core.newWindowRequested_.Raise(args);
        return nullptr;  // window.open gets no window, handled or not
    }

    static gboolean OnContextMenu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/,
                                  GdkEvent* /*event*/, WebKitHitTestResult* /*hit*/,
                                  gpointer self) {
        return static_cast<WebKitCore*>(self)->contextMenus_ ? FALSE : TRUE;
    }

    static gboolean OnLoadFailed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, gchar* /*uri*/,
                                 GError* /*error*/, gpointer self) {
        return static_cast<WebKitCore*>(self)->errorPage_ ? FALSE : TRUE;
    }

    static void OnZoom(WebKitWebView* view, GParamSpec* /*property*/, gpointer self) {
        const double zoom = static_cast<WebKitCore*>(self)->zoom_;
        if (webkit_web_view_get_zoom_level(view) != zoom) {
            webkit_web_view_set_zoom_level(view, zoom);
        }
    }

    static void OnScriptMessage(WebKitUserContentManager* /*content*/,
                                WebKitJavascriptResult* result, gpointer self) {
        auto& core = *static_cast<WebKitCore*>(self);
        WebMessageReceivedArgs args;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (gchar* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr) {
            args.WebMessageAsJson = json;
            g_free(json);
        }
        core.webMessageReceived_.Raise(args);
    }

    WebKitWebView* view_;
    WebKitUserContentManager* content_;
    double zoom_;
    bool contextMenus_ = true;
    bool errorPage_ = true;
    WebKitSettingsAdapter settings_;
    std::vector<std::pair<GObject*, gulong>> signals_;
    Event<NavigationStartingArgs> navigationStarting_;
    Event<NewWindowRequestedArgs> newWindowRequested_;
    Event<WebMessageReceivedArgs> webMessageReceived_;
};

class WebKitController final : public WebViewController {
  public:
    WebKitController(WebKitWebView* view, WebKitUserContentManager* content, GtkFixed* container,
                     int scale, double zoom, ActionErrorReport report)
        : view_(view),
          content_(content),
          container_(container),
          scale_(scale),
          zoom_(zoom),
          report_(std::move(report)) {
        g_object_ref_sink(view_);
        g_object_ref(container_);
        webkit_web_view_set_zoom_level(view_, zoom_);
        gtk_fixed_put(container_, GTK_WIDGET(view_), 0, 0);
        gtk_widget_show(GTK_WIDGET(view_));
        // The view arrives after the window was shown, so GTK's initial focus missed it;
        // without this the page hears no key (Escape) until it is clicked.
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }

    ~WebKitController() override { Close(); }
    WebKitController(const WebKitController&) = delete;
    WebKitController& operator=(const WebKitController&) = delete;

    void SetBounds(ClientRect bounds) override {
        if (view_ == nullptr) {
            return;
        }
        gtk_fixed_move(container_, GTK_WIDGET(view_), bounds.Left / scale_, bounds.Top / scale_);
        gtk_widget_set_size_request(GTK_WIDGET(view_), (bounds.Right - bounds.Left) / scale_,
                                    (bounds.Bottom - bounds.Top) / scale_);
    }

    [[nodiscard]] bool OffersDefaultBackgroundColor() const override { return true; }

    void SetDefaultBackgroundColor(Rgba color) override {
        if (view_ == nullptr) {
            return;
        }
        const GdkRGBA rgba{.red = color.R / 255.0,
                           .green = color.G / 255.0,
                           .blue = color.B / 255.0,
                           .alpha = color.A / 255.0};
        webkit_web_view_set_background_color(view_, &rgba);
        // WebKit paints nothing until the page's first frame; until then the window under
        // the view shows, so it takes the same colour instead of the theme's.
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(container_));
        GtkCssProvider* css = gtk_css_provider_new();
        const std::string rule = "window { background-color: rgba(" + std::to_string(color.R) +
                                 "," + std::to_string(color.G) + "," + std::to_string(color.B) +
                                 "," + std::to_string(color.A / 255.0) + "); }";
        if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr) != FALSE) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(toplevel),
                                           GTK_STYLE_PROVIDER(css),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        g_object_unref(css);
    }

    [[nodiscard]] std::shared_ptr<WebView> CoreWebView() override {
        if (view_ == nullptr) {
            return nullptr;
        }
        if (!core_) {
            core_ = std::make_shared<WebKitCore>(view_, content_.Object, zoom_, report_);
        }
        return core_;
    }

    void Close() override {
        if (view_ == nullptr) {
            return;
        }
        core_.reset();
        if (gtk_widget_get_parent(GTK_WIDGET(view_)) != nullptr) {
            gtk_container_remove(GTK_CONTAINER(container_), GTK_WIDGET(view_));
        }
        webkit_web_view_try_close(view_);
        g_object_unref(view_);
        g_object_unref(container_);
        view_ = nullptr;
    }

  private:
    WebKitWebView* view_;
    GObjectRef<WebKitUserContentManager> content_;
    GtkFixed* container_;
    int scale_;
    double zoom_;
    ActionErrorReport report_;
    std::shared_ptr<WebKitCore> core_;
};

class WebKitEnvironment final : public WebViewEnvironment {
  public:
    explicit WebKitEnvironment(WebKitWebContext* context) : context_(context) {}

    void CreateController(NativeWindow& window, Completion<WebViewController> done) override {
        auto* gtkWindow = dynamic_cast<GtkNativeWindow*>(&window);
        GtkFixed* container = gtkWindow != nullptr ? gtkWindow->ViewContainer() : nullptr;
        if (container == nullptr) {
            Later([done = std::move(done)] {
                done(std::make_exception_ptr(ArgumentException("the window cannot hold a view")),
                     nullptr);
            });
            return;
        }
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
        WebKitUserScript* bridge =
            webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);
        auto* view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.Object,
                                         "user-content-manager", content, nullptr));
        CompleteLater(std::move(done), std::make_unique<WebKitController>(
                                           view, content, container, gtkWindow->Scale(),
                                           ZoomFor(*gtkWindow), gtkWindow->ActionErrors()));
    }

  private:
    GObjectRef<WebKitWebContext> context_;
};

}  // namespace

std::optional<std::string> WebKitRuntime::BrowserVersion() {
    if (!hasDisplay_) {
        return std::nullopt;
    }
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

void WebKitRuntime::CreateEnvironment(const std::filesystem::path& userDataFolder,
                                      Completion<WebViewEnvironment> done) {
    const std::string data = userDataFolder.string();
    const std::string cache = (userDataFolder / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (SandboxWorks()) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
    }
    CompleteLater(std::move(done), std::make_unique<WebKitEnvironment>(context));
}

}  // namespace talvo::host::gtk
