// Record events: the table ids they carry, and the SQLite hooks that turn each committed row
// change into one event. The hooks run inside SQLite on the thread that owns the connection.
#pragma once

#include <cstdint>
#include <string_view>

namespace zq {

enum class DbTable : uint8_t {
    None = 0,
    CameraModels = 1,
    Cameras = 2,
    CameraSeqnums = 3,
    Photos = 4,
    Ratings = 5,
    Renditions = 6,
    CameraPropertyStates = 7,
    Nodes = 8,
    CaptureSessions = 9,
    Tags = 10,
    PhotoSessions = 11,
    PullWanted = 12,
    AccountDevices = 13,
    PhotoHistograms = 14,
    Library = 15,
    Transfers = 16,
    RenditionReleases = 17,
    PhotoHolders = 18,
    Imports = 19,
};

// The table's id by its exact name; None for every table without one.
DbTable dbTableIdOf(std::string_view table);

using DbTableIdFunction = DbTable (*)(std::string_view table);

} // namespace zq
