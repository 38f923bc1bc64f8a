// Fixture of the rendition, library and transfer query tests: a fresh library opened through the
// database context, the event queue open with a recorder, and helpers that seed photos with raw
// SQL. Test thread only; the recorder is written by the event thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "db/db_hooks.h"
#include "event_generated.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zqtest {

// One record event as the listeners see it.
struct Change {
    zq::EventKind kind;
    zq::DbTable table;
    int64_t rowid;
    bool operator==(const Change&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Change& change);
Change added(zq::DbTable table, int64_t rowid);
Change changed(zq::DbTable table, int64_t rowid);
Change removed(zq::DbTable table, int64_t rowid);

class TransfersFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Record events posted since the last call: a marker posted now is waited for (with a
    // deadline), so every event posted before it is in.
    std::vector<Change> changes();

    // Raw SQL on the test thread's connection, outside the statement cache.
    bool exec(const std::string& sql);
    std::optional<int64_t> integer(const std::string& sql);
    // Every row, columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql);

    // Seeds one camera (once) and a photo of it; returns the photo's rowid.
    int64_t addPhoto(const std::string& uuid, int64_t capturedAt, int64_t deletedAt = 0, int64_t filesDeletedAt = 0);

    TempDir m_dir;
    LogCapture m_log;
    EventRecorder m_events;
    size_t m_seen = 0;
    uint64_t m_marker = 0;
    bool m_haveCamera = false;
};

} // namespace zqtest
