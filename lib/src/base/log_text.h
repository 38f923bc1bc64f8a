// Outside text (camera models, file names) made safe to put inside a log line: control
// characters are escaped so the text cannot end the line or forge another. Stateless; any thread.
#pragma once

#include <string_view>

#include "base/string.h"

namespace zq {

// C0 controls, DEL, the C1 controls (as UTF-8) and the line and paragraph separators become
// "\xNN" or "\u{NNNN}"; a backslash becomes "\\" so an escape cannot be faked. Every other
// byte, invalid UTF-8 included, is kept.
String logText(std::string_view text);

} // namespace zq
