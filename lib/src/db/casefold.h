// Full Unicode case folding (the C and F mappings of Unicode 16.0), for comparing tags without
// regard to case, and the `casefold(x)` SQL function over it. No state; any thread.
#pragma once

#include <string>
#include <string_view>

struct sqlite3_context;
struct sqlite3_value;

namespace zq {

// Text that is not well-formed UTF-8 comes back unchanged, byte for byte.
std::string casefold(std::string_view text);

// Body of the SQL function casefold(x): NULL stays NULL, numbers fold in their text form.
void casefoldSqlFunction(sqlite3_context* context, int argc, sqlite3_value** argv);

} // namespace zq
