// Fixture of the record-module tests: a fresh library file opened through the database context,
// the event queue open with a recorder, the log captured, and helpers to read rows and to take
// the record events a write raised. Test thread only (threads of a test open their own connections).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/string.h"
#include "db/db_hooks.h"
#include "event/event_message.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace recordstest {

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
using Records = std::vector<Record>;

// SQL on the calling thread's connection, outside the statement cache.
bool sqlExec(const std::string& sql);
std::optional<int64_t> sqlInt(const std::string& sql);
// Every row, columns joined by '|'.
std::vector<std::string> sqlRows(const std::string& sql);

class RecordsFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Record events posted since the last call. A marker event posted now is waited for (with a
    // deadline), so every event posted before the call is in and nothing is waited for in vain.
    Records takeRecords();

    // A camera recorded through the camera module (its events taken).
    zq::String seedCamera(const char* make = "Canon", const char* model = "EOS R5", const char* serial = "1");
    // A photo recorded through the photo module (its events taken).
    zq::String seedPhoto(const zq::String& cameraUuid, int64_t capturedAt = 1000);

    // ERROR lines the test means to cause; any other ERROR (a failed statement, an assertion)
    // fails the test at its end.
    size_t m_expectedErrors = 0;

    zqtest::TempDir m_dir;
    zqtest::LogCapture m_log;
    zqtest::EventRecorder m_events;
    size_t m_seen = 0;
    uint64_t m_marker = 0;
};

} // namespace recordstest
