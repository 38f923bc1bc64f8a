// Installs a log sink that keeps every line for the test to read, and removes it at scope end.
// Lines arrive from any core thread; reads take the capture's own mutex.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zqlib.h"

namespace zqtest {

struct LogLine {
    ZqLogLevel level;
    std::string text;
};

class LogCapture {
public:
    // `hook` runs for every line inside the log sink (with the log's mutex held).
    explicit LogCapture(std::function<void(const LogLine&)> hook = {});
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Lines whose text equals `text` exactly.
    size_t count(const std::string& text) const;
    size_t countLevel(ZqLogLevel level) const;

private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
    std::function<void(const LogLine&)> m_hook;
};

} // namespace zqtest
