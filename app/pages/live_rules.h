// The Live page's wordings and rules that need no window: the header's tethered line, the status
// line, the frame's time and the stage caption. Pure functions; the Live page calls them on the UI
// thread and the tests call them with their own clock values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <QString>

#include "rows/query_rows.h"

namespace quorin {

struct LiveHeader {
    QString text;
    QString tooltip;       // one line per camera tethered on a device that reports its cameras
    bool tethered = false; // the dot is green
};

LiveHeader liveHeader(const std::vector<LiveDeviceRow>& devices, bool signedIn);

// The Live status line. askAge: how long ago the selected photo's viewing copy was asked for,
// when the stage shows the thumbnail and the computer is paired; none otherwise.
QString liveStatusLine(int newCaptures, std::optional<std::chrono::steady_clock::duration> askAge,
                       int64_t lastCaptureAt, int64_t nowMicros);

// "%H:%M:%S" in local time of a capture time in microseconds; empty below 1 or when it cannot be
// converted.
QString frameTimeText(int64_t micros);

// Camera, then " · " + width + " × " + height when neither reads "0" (as stored).
std::string stageCaptionOf(const LiveFrameRow& row);

// The Live viewing-copy line while the thumbnail shows.
QString liveDisplayLine(std::chrono::steady_clock::duration sinceAsk, int patienceSeconds);

// Why a photo is marked damaged, where the mark shows.
inline const QString DAMAGED_PICTURE_TIP =
    QStringLiteral("Part of this picture could not be read: the file is cut short or corrupt, so what shows may be "
                   "grey or smeared below some line. Keep the card's or the camera's own copy if there is one.");

// Said instead of waiting for a viewing copy that can never be made.
inline const QString CANNOT_BE_SHOWN =
    QStringLiteral("This photo cannot be shown: its file is not a picture Quorin can read.");

// New captures counted when the newest frame changes from `previousNewest` while the selection
// is held: the number of rows in front of the old newest, or all rows when it is gone.
int newCapturesSince(const std::vector<LiveFrameRow>& rows, const std::string& previousNewest);

} // namespace quorin
