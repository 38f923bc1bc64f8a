// PtpSession: transaction numbering, the open and close rules, and the three execute forms.
// Device thread only.
#include "ptp/ptp_session.h"

#include <algorithm>

#include "base/log.h"
#include "ptp/ptp_operations.h"

namespace zq {

std::optional<PtpResponse> PtpSession::run(PtpCommand& command, std::span<const uint32_t> params)
{
    // Parameters past PTP_MAX_PARAMS are dropped silently, not rejected.
    command.paramCount = static_cast<uint8_t>(std::min(params.size(), PTP_MAX_PARAMS));
    std::copy_n(params.begin(), command.paramCount, command.params.begin());
    uint32_t transactionId = 0;
    // Inside a session each transaction takes the next ID; outside one only OpenSession may go
    // out, and it carries ID 0.
    if (m_open) {
        transactionId = m_nextTransactionId++;
    } else if (command.code != PTP_OC_OPEN_SESSION) {
        logFormat(ZQ_LOG_ERROR, "ptp: op 0x{:04X} attempted outside an open session - rejected", command.code);
        return std::nullopt;
    }
    return m_executor.execute(transactionId, command);
}

std::optional<PtpResponse> PtpSession::execute(uint16_t code, std::span<const uint32_t> params)
{
    PtpCommand command;
    command.code = code;
    return run(command, params);
}

std::optional<PtpResponse> PtpSession::executeRead(uint16_t code, std::span<const uint32_t> params)
{
    PtpCommand command;
    command.code = code;
    command.dataIn = true;
    return run(command, params);
}

std::optional<PtpResponse> PtpSession::executeReadStreamed(uint16_t code, std::span<const uint32_t> params,
                                                           const PtpPieceSink& sink)
{
    PtpCommand command;
    command.code = code;
    command.dataIn = true;
    command.dataSink = &sink;
    std::optional<PtpResponse> response = run(command, params);
    // An executor that does not stream hands the phase over whole.
    if (response && response->hasData()) {
        // The buffer is moved out of the response before the sink sees it; an empty payload is not
        // offered, and a sink that refuses turns the whole result into none.
        const std::shared_ptr<const PtpBuffer> data = std::move(response->data);
        if (!data->payload().empty() && !sink(data->payload()))
            return std::nullopt;
    }
    return response;
}

std::optional<PtpResponse> PtpSession::executeWrite(uint16_t code, const PtpBuffer& data,
                                                    std::span<const uint32_t> params)
{
    PtpCommand command;
    command.code = code;
    command.dataOut = &data;
    return run(command, params);
}

std::optional<PtpResponse> PtpSession::sendOpenSession()
{
    return execute(PTP_OC_OPEN_SESSION, {1u});
}

bool PtpSession::open()
{
    if (m_open)
        return true;
    // When the executor manages the session itself no OpenSession is sent; numbering simply
    // restarts at 1.
    if (m_executor.traits().managesSession) {
        m_open = true;
        m_nextTransactionId = 1;
        return true;
    }
    std::optional<PtpResponse> response = sendOpenSession();
    if (response && response->code == PTP_RC_SESSION_ALREADY_OPEN) {
        log(ZQ_LOG_WARNING, "ptp: OpenSession returned SessionAlreadyOpen - issuing CloseSession and retrying");
        // Close the session the camera still holds from an earlier run, then open ours.
        m_open = true;
        m_nextTransactionId = 1;
        execute(PTP_OC_CLOSE_SESSION);
        m_open = false;
        m_nextTransactionId = 0;
        response = sendOpenSession();
    }
    if (!response || response->code != PTP_RC_OK) {
        log(ZQ_LOG_WARNING, "ptp: OpenSession failed - resetting device and retrying");
        // A failed open gets one device reset and one more attempt; a second failure gives up.
        if (!m_executor.reset())
            return false;
        response = sendOpenSession();
        if (!response || response->code != PTP_RC_OK)
            return false;
    }
    m_open = true;
    // OpenSession used ID 0, so the first transaction inside the session is 1.
    m_nextTransactionId = 1;
    return true;
}

void PtpSession::close()
{
    if (!m_open)
        return;
    if (!m_executor.traits().managesSession)
        execute(PTP_OC_CLOSE_SESSION);
    // The session counts as closed whatever CloseSession answered, and also when none was sent.
    m_open = false;
}

std::optional<PtpDeviceInfo> PtpSession::getDeviceInfo()
{
    if (auto info = ptpGetDeviceInfo(*this))
        return info;
    // One reset and a single retry; the second result is returned as it is.
    log(ZQ_LOG_WARNING, "ptp: GetDeviceInfo failed - resetting device and retrying");
    if (!m_executor.reset())
        return std::nullopt;
    return ptpGetDeviceInfo(*this);
}

} // namespace zq
