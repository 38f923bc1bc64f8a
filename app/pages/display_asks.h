// The asks for photos' viewing copies the Live page and the photo page make: when each was made,
// the patience after which an ask may be made again, and the repaint when the patience runs out.
// UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QObject;

namespace zq::ui {
class Timer;
}

namespace quorin {

class DisplayAsks {
public:
    // `refresh` repaints once the patience after the last ask has passed.
    DisplayAsks(QObject* timerParent, std::function<void()> refresh);
    ~DisplayAsks();
    DisplayAsks(const DisplayAsks&) = delete;
    DisplayAsks& operator=(const DisplayAsks&) = delete;

    // Seconds an ask is given before the pages say it is slow and may ask again.
    int patience() const { return m_patience; }
    void setPatience(int seconds) { m_patience = seconds; }

    // Sends the ask and notes when.
    void askDisplay(const std::string& photo);
    bool asked(const std::string& photo) const { return m_asked.count(photo) != 0; }
    // How long ago the photo was asked for; none when it was not.
    std::optional<std::chrono::steady_clock::duration> age(const std::string& photo) const;
    // Forgets asks at least the patience old, so that they can be made again.
    void forgetStale();
    void forgetAll() { m_asked.clear(); }
    void stop();

private:
    std::map<std::string, std::chrono::steady_clock::time_point> m_asked;
    QObject* m_timerParent;
    std::function<void()> m_refresh;
    zq::ui::Timer* m_timer = nullptr;
    int m_patience = 0;
};

} // namespace quorin
