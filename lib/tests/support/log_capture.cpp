// LogCapture: the log sink of tests.
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace zqtest {

LogCapture::LogCapture(std::function<void(const LogLine&)> hook) : m_hook(std::move(hook))
{
    // The sink runs on whichever thread logs. The hook runs before the capture's mutex is taken,
    // so a hook can call lines() or count() without deadlocking.
    const bool opened = zq::logOpen(zq::String(), [this](ZqLogLevel level, int64_t, int32_t, const char* text) {
        LogLine line{level, text};
        if (m_hook)
            m_hook(line);
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    });
    // logOpen refuses when another sink is installed; the test is marked failed but continues.
    EXPECT_TRUE(opened) << "another log sink is installed";
}

LogCapture::~LogCapture()
{
    zq::logClose();
}

std::vector<LogLine> LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

size_t LogCapture::count(const std::string& text) const
{
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const LogLine& line : m_lines)
        n += line.text == text;
    return n;
}

size_t LogCapture::countLevel(ZqLogLevel level) const
{
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const LogLine& line : m_lines)
        n += line.level == level;
    return n;
}

} // namespace zqtest
