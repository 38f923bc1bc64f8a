// The window's six modes, in the mode bar's order, with the names it shows. The number is what
// the Mode setting stores: never renumber one.
#pragma once

#include <array>

namespace quorin {

inline constexpr int MODE_LIVE = 0;
inline constexpr int MODE_PHOTOS = 1;
inline constexpr int MODE_TRANSFERS = 2;
inline constexpr int MODE_CAMERA = 3;
inline constexpr int MODE_IMPORT = 4;
inline constexpr int MODE_ACCOUNT = 5;
inline constexpr int MODE_COUNT = 6;

inline constexpr std::array<const char*, MODE_COUNT> MODE_NAMES = {"Live",   "Photos", "Transfers",
                                                                   "Camera", "Import", "Account"};

constexpr bool isMode(int mode)
{
    return mode >= 0 && mode < MODE_COUNT;
}

} // namespace quorin
