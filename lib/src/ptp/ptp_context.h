// The PTP profile context: profiles are read on first use once the profile reader exists.
// Opened and closed by the api context on the thread that calls zqOpen/zqClose.
#pragma once

namespace zq {

// False when the context is already open.
bool ptpOpen();
void ptpClose();

} // namespace zq
