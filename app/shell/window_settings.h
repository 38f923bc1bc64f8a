// Every window setting by name, with its default and the rule that bounds what is read. Reads go
// to the store at each call (no cache). UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/settings_store.h"
#include "shell/window_modes.h"

namespace quorin {

namespace setting {
inline constexpr const char* THEME = "Theme";
inline constexpr const char* MODE = "Mode";
inline constexpr const char* PHOTOS_VIEW = "PhotosView";
inline constexpr const char* PHOTOS_SORT = "PhotosSort";
inline constexpr const char* LIVE_CAPTURES_KEPT = "LiveCapturesKept";
inline constexpr const char* LIVE_REACH_HOURS = "LiveReachHours";
inline constexpr const char* FULL_SIZE_PATIENCE = "FullSizePatience";
inline constexpr const char* PREVIEW_HISTOGRAM = "PreviewHistogram";
inline constexpr const char* IMPORT_VIEW = "ImportView";
inline constexpr const char* PHOTO_ALWAYS_DISPLAY = "PhotoAlwaysDisplay";
inline constexpr const char* IMPORT_SCAN_ON_ATTACH = "ImportScanOnAttach";
inline constexpr const char* WARN_CAMERA_UNPLUGGED = "WarnCameraUnplugged";
inline constexpr const char* SESSION_AT_START = "SessionAtStart";
inline constexpr const char* IMPORT_RESTORE_DELETED = "ImportRestoreDeleted";
inline constexpr const char* PHOTO_DIR = "PhotoDir";
inline constexpr const char* LIBRARY = "Library";
} // namespace setting

// The bounds of a number setting; the settings page's number boxes use the same.
struct NumberBounds {
    int defaultValue;
    int minimum;
    int maximum;
};
inline constexpr NumberBounds LIVE_CAPTURES_KEPT_BOUNDS{100, 10, 500};
inline constexpr NumberBounds LIVE_REACH_HOURS_BOUNDS{12, 1, 168};
inline constexpr NumberBounds FULL_SIZE_PATIENCE_BOUNDS{120, 10, 900};

// Stored numbers are capped at this before they are clamped to their bounds.
inline constexpr uint32_t SETTING_NUMBER_CAP = 1000000;

int boundedNumber(std::optional<uint32_t> stored, NumberBounds bounds);

class WindowSettings {
public:
    explicit WindowSettings(SettingsStore& store) : m_store(store) {}

    SettingsStore& store() { return m_store; }

    int theme() const;       // 0 follow the computer, 1 light, 2 dark
    int mode() const;        // a mode; a stored number past the last is the last
    bool photosGrid() const; // only a stored 1 means grid
    // The Photos page's sort as stored, 0 when missing; the page bounds it to its sorts.
    int photosSort() const;
    int liveCapturesKept() const;
    int liveReachHours() const;
    int fullSizePatience() const; // seconds
    bool previewHistogram() const;
    bool importGrid() const;
    bool photoAlwaysDisplay() const;
    bool importScanOnAttach() const;
    bool warnCameraUnplugged() const;
    uint32_t sessionAtStart() const; // as stored; 2 when missing
    bool importRestoreDeleted() const;
    // As stored; whether it names a folder is for the caller to decide.
    std::optional<std::string> photoDir() const;
    std::optional<std::string> library() const;

    // Numbers are written as 4-byte values, flags as 0 or 1. False when the file does not hold
    // the value afterwards (most callers go on with the new value anyway).
    bool writeNumber(const char* name, uint32_t value) { return m_store.writeNumber(name, value); }
    bool writeFlag(const char* name, bool on) { return m_store.writeNumber(name, on ? 1 : 0); }
    bool writeText(const char* name, const std::string& value) { return m_store.writeText(name, value); }

private:
    bool flag(const char* name, bool fallback) const;

    SettingsStore& m_store;
};

// The mode the window opens on: the stored mode when the computer is paired or it is Account (or
// past it, capped), else Account with the start marked as forced.
struct StartMode {
    int mode = MODE_LIVE;
    bool accountForced = false;
};
StartMode startMode(int storedMode, bool signedIn);

} // namespace quorin
