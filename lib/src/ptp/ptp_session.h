// The PTP session of one camera: numbers the transactions, opens and closes the session with
// its recovery rules, and is the one road to the camera's executor. Used by the camera's
// device thread only; holds no lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "ptp/ptp_buffer.h"
#include "ptp/ptp_datasets.h"
#include "ptp/ptp_executor.h"

namespace zq {

constexpr uint16_t PTP_RC_OK = 0x2001;
constexpr uint16_t PTP_RC_SESSION_ALREADY_OPEN = 0x201E;

class PtpSession {
public:
    explicit PtpSession(PtpExecutor& executor) : m_executor(executor) {}
    ~PtpSession() { close(); }
    PtpSession(const PtpSession&) = delete;
    PtpSession& operator=(const PtpSession&) = delete;

    bool open();
    void close();
    bool isOpen() const { return m_open; }
    uint32_t nextTransactionId() const { return m_nextTransactionId; }

    // DeviceInfo, with one reset and retry when the first read fails.
    std::optional<PtpDeviceInfo> getDeviceInfo();
    std::optional<PtpEvent> readEvent(int64_t steadyNowNs) { return m_executor.readEvent(steadyNowNs); }
    PtpExecutor& executor() { return m_executor; }

    // Parameters past the fifth are dropped. None: the transport failed or the session refused
    // the operation; a code other than OK is the camera's refusal.
    std::optional<PtpResponse> execute(uint16_t code, std::span<const uint32_t> params);
    std::optional<PtpResponse> executeRead(uint16_t code, std::span<const uint32_t> params);
    // The payload goes to `sink` piece by piece as it arrives; the response holds no data.
    std::optional<PtpResponse> executeReadStreamed(uint16_t code, std::span<const uint32_t> params,
                                                   const PtpPieceSink& sink);
    // Sends the buffer's payload after its header reserve; the buffer stays the caller's.
    std::optional<PtpResponse> executeWrite(uint16_t code, const PtpBuffer& data, std::span<const uint32_t> params);

    std::optional<PtpResponse> execute(uint16_t code, std::initializer_list<uint32_t> params = {})
    {
        return execute(code, std::span<const uint32_t>(params.begin(), params.size()));
    }
    std::optional<PtpResponse> executeRead(uint16_t code, std::initializer_list<uint32_t> params = {})
    {
        return executeRead(code, std::span<const uint32_t>(params.begin(), params.size()));
    }
    std::optional<PtpResponse> executeWrite(uint16_t code, const PtpBuffer& data,
                                            std::initializer_list<uint32_t> params = {})
    {
        return executeWrite(code, data, std::span<const uint32_t>(params.begin(), params.size()));
    }

private:
    std::optional<PtpResponse> run(PtpCommand& command, std::span<const uint32_t> params);
    std::optional<PtpResponse> sendOpenSession();

    PtpExecutor& m_executor;
    uint32_t m_nextTransactionId = 1;
    bool m_open = false;
};

} // namespace zq
