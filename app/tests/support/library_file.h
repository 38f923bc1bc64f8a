// Reading one number from a library file in tests, through a read-only connection of the test's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace guitest {

// The first column of the first row of `sql`; none when the file or the query cannot be read.
std::optional<int64_t> libraryNumber(const std::filesystem::path& database, const std::string& sql);

} // namespace guitest
