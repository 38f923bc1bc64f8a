// The core's file names in its data folder; the window asks here rather than spelling them again.
#include "api/library_files.h"

#include "base/string.h"

namespace zq {

LibraryFileNames libraryFileNames(std::string_view appName)
{
    const std::string lower(asciiLower(appName).view());
    LibraryFileNames names;
    names.database = lower + "_db.sqlite";
    names.wal = names.database + "-wal";
    names.sharedMemory = names.database + "-shm";
    names.log = lower + "_log.txt";
    return names;
}

} // namespace zq
