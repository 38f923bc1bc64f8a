// The window settings' defaults and read rules.
#include "shell/window_settings.h"

#include <algorithm>

namespace quorin {

// A missing value gives the default. A stored number is first capped at SETTING_NUMBER_CAP, which
// keeps the cast to int in range, and is then clamped to the bounds. Example with
// LIVE_REACH_HOURS_BOUNDS: a stored 4000000000 is capped to 1000000 and then clamped to 168, and a
// stored 0 becomes 1.
int boundedNumber(std::optional<uint32_t> stored, NumberBounds bounds)
{
    if (!stored)
        return bounds.defaultValue;
    int value = static_cast<int>(std::min(*stored, SETTING_NUMBER_CAP));
    return std::clamp(value, bounds.minimum, bounds.maximum);
}

bool WindowSettings::flag(const char* name, bool fallback) const
{
    std::optional<uint32_t> stored = m_store.readNumber(name);
    // Any nonzero stored number counts as on, so a stored 7 reads true. Only a missing value falls
    // back.
    return stored ? *stored != 0 : fallback;
}

int WindowSettings::theme() const
{
    // A missing value reads as 0, and anything above 2 reads as 2, so a stored 9 gives dark.
    return static_cast<int>(std::min<uint32_t>(m_store.readNumber(setting::THEME).value_or(0), 2));
}

int WindowSettings::mode() const
{
    return static_cast<int>(
        std::min<uint32_t>(m_store.readNumber(setting::MODE).value_or(0), static_cast<uint32_t>(MODE_COUNT - 1)));
}

bool WindowSettings::photosGrid() const
{
    // Comparing the optional with 1u is false when the value is missing, so a missing value and
    // every stored number but 1 mean not grid.
    return m_store.readNumber(setting::PHOTOS_VIEW) == 1u;
}

int WindowSettings::photosSort() const
{
    // Only capped, never clamped, so a stored 1000 passes as 1000 and the page has to bound it.
    return static_cast<int>(std::min(m_store.readNumber(setting::PHOTOS_SORT).value_or(0), SETTING_NUMBER_CAP));
}

int WindowSettings::liveCapturesKept() const
{
    return boundedNumber(m_store.readNumber(setting::LIVE_CAPTURES_KEPT), LIVE_CAPTURES_KEPT_BOUNDS);
}

int WindowSettings::liveReachHours() const
{
    return boundedNumber(m_store.readNumber(setting::LIVE_REACH_HOURS), LIVE_REACH_HOURS_BOUNDS);
}

int WindowSettings::fullSizePatience() const
{
    return boundedNumber(m_store.readNumber(setting::FULL_SIZE_PATIENCE), FULL_SIZE_PATIENCE_BOUNDS);
}

bool WindowSettings::previewHistogram() const
{
    return flag(setting::PREVIEW_HISTOGRAM, true);
}
bool WindowSettings::importGrid() const
{
    return flag(setting::IMPORT_VIEW, true);
}
bool WindowSettings::photoAlwaysDisplay() const
{
    return flag(setting::PHOTO_ALWAYS_DISPLAY, false);
}
bool WindowSettings::importScanOnAttach() const
{
    return flag(setting::IMPORT_SCAN_ON_ATTACH, true);
}
bool WindowSettings::warnCameraUnplugged() const
{
    return flag(setting::WARN_CAMERA_UNPLUGGED, true);
}
bool WindowSettings::importRestoreDeleted() const
{
    return flag(setting::IMPORT_RESTORE_DELETED, false);
}

uint32_t WindowSettings::sessionAtStart() const
{
    // Only a missing value gives 2. Every stored number, 0 included, passes unchanged.
    return m_store.readNumber(setting::SESSION_AT_START).value_or(2);
}

std::optional<std::string> WindowSettings::photoDir() const
{
    return m_store.readText(setting::PHOTO_DIR);
}

std::optional<std::string> WindowSettings::library() const
{
    return m_store.readText(setting::LIBRARY);
}

StartMode startMode(int storedMode, bool signedIn)
{
    // Signed in, any stored mode is kept but capped at MODE_ACCOUNT. Signed out, a mode at or past
    // Account still opens Account without marking it forced. Only a mode below Account, signed
    // out, is replaced with a forced Account.
    if (signedIn || storedMode >= MODE_ACCOUNT)
        return {std::min(storedMode, MODE_ACCOUNT), false};
    return {MODE_ACCOUNT, true};
}

} // namespace quorin
