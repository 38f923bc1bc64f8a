// Small stepping helpers shared by the record modules (photos, ratings, sessions, tags, cameras):
// what "completed", "changed" and "read a list" mean for one cursor. Used on the cursor's thread.
#pragma once

#include <optional>
#include <vector>

#include "db/db_connection.h"

namespace zq::records {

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

// Every row read by `read`; a failure part way gives the empty list.
template <typename Read> auto stepAll(DbCursor& cursor, Read read) -> std::vector<decltype(read(cursor))>
{
    std::vector<decltype(read(cursor))> rows;
    DbStep step;
    while ((step = cursor.step()) == DbStep::Row)
        rows.push_back(read(cursor));
    if (step != DbStep::Done)
        rows.clear();
    return rows;
}

} // namespace zq::records
