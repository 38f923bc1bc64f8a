// Shared fixture of the database tests: a fresh library file opened through the database
// context, the event queue open with a recorder, and the log captured. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db_connection.h"
#include "db/db_context.h"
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

std::ostream& operator<<(std::ostream& out, const Record& record);
Record inserted(zq::DbTable table, int64_t rowid);
Record updated(zq::DbTable table, int64_t rowid);
Record deleted(zq::DbTable table, int64_t rowid);

// Runs SQL on the calling thread's connection outside the statement cache.
bool dbExec(const std::string& sql);
std::optional<int64_t> dbInt(zq::DbConnection& connection, const std::string& sql);
std::optional<int64_t> dbInt(const std::string& sql);
// Every row of a query, columns joined by '|'.
std::vector<std::string> dbRows(zq::DbConnection& connection, const std::string& sql);
std::vector<std::string> dbRows(const std::string& sql);

class DbFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string dbPath() const { return (m_dir / "quorin_db.sqlite").string(); }
    // Record events posted since the last call: waits for a marker posted now, so that every
    // event posted before this call is in (and nothing is waited for that never comes).
    std::vector<Record> takeRecords();

    TempDir m_dir;
    LogCapture m_log;
    EventRecorder m_events;
    size_t m_seen = 0;
    uint64_t m_marker = 0;
};

} // namespace zqtest
