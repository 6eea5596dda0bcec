#pragma once

#include "web_view.h"

namespace talvo::host::gtk {

// The web view on WebKitGTK: one web context per environment, whose data and caches
// live in the environment's user-data folder.
class WebKitRuntime final : public WebViewRuntime {
  public:
    explicit WebKitRuntime(bool hasDisplay) : hasDisplay_(hasDisplay) {}

    [[nodiscard]] std::optional<std::string> BrowserVersion() override;
    void CreateEnvironment(const std::filesystem::path& userDataFolder,
                           Completion<WebViewEnvironment> done) override;
    // WebKit's sandbox records of this process's web processes (webkit_sandbox.cpp).
    void DeleteLeftovers() override;

  private:
    bool hasDisplay_;
};

}  // namespace talvo::host::gtk
