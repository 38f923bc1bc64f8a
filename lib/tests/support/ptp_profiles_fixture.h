// Opens the process's PTP profile context over a chosen folder (the source tree's lib/data/ptp by
// default) for the scope, named through the lookup seam so the build's copy beside the binary is
// not found instead. Test thread only; no camera thread may outlive the scope.
#pragma once

#include <optional>
#include <string>

#include "ptp/ptp_context.h"

namespace zqtest {

class ScopedPtpProfiles {
public:
    explicit ScopedPtpProfiles(const std::string& dir = ZQ_SOURCE_PTP_DATA)
    {
        zq::ptpOverrideDataDirs(zq::PtpDataDirs{zq::String(dir), zq::String(), zq::String()});
        zq::ptpOpen();
    }
    ~ScopedPtpProfiles()
    {
        zq::ptpClose();
        zq::ptpOverrideDataDirs(std::nullopt);
    }
    ScopedPtpProfiles(const ScopedPtpProfiles&) = delete;
    ScopedPtpProfiles& operator=(const ScopedPtpProfiles&) = delete;
};

} // namespace zqtest
