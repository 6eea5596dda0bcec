#include "page_message.h"

#include <nlohmann/json.hpp>

namespace talvo::host {
namespace {

constexpr int kMaxDepth = 64;

struct TooDeep {};

}  // namespace

std::optional<std::string> PageMessageType(const std::optional<std::string>& text) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(
            text.value_or("{}"),
            [](int depth, nlohmann::json::parse_event_t /*event*/, nlohmann::json& /*value*/) {
                if (depth > kMaxDepth) {
                    throw TooDeep{};
                }
                return true;
            });
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // malformed messages are ignored without a word
    } catch (const TooDeep&) {
        return std::nullopt;
    }
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto type = document.find("type");
    if (type == document.end() || !type->is_string()) {
        return std::nullopt;
    }
    return type->get<std::string>();
}

}  // namespace talvo::host
