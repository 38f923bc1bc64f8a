// The PTP profile context: finds the profile folder, reads every layer once on the first camera's
// request, and builds each camera's effective profile. Opened and closed by the api context;
// camera threads ask for profiles while it is open, and the one load runs under its mutex.
#pragma once

#include <optional>

#include "base/string.h"
#include "ptp/ptp_datasets.h"
#include "ptp/ptp_profile.h"

namespace zq {

// False when the context is already open.
bool ptpOpen();
bool ptpIsOpen();
void ptpClose();

// The folders a profile folder is looked for in, in order; an empty one is passed over. Never the
// current folder nor a folder of the machine that built the program.
struct PtpDataDirs {
    String fromEnvironment;  // $ZQ_PTP_DATA
    String besideExecutable; // the ptp folder beside the running program
    String installed;        // the installed data folder
};
PtpDataDirs ptpDataDirs();
// The first folder holding a regular file standard.toml; empty when none does.
String findPtpDataDir(const PtpDataDirs& dirs);
String findPtpDataDir();
// Test seam: the folders the next load looks in instead of ptpDataDirs(); none restores them.
// Set while the context is closed.
void ptpOverrideDataDirs(std::optional<PtpDataDirs> dirs);

// The effective profile of a camera; reads the layers on the first call after ptpOpen.
PtpProfile ptpProfileFor(const PtpDeviceInfo& info);

// Profile files larger than this are not read.
constexpr uint64_t PTP_PROFILE_FILE_CAP = 4u << 20;
// Files read in one load at most; a folder holding more is not a profile folder we trust.
constexpr size_t PTP_PROFILE_FILE_LIMIT = 4096;

} // namespace zq
