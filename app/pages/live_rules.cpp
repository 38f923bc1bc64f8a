// The Live page's pure wordings and rules. Any thread; no state.
#include "pages/live_rules.h"

#include <ctime>

#include <QStringList>

#include "ui/text_formats.h"

namespace quorin {

// Cameras from devices that report them come first, then the names of devices that report none; a
// reporting device with an empty camera text adds nothing. Example: A reports "cam1" and B reports
// nothing → "Tethered to cam1, B", tooltip "cam1 — on A".
LiveHeader liveHeader(const std::vector<LiveDeviceRow>& devices, bool signedIn)
{
    QStringList all, cameras, silent, tips;
    for (const LiveDeviceRow& device : devices) {
        const QString name = zq::ui::utf8ToHstring(device.name);
        const QString reported = zq::ui::utf8ToHstring(device.cameras);
        all << name;
        if (device.reportsCameras) {
            if (!reported.isEmpty()) {
                cameras << reported;
                tips << reported + QStringLiteral(" — on ") + name;
            }
        } else {
            silent << name;
        }
    }
    QString tethered = cameras.join(", ");
    // The separator goes in only when both parts have text, so neither end gets a stray comma.
    if (!tethered.isEmpty() && !silent.isEmpty())
        tethered += ", ";
    tethered += silent.join(", ");

    LiveHeader header;
    header.tethered = !tethered.isEmpty();
    if (header.tethered) {
        header.text = "Tethered to " + tethered;
        header.tooltip = tips.join("\n");
    } else if (devices.empty()) {
        header.text =
            signedIn ? QStringLiteral("No device connected — start the app on the computer your camera is plugged into")
                     : QStringLiteral("This computer is not paired — only photos taken or imported here appear");
    } else {
        header.text = "No camera connected — plug one into " + all.join(", ");
    }
    return header;
}

QString liveStatusLine(int newCaptures, std::optional<std::chrono::steady_clock::duration> askAge,
                       int64_t lastCaptureAt, int64_t nowMicros)
{
    using namespace std::chrono_literals;
    // A photo imported from a folder arrives here too: it is new, but no capture.
    if (newCaptures > 0)
        return QString::number(newCaptures) + (newCaptures == 1 ? " new photo" : " new photos");
    // Ask ages fall through in order: 10s gives the loading line, 18s the slow line, and 25s drops
    // to the last capture time or the waiting line.
    if (askAge && *askAge < 15s)
        return QStringLiteral("loading full size…");
    if (askAge && *askAge < 21s)
        return QStringLiteral("full size is slow — still trying");
    if (lastCaptureAt > 0)
        return "last capture " + zq::ui::relativeTime(lastCaptureAt, nowMicros);
    return QStringLiteral("waiting for a capture");
}

QString frameTimeText(int64_t micros)
{
    if (micros < 1)
        return QString();
    // Whole seconds, truncated; the microseconds below a second are dropped.
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return QString();
    // Eight characters and the terminator fit; strftime returns 0 when the text would not fit.
    char text[16];
    if (std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0)
        return QString();
    return QString::fromLatin1(text);
}

std::string stageCaptionOf(const LiveFrameRow& row)
{
    std::string caption = row.camera;
    // Width and height are compared as strings, so only the exact text "0" hides the size.
    if (row.width != "0" && row.height != "0")
        caption += std::string(" · ") + row.width + " × " + row.height;
    return caption;
}

QString liveDisplayLine(std::chrono::steady_clock::duration sinceAsk, int patienceSeconds)
{
    // The thumbnail wording starts exactly at the patience: with 8 seconds, 8s since the ask
    // already gets it.
    if (sinceAsk < std::chrono::seconds(patienceSeconds))
        return QStringLiteral("Getting the viewing copy…");
    return QStringLiteral("Showing the thumbnail - no device has served the viewing copy yet.");
}

int newCapturesSince(const std::vector<LiveFrameRow>& rows, const std::string& previousNewest)
{
    // Rows are taken newest first: ids c, b, a with previous newest a give 2; an unlisted or empty
    // previous id gives all 3. Both results are clamped to int's range.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].id.empty() && rows[i].id == previousNewest)
            return static_cast<int>(std::min<size_t>(i, INT32_MAX));
    }
    return static_cast<int>(std::min<size_t>(rows.size(), INT32_MAX));
}

} // namespace quorin
