#include <string>
#include <string_view>

#include "program.h"
#include "resources.h"
#include "talvo/errors.h"
#include "talvo/utf8.h"

namespace talvo::host {
namespace {

// Safe inside an attribute value and in text: markup characters, Latin-1 supplement and
// characters outside the Basic Multilingual Plane become character references; bytes
// that are not UTF-8 become U+FFFD.
std::string HtmlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = internal::DecodeUtf8(text, pos);
        switch (c) {
            case U'&':
                out += "&amp;";
                break;
            case U'<':
                out += "&lt;";
                break;
            case U'>':
                out += "&gt;";
                break;
            case U'"':
                out += "&quot;";
                break;
            case U'\'':
                out += "&#39;";
                break;
            default:
                if ((c >= 0xA0 && c <= 0xFF) || c > 0xFFFF) {
                    out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
                } else {
                    internal::AppendUtf8(out, c);
                }
        }
    }
    return out;
}

void ReplaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

std::string Program::LoadPage(const InstallerConfig& config) {
    const auto resource = FindResource("ui.index.html");
    if (!resource) {
        throw InvalidOperationException("the UI page is not embedded");
    }
    std::string_view bytes = *resource;
    // The page is ours and UTF-8; a UTF-8 byte-order mark is the only one it could carry.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    std::string page(bytes);
    ReplaceAll(page, "__PRODUCT__", HtmlEncode(config.ProductName));
    ReplaceAll(page, "__SUPPORT__", HtmlEncode(config.SupportEmail));
    return page;
}

}  // namespace talvo::host
