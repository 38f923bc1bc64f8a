// Shared pieces of the Live page tests: a window over a fake core whose library the test writes
// through the core's own migrations and query modules, the requests the window sends, and a
// deadline wait that keeps Qt's events moving. Test (UI) thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/request_builders.h"
#include "pages/live_page.h"
#include "pages/page_frame.h"
#include "pages/photo_page.h"
#include "pages/stage.h"
#include "request_generated.h"
#include "support/temp_dir.h"
#include "window/main_window.h"

namespace zq::ui {
class Image;
}

namespace livetest {

// Every request the window sends is kept here while one lives.
class SentRequests {
public:
    SentRequests();
    ~SentRequests();
    size_t size() const;
    const zq::Request* at(size_t i) const;
    // How many of the kept requests carry this body.
    size_t count(zq::RequestBody body) const;
    // The kept requests that carry this body, in order.
    std::vector<const zq::Request*> of(zq::RequestBody body) const;

private:
    zq::RequestSender m_previous;
};

// The picture element inside a built element; nullptr without one.
zq::ui::Image* pictureIn(QWidget* element);

// A page that counts what the window asks of it and keeps what it is told to keep.
class RecordingPage : public quorin::Page {
public:
    explicit RecordingPage(quorin::FrameKeep keep = {}) : keep(keep) {}
    void show() override { ++shows; }
    void refresh() override { ++refreshes; }
    void enter() override { ++enters; }
    void leave() override { ++leaves; }
    bool keyDown(const quorin::KeyDecision& decision) override
    {
        keys.push_back(decision);
        return true;
    }
    void tick() override { ++ticks; }
    quorin::FrameKeep keeps() const override { return keep; }

    quorin::FrameKeep keep;
    int shows = 0, refreshes = 0, enters = 0, leaves = 0, ticks = 0;
    std::vector<quorin::KeyDecision> keys;
};

// Processes Qt events until the condition holds or the deadline passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(30));

struct PhotoSpec {
    std::string name;
    int64_t capturedAt = 0;
    int width = 6000, height = 4000;
    bool thumbnail = true;     // a real thumbnail file is written
    bool display = false;      // a viewing copy is recorded...
    bool displayOnDisk = true; // ...and its file exists
    int rating = 0;
    bool culled = false;
    bool portrait = false; // thumbnail and viewing copy stand upright (taller than wide)
};

class LiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A window over a core that opens at once and says nothing; its library is the test's.
    std::unique_ptr<quorin::MainWindow> makeWindow();
    // Records a photo of the test camera; returns its id.
    std::string addPhoto(const PhotoSpec& spec);
    void setRating(const std::string& id, int rating);
    // Runs SQL on the test's own connection to the library.
    void exec(const std::string& sql);
    // Opens the window's query runner again if it is closed (the library now exists); false if
    // it would not open.
    bool openQueries(quorin::MainWindow& window);
    // The same, then paints Live.
    void paint(quorin::MainWindow& window);

    zqtest::TempDir dir;
    quorin::SettingsStore settings{dir / "config" / "settings"};
    quorin::MemoryCredentialStore credentials;
    std::filesystem::path databasePath;
    std::string cameraId;
    int photos = 0;
};

} // namespace livetest
