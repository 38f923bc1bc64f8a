// SimPtpExecutor: commands become body transactions, the data phase lands in a pooled buffer.
// The device thread's only.
#include "support/sim_ptp_executor.h"

#include <algorithm>
#include <chrono>

namespace zqtest {

std::optional<zq::PtpResponse> SimPtpExecutor::execute(uint32_t transactionId, const zq::PtpCommand& command)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    m_busySince = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(now).count());

    SimCommand sim;
    sim.transactionId = transactionId;
    sim.code = command.code;
    sim.params.assign(command.params.begin(), command.params.begin() + std::min<size_t>(command.paramCount, 5));
    sim.wantsData = command.dataIn;
    if (command.dataOut) {
        const auto payload = command.dataOut->payload();
        sim.dataOut = Blob(payload.begin(), payload.end());
    }
    std::shared_ptr<zq::PtpBuffer> data;
    const zq::PtpPieceSink* stream = command.dataIn ? command.dataSink : nullptr;
    if (command.dataIn && !stream)
        data = m_buffers.take();
    bool refused = false;
    const SimResult result = m_camera->transact(sim, [&](std::span<const uint8_t> bytes) {
        // The body's own pieces go on as they are, as a transport hands on what it read.
        if (stream)
            refused = refused || !(*stream)(bytes);
        else if (data)
            data->appendBytes(bytes);
    });
    m_busySince = 0;
    // A refused phase is abandoned, as a transport cancels it.
    if (!result.responded || refused)
        return std::nullopt;

    zq::PtpResponse response;
    response.code = result.code;
    response.paramCount = static_cast<uint8_t>(std::min<size_t>(result.params.size(), zq::PTP_MAX_PARAMS));
    std::copy_n(result.params.begin(), response.paramCount, response.params.begin());
    if (data && result.dataSent)
        response.data = std::move(data);
    return response;
}

std::optional<zq::PtpEvent> SimPtpExecutor::readEvent(int64_t)
{
    std::optional<SimEvent> e = m_camera->nextEvent();
    if (!e)
        return std::nullopt;
    zq::PtpEvent event;
    event.code = e->code;
    event.paramCount = static_cast<uint8_t>(std::min<size_t>(e->params.size(), 3));
    std::copy_n(e->params.begin(), event.paramCount, event.params.begin());
    return event;
}

} // namespace zqtest
