// The file name extensions of camera raw formats: one table for the import of files and cards and
// for the PTP layer's reading of object names. Constant data, any thread.
#pragma once

#include <string_view>

namespace zq {

// `extension` without its dot; letters compared without regard to ASCII case.
bool isRawExtension(std::string_view extension);

} // namespace zq
