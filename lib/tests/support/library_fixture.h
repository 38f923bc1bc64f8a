// A fresh library file opened through the database context, with the event queue open on a
// recorder and the log captured; helpers to run raw SQL and to take the record events a write
// raised. Test thread only; the recorder is written by the event thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "db/db_connection.h"
#include "db/db_hooks.h"
#include "event/event_message.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zqtest {

// One record event as the listeners see it.
struct Record {
    zq::EventKind kind;
    zq::DbTable table;
    int64_t rowid;
    bool operator==(const Record&) const = default;
};
using Records = std::vector<Record>;

std::ostream& operator<<(std::ostream& out, const Record& record);
Record inserted(zq::DbTable table, int64_t rowid);
Record updated(zq::DbTable table, int64_t rowid);
Record deleted(zq::DbTable table, int64_t rowid);

// SQL on the calling thread's connection (or the one given), outside the statement cache.
bool dbExec(const std::string& sql);
std::optional<int64_t> dbInt(zq::DbConnection& connection, const std::string& sql);
std::optional<int64_t> dbInt(const std::string& sql);
// Every row of a query, columns joined by '|'.
std::vector<std::string> dbRows(zq::DbConnection& connection, const std::string& sql);
std::vector<std::string> dbRows(const std::string& sql);

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string dbPath() const { return (m_dir / "quorin_db.sqlite").string(); }
    // Record events posted since the last call. A marker event posted now is waited for (with a
    // deadline), so every event posted before the call is in and nothing is waited for in vain.
    Records takeRecords();

    TempDir m_dir;
    LogCapture m_log;
    EventRecorder m_events;
    size_t m_seen = 0;
    uint64_t m_marker = 0;
};

} // namespace zqtest
