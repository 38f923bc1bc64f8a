// UsbExecutor: the no-data, read and write shapes of a transaction over the port's six
// operations, the WARNING lines of a failed phase, loss and reopen. The device thread's only;
// m_busySince is atomic for the watchdog.
#include "usb/usb_executor.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "base/log.h"
#include "base/platform.h"

namespace zq {
namespace {

int64_t steadyMicros()
{
    return steadyNanos() / 1000;
}

const char* failureText(PtpUsbFailure failure, UsbStatus status)
{
    switch (failure) {
    case PtpUsbFailure::Transfer:
        return usbStatusName(status);
    case PtpUsbFailure::Framing:
        return "unexpected container";
    case PtpUsbFailure::TooLarge:
        return "data phase too large";
    case PtpUsbFailure::Incomplete:
        return "data phase cut short";
    case PtpUsbFailure::None:
        break;
    }
    return "failed";
}

std::atomic<size_t> g_failAllocationsOver{0};

// A buffer sized by the camera's length (up to the cap) may not fit in the memory left. Not
// zeroed: every read commits only the bytes it received.
std::span<uint8_t> lockBuffer(PtpBuffer& buffer, size_t bytes)
{
    const size_t failOver = g_failAllocationsOver.load(std::memory_order_relaxed);
    if (failOver != 0 && bytes > failOver)
        throw std::bad_alloc();
    return buffer.lockUnzeroed(bytes);
}

// A receive buffer no transaction took for this long is freed.
constexpr int64_t kReceiveIdleNs = 30'000'000'000;

} // namespace

void usbExecutorFailAllocationsOverForTest(size_t bytes)
{
    g_failAllocationsOver.store(bytes);
}

UsbExecutor::UsbExecutor(std::unique_ptr<UsbDeviceHandle> handle, Reopen reopen, PtpUsbTimings timings,
                         uint64_t dataCap)
    : m_handle(std::move(handle)), m_reopen(std::move(reopen)), m_timings(timings), m_cap(dataCap)
{
    if (m_handle)
        m_port = std::make_unique<PtpUsbPort>(*m_handle, m_timings, m_cap);
    else
        m_lost = true;
}

UsbExecutor::~UsbExecutor()
{
    m_port.reset();
    if (m_handle)
        m_handle->close();
}

void UsbExecutor::begin()
{
    m_startedUs = steadyMicros();
    m_busySince.store(std::max<int64_t>(1, m_startedUs), std::memory_order_relaxed);
}

void UsbExecutor::markLost()
{
    if (m_lost)
        return;
    m_lost = true;
    log(ZQ_LOG_WARNING, "zqusb: the device is lost to this session; nothing more is sent to it");
}

std::optional<PtpResponse> UsbExecutor::failed(const char* phase)
{
    idle();
    const PtpUsbFailure failure = m_port->lastFailure();
    const UsbStatus status = m_port->lastStatus();
    logFormat(ZQ_LOG_WARNING, "zqusb: {} of op 0x{:04x} failed after {} ms: {}", phase, m_code,
              (steadyMicros() - m_startedUs) / 1000, failureText(failure, status));
    // A reply for another transaction means the two sides no longer agree on where they are.
    const bool gone = status == UsbStatus::Gone || failure == PtpUsbFailure::Framing;
    if (gone || !m_port->recover())
        markLost();
    return std::nullopt;
}

std::optional<PtpResponse> UsbExecutor::execute(uint32_t transactionId, const PtpCommand& command)
{
    m_owner.check("usb executor");
    if (m_lost || !m_port)
        return std::nullopt;
    m_tid = transactionId;
    m_code = command.code;
    const std::span<const uint32_t> params(command.params.data(), std::min<size_t>(command.paramCount, PTP_MAX_PARAMS));
    begin();
    if (command.dataOut)
        return executeWrite(command, params);
    if (command.dataIn)
        return executeRead(command, params);
    if (!m_port->noData(transactionId, command.code, params))
        return failed("command");
    return finish("end", nullptr);
}

std::optional<PtpResponse> UsbExecutor::executeRead(const PtpCommand& command, std::span<const uint32_t> params)
{
    if (!m_port->readStart(m_tid, command.code, params))
        return failed("read start");
    if (command.dataSink)
        return executeReadStreamed(*command.dataSink);
    std::shared_ptr<PtpBuffer> data = m_buffers.take();
    if (m_port->hasData()) {
        try {
            // A known length is taken in one allocation (capped by the port), so a large object
            // costs its size once, not a doubling vector's.
            const std::optional<uint64_t> length = m_port->dataLength();
            if (length) {
                std::span<uint8_t> into = lockBuffer(*data, static_cast<size_t>(*length));
                size_t filled = 0;
                while (filled < into.size()) {
                    begin();
                    size_t got = 0;
                    const size_t want = std::min(USB_EXECUTOR_PIECE, into.size() - filled);
                    if (!m_port->readPiece(into.subspan(filled, want), got)) {
                        data->commit(filled);
                        return failed("read data");
                    }
                    filled += got;
                }
                data->commit(filled);
            } else {
                for (;;) {
                    begin();
                    std::span<uint8_t> into = lockBuffer(*data, USB_EXECUTOR_PIECE);
                    size_t got = 0;
                    const bool ok = m_port->readPiece(into, got);
                    data->commit(got);
                    if (!ok)
                        return failed("read data");
                    if (got == 0)
                        break;
                }
            }
        } catch (const std::bad_alloc&) {
            return outOfMemory();
        }
    }
    return finish("end", m_port->hasData() || data->size() > PTP_HEADER_RESERVE ? std::move(data) : nullptr);
}

std::optional<PtpResponse> UsbExecutor::executeReadStreamed(const PtpPieceSink& sink)
{
    if (!m_port->hasData())
        return finish("end", nullptr);
    try {
        // One piece buffer, reused: the caller keeps what it wants of each piece.
        if (m_piece.size() < USB_EXECUTOR_PIECE) {
            const size_t failOver = g_failAllocationsOver.load(std::memory_order_relaxed);
            if (failOver != 0 && USB_EXECUTOR_PIECE > failOver)
                throw std::bad_alloc();
            m_piece.resize(USB_EXECUTOR_PIECE);
        }
        const std::optional<uint64_t> length = m_port->dataLength();
        uint64_t left = length.value_or(0);
        for (;;) {
            if (length && left == 0)
                break;
            begin();
            const size_t want = length ? static_cast<size_t>(std::min<uint64_t>(left, m_piece.size())) : m_piece.size();
            size_t got = 0;
            if (!m_port->readPiece(std::span<uint8_t>(m_piece.data(), want), got))
                return failed("read data");
            if (got == 0) {
                if (length) // the port reports a phase cut short as a failure; this is a guard only
                    return failed("read data");
                break;
            }
            left -= std::min<uint64_t>(left, got);
            if (!sink(std::span<const uint8_t>(m_piece.data(), got)))
                return abandon("the rest was refused");
        }
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    }
    return finish("end", nullptr);
}

std::optional<PtpResponse> UsbExecutor::abandon(const char* why)
{
    idle();
    logFormat(ZQ_LOG_WARNING, "zqusb: read data of op 0x{:04x} stopped after {} ms: {}", m_code,
              (steadyMicros() - m_startedUs) / 1000, why);
    // Left half-read, the phase would answer the next transaction: cancelled, the device goes on.
    if (!m_port->recover())
        markLost();
    return std::nullopt;
}

std::optional<PtpResponse> UsbExecutor::outOfMemory()
{
    idle();
    logFormat(ZQ_LOG_WARNING, "zqusb: read data of op 0x{:04x} failed after {} ms: no memory for the data phase",
              m_code, (steadyMicros() - m_startedUs) / 1000);
    // Left half-read, the phase would answer the next transaction: cancelled, the device goes on.
    if (!m_port->recover())
        markLost();
    return std::nullopt;
}

std::optional<PtpResponse> UsbExecutor::executeWrite(const PtpCommand& command, std::span<const uint32_t> params)
{
    const std::span<const uint8_t> payload = command.dataOut->payload();
    const size_t first = std::min(USB_EXECUTOR_PIECE, payload.size());
    if (!m_port->writeStart(m_tid, command.code, params, payload.size(), payload.first(first)))
        return failed("write start");
    for (size_t sent = first; sent < payload.size();) {
        begin();
        const size_t n = std::min(USB_EXECUTOR_PIECE, payload.size() - sent);
        if (!m_port->writePiece(payload.subspan(sent, n)))
            return failed("write data");
        sent += n;
    }
    return finish("end", nullptr);
}

std::optional<PtpResponse> UsbExecutor::finish(const char* phase, std::shared_ptr<PtpBuffer> data)
{
    begin();
    const std::optional<PtpUsbReply> reply = m_port->end();
    if (!reply)
        return failed(phase);
    if (reply->transactionId != m_tid) {
        idle();
        logFormat(ZQ_LOG_WARNING, "zqusb: {} of op 0x{:04x} failed after {} ms: {}", phase, m_code,
                  (steadyMicros() - m_startedUs) / 1000, "response to another transaction");
        markLost();
        return std::nullopt;
    }
    idle();
    PtpResponse response;
    response.code = reply->code;
    response.paramCount = reply->paramCount;
    response.params = reply->params;
    response.data = std::move(data);
    return response;
}

std::optional<PtpEvent> UsbExecutor::readEvent(int64_t steadyNowNs)
{
    m_owner.check("usb executor");
    m_buffers.releaseIdle(steadyNowNs, kReceiveIdleNs);
    if (m_lost || !m_port)
        return std::nullopt;
    // Events queue in the handle while transactions run; this only takes what is there.
    return m_port->readEvent(1);
}

bool UsbExecutor::reset()
{
    m_owner.check("usb executor");
    if (m_lost || !m_port)
        return false;
    begin();
    const bool ok = m_port->deviceReset();
    idle();
    if (!ok && m_port->lastStatus() == UsbStatus::Gone)
        markLost();
    return ok;
}

void UsbExecutor::reopen()
{
    m_owner.check("usb executor");
    if (m_lost)
        return;
    m_port.reset();
    m_handle->close();
    m_handle.reset();
    UsbOpenResult opened = m_reopen ? m_reopen() : UsbOpenResult{nullptr, UsbStatus::Error};
    if (!opened.handle) {
        log(ZQ_LOG_WARNING, "zqusb: the device would not open again");
        m_lost = true;
        return;
    }
    m_handle = std::move(opened.handle);
    m_port = std::make_unique<PtpUsbPort>(*m_handle, m_timings, m_cap);
}

} // namespace zq
