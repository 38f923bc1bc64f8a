// The names of the files the core keeps in its data folder, made from the app name: the library
// database with the two files SQLite keeps beside it, and the log. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zq {

struct LibraryFileNames {
    std::string database;     // "quorin_db.sqlite" for the app name "Quorin"
    std::string wal;          // the database's name + "-wal"
    std::string sharedMemory; // the database's name + "-shm"
    std::string log;          // "quorin_log.txt"
};

LibraryFileNames libraryFileNames(std::string_view appName);

} // namespace zq
