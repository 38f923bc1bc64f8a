// The fixture of the Sigma driver tests: a PtpDevice over a simulated Sigma body, the commands
// the host sent with their data phases, and ticks in virtual time. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "camera/ptp/makers/sigma_driver.h"
#include "support/ptp_device_rig.h"
#include "support/sim_ptp_sigma.h"

namespace zqtest {

constexpr int64_t SIGMA_MS = 1'000'000;
constexpr int64_t SIGMA_S = 1'000'000'000;

struct SigmaRig {
    std::shared_ptr<SimSigmaBody> body;
    std::vector<SimCommand> sent;
    PtpCameraRig rig;
    int64_t now = 0;
    int64_t slept = 0;
    std::vector<zq::CameraDriverEvent> events;

    explicit SigmaRig(std::shared_ptr<SimSigmaBody> b = std::make_shared<SimSigmaBody>())
        : body(std::move(b)), rig(recordedSigma(body, sent))
    {
    }

    // Connects, hands the driver virtual waits, and forgets the handshake's commands.
    bool connect()
    {
        const bool ok = rig.ptp.connect();
        if (rig.ptp.hasDriver()) {
            driver().setSleeper([this](int64_t ns) { slept += ns; });
            driver().setWallClock([] { return int64_t{1'700'000'000'000'000}; });
        }
        sent.clear();
        return ok;
    }

    zq::PtpSigmaDriver& driver() { return static_cast<zq::PtpSigmaDriver&>(*rig.ptp.driver()); }

    // One tick `afterNs` after the last; its events are kept.
    void tick(int64_t afterNs)
    {
        now += afterNs;
        for (zq::CameraDriverEvent& e : rig.ptp.tick(now))
            events.push_back(std::move(e));
    }

    // The events queued by calls outside a tick.
    void collect()
    {
        for (zq::CameraDriverEvent& e : rig.ptp.driver()->takeEvents())
            events.push_back(std::move(e));
    }

    std::vector<zq::DriverOutcome> outcomes(uint64_t request) const
    {
        std::vector<zq::DriverOutcome> out;
        for (const auto& e : events)
            if (e.kind == zq::CameraDriverEventKind::RequestFinished && e.id == request)
                out.push_back(e.result);
        return out;
    }

    std::vector<zq::CameraDriverEvent> announced() const
    {
        std::vector<zq::CameraDriverEvent> out;
        for (const auto& e : events)
            if (e.kind == zq::CameraDriverEventKind::ObjectAdded)
                out.push_back(e);
        return out;
    }

    size_t count(uint16_t code) const
    {
        return static_cast<size_t>(
            std::count_if(sent.begin(), sent.end(), [&](const SimCommand& c) { return c.code == code; }));
    }

    std::vector<uint16_t> codes() const
    {
        std::vector<uint16_t> out;
        for (const SimCommand& c : sent)
            out.push_back(c.code);
        return out;
    }

    // The data phases of the SetCamDataGrp commands sent, payloads of their blocks.
    std::vector<Blob> dataGroupWrites() const
    {
        std::vector<Blob> out;
        for (const SimCommand& c : sent)
            if (c.code == sigmacode::SetDataGroup1 || c.code == sigmacode::SetDataGroup2 ||
                c.code == sigmacode::SetDataGroup3 || c.code == sigmacode::SetDataGroup4 ||
                c.code == sigmacode::SetDataGroup5)
                out.push_back(c.dataOut ? Blob(c.dataOut->begin() + 1, c.dataOut->end() - 1) : Blob());
        return out;
    }
};

} // namespace zqtest
