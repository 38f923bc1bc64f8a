// Record events: the table ids they carry, and the SQLite hooks that turn each committed row
// change into one event (a bulk write's into one per kind and table, with row 0, DbBulkWrite).
// The hooks run inside SQLite on the thread that owns the connection.
#pragma once

#include <cstdint>
#include <string_view>

#include "event_generated.h" // DbTable: the ids travel in an event's detail field

namespace zq {

// The table's id by its exact name; None for every table without one.
DbTable dbTableIdOf(std::string_view table);

using DbTableIdFunction = DbTable (*)(std::string_view table);

} // namespace zq
