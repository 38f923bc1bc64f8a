// Stepping helpers shared by every query module: what "completed", "changed", "read one" and
// "read a list" mean for one cursor. Used on the cursor's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/string.h"
#include "db/db_connection.h"

namespace zq {

// Readers of a row's first column, for the helpers below.
inline String firstColumnText(const DbCursor& cursor)
{
    return cursor.columnText(0);
}

inline int64_t firstColumnInt64(const DbCursor& cursor)
{
    return cursor.columnInt64(0);
}

// The write ran to completion (also when its WHERE matched nothing).
inline bool stepCompleted(DbCursor& cursor)
{
    return cursor.step() == DbStep::Done;
}

// A write with RETURNING: true when a row came back. The statement is stepped on to its end so
// that, outside a transaction, it commits (and its events go out) before this returns.
inline bool stepChanged(DbCursor& cursor)
{
    DbStep step = cursor.step();
    const bool changed = step == DbStep::Row;
    while (step == DbStep::Row)
        step = cursor.step();
    return changed && step == DbStep::Done;
}

// The first row's column read by `read`, or none when no row came back.
template <typename Read> auto stepFirst(DbCursor& cursor, Read read) -> std::optional<decltype(read(cursor))>
{
    if (cursor.step() != DbStep::Row)
        return std::nullopt;
    return read(cursor);
}

// Every row read by `read`, or none when a step fails part way (told apart from no rows).
template <typename Read>
auto stepRows(DbCursor& cursor, Read read) -> std::optional<std::vector<decltype(read(cursor))>>
{
    std::vector<decltype(read(cursor))> rows;
    DbStep step;
    while ((step = cursor.step()) == DbStep::Row)
        rows.push_back(read(cursor));
    if (step != DbStep::Done)
        return std::nullopt;
    return rows;
}

// Every row read by `read`; a failure part way gives the empty list.
template <typename Read> auto stepAll(DbCursor& cursor, Read read) -> std::vector<decltype(read(cursor))>
{
    return stepRows(cursor, read).value_or(std::vector<decltype(read(cursor))>());
}

} // namespace zq
