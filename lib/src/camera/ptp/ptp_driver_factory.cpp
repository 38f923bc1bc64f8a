// The driver factory: the maker by the DeviceInfo, and for Sony bodies the camera module by its
// model. Device thread only.
#include "camera/ptp/ptp_driver_factory.h"

#include <string_view>

#include "camera/ptp/makers/canon_driver.h"
#include "camera/ptp/makers/nikon_driver.h"
#include "camera/ptp/makers/sigma_driver.h"
#include "camera/ptp/makers/sony_driver.h"

namespace zq {

// Picks the driver by the vendor the device reports, and the device's ownership passes to the
// driver that is built. Other, like any vendor not listed, falls through to the standard driver.
std::unique_ptr<PtpDriver> makePtpDriver(std::unique_ptr<PtpDevice> device)
{
    switch (device->vendor()) {
    case PtpVendor::Canon:
        return std::make_unique<PtpCanonDriver>(std::move(device));
    case PtpVendor::Fujifilm:
        return std::make_unique<PtpFujifilmDriver>(std::move(device));
    case PtpVendor::Nikon:
        return std::make_unique<PtpNikonDriver>(std::move(device));
    case PtpVendor::Ricoh:
        return std::make_unique<PtpRicohDriver>(std::move(device));
    case PtpVendor::Sigma:
        return std::make_unique<PtpSigmaDriver>(std::move(device));
    case PtpVendor::Sony: {
        // The model is read while `device` still owns the device, because after any std::move
        // below the pointer is empty.
        const std::string_view model = device->deviceInfo().model.view();
        // Both markers must appear, ignoring case. A model such as "UMC-R10C" gets the UMC driver,
        // while a Sony model with only one of them gets the Sony driver.
        if (containsNoCase(model, "UMC") && containsNoCase(model, "R10C"))
            return std::make_unique<PtpUmcDriver>(std::move(device));
        return std::make_unique<PtpSonyDriver>(std::move(device));
    }
    case PtpVendor::Other:
        break;
    }
    return std::make_unique<PtpStandardDriver>(std::move(device));
}

} // namespace zq
