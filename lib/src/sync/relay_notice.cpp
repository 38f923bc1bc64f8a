// Reading the relay's messages. The text comes from the server and is capped by the WebSocket
// client; nothing here throws or keeps state.
#include "sync/relay_notice.h"

#include <nlohmann/json.hpp>

namespace zq {

bool isChangeNotice(std::string_view text)
{
    // Only the top level is kept: a deeply nested or huge member costs a scan, not memory.
    const nlohmann::json::parser_callback_t topLevelOnly = [](int depth, nlohmann::json::parse_event_t,
                                                              nlohmann::json&) { return depth <= 1; };
    const nlohmann::json message = nlohmann::json::parse(text, topLevelOnly, false, false);
    if (!message.is_object())
        return false;
    const auto type = message.find("type");
    return type != message.end() && type->is_string() && type->get_ref<const std::string&>() == "changed";
}

} // namespace zq
