// Messages the relay sends this device, as far as the engine reads them before any relay fetch is
// served. Pure functions of the text; any thread (the relay's connection thread in practice).
#pragma once

#include <string_view>

namespace zq {

// A JSON object whose "type" is the string "changed": the account changed on the server and the
// puller should look. Anything else, malformed text included, is not.
bool isChangeNotice(std::string_view text);

} // namespace zq
