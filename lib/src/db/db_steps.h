// Stepping helpers shared by every query module: what "completed", "changed", "read one" and
// "read a list" mean for one cursor. Used on the cursor's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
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

// The outcome of reading at most one row: a row, no row, or a failed read. A caller that writes
// because a row is missing must not write when the read failed, so the two stay apart.
template <typename T> class DbRead {
public:
    static DbRead failed() { return DbRead(std::nullopt, true); }
    static DbRead none() { return DbRead(std::nullopt, false); }
    static DbRead of(T row) { return DbRead(std::move(row), false); }

    bool ok() const { return !m_failed; }
    bool found() const { return m_row.has_value(); }
    const T& operator*() const { return *m_row; }
    const T* operator->() const { return &*m_row; }
    // The row when one was found; failure and absence both give none.
    const std::optional<T>& row() const { return m_row; }

private:
    DbRead(std::optional<T> row, bool failed) : m_row(std::move(row)), m_failed(failed) {}

    std::optional<T> m_row;
    bool m_failed = false;
};

// The first row read by `read`, no row, or the failure of the step.
template <typename Read> auto stepOne(DbCursor& cursor, Read read) -> DbRead<decltype(read(cursor))>
{
    using Row = decltype(read(cursor));
    switch (cursor.step()) {
    case DbStep::Row:
        return DbRead<Row>::of(read(cursor));
    case DbStep::Done:
        return DbRead<Row>::none();
    default:
        return DbRead<Row>::failed();
    }
}

// The first row read by `read`, or none when no row came back or the read failed: for reads
// that decide no write (a write decided on a read goes through stepOne).
template <typename Read> auto stepFirst(DbCursor& cursor, Read read) -> std::optional<decltype(read(cursor))>
{
    return stepOne(cursor, read).row();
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
