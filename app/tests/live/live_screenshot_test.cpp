// A picture of the Live page with a few frames, a portrait on the stage and a marked frame, in the
// light and the dark theme, written beside the test binary for people to look at (never compared).
#include <QCoreApplication>
#include <QDir>

#include "live/live_support.h"
#include "ui/dispatcher.h"
#include "ui/image.h"
#include "ui/panels.h"
#include "ui/theme.h"

namespace {

constexpr int64_t kScreenshotNow = 1'800'000'000'000'000;

using livetest::LiveWindowTest;

TEST_F(LiveWindowTest, ScreenshotsInBothThemes)
{
    zq::ui::ManualClock clock(kScreenshotNow);
    auto window = makeWindow();
    for (int i = 0; i < 5; ++i)
        addPhoto({.name = "IMG_" + std::to_string(4710 + i) + ".JPG",
                  .capturedAt = kScreenshotNow - (60 - 9 * i) * 1'000'000,
                  .width = i == 4 ? 4000 : 6000,
                  .height = i == 4 ? 6000 : 4000,
                  .display = i == 4,
                  .rating = i % 4,
                  .culled = i == 1,
                  .portrait = i == 4});
    const QString folder = QCoreApplication::applicationDirPath() + "/live-screenshots";
    QDir().mkpath(folder);
    window->show();
    window->resize(1280, 820);
    window->onModeSelected(quorin::MODE_LIVE);
    for (const int theme : {1, 2}) {
        window->applyTheme(theme);
        paint(*window);
        ASSERT_TRUE(livetest::waitFor([&] {
            window->context().stage.image()->updateLayout();
            for (const auto& [id, frame] : window->live().frames()) {
                auto* picture = livetest::pictureIn(frame);
                if (picture == nullptr || !picture->isLoaded())
                    return false;
            }
            return window->context().stage.image()->isLoaded();
        }));
        QCoreApplication::processEvents();
        const QString path = folder + (theme == 2 ? "/live-dark.png" : "/live-light.png");
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    }
}

} // namespace
