// PTP over a USB Still Image interface: frames command, data, response and event containers on a
// UsbDeviceHandle and recovers a halted or silent transaction with the class requests. The port
// only frames; the session is the caller's. Used by the device thread that owns the handle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/thread_owner.h"
#include "ptp/ptp_executor.h"
#include "usb/usb_device.h"

namespace zq {

// Still Image class requests.
constexpr uint8_t USB_STILL_CANCEL = 0x64;
constexpr uint8_t USB_STILL_DEVICE_RESET = 0x66;
constexpr uint8_t USB_STILL_GET_DEVICE_STATUS = 0x67;

constexpr uint16_t PTP_CONTAINER_COMMAND = 1;
constexpr uint16_t PTP_CONTAINER_DATA = 2;
constexpr uint16_t PTP_CONTAINER_RESPONSE = 3;
constexpr uint16_t PTP_CONTAINER_EVENT = 4;
constexpr uint16_t PTP_EVENT_CANCEL_TRANSACTION = 0x4001;
constexpr uint16_t PTP_RESPONSE_OK = 0x2001;
constexpr uint16_t PTP_RESPONSE_DEVICE_BUSY = 0x2019;

// A data container whose length field is all ones announces a phase of unknown length.
constexpr uint32_t PTP_LENGTH_UNKNOWN = 0xFFFFFFFFu;

struct PtpUsbTimings {
    unsigned commandMs = 5000;
    // A data or response phase; a long exposure answers late, so this is generous.
    unsigned replyMs = 30000;
    unsigned controlMs = 2000;
    // Get Device Status is asked again while the device says busy, this many times.
    int statusTries = 20;
    unsigned statusPauseMs = 50;
};

// A data phase larger than this is refused and the transaction cancelled: the received data is
// held whole in memory, allocated once from the length the device claims.
constexpr uint64_t PTP_USB_DATA_CAP = 2ull << 30;

enum class PtpUsbFailure : uint8_t {
    None,
    Transfer,   // a transfer failed; the status says how
    Framing,    // the device sent something that is no container of this transaction
    TooLarge,   // the data phase exceeds the cap
    Incomplete, // the data phase ended before its length
};

// A container's header and parameters as the wire holds them. For a data container `length` is
// the whole container's and no parameters are read.
struct PtpUsbContainer {
    uint32_t length = 0;
    uint16_t type = 0;
    uint16_t code = 0;
    uint32_t transactionId = 0;
    std::array<uint32_t, PTP_MAX_PARAMS> params{};
    uint8_t paramCount = 0;
};
using PtpUsbReply = PtpUsbContainer;

// Reads a container from the start of `bytes` (outside input): none when the header is short,
// the length is below 12, or a command, response or event claims more bytes than it brought.
// Parameters beyond five are not read.
std::optional<PtpUsbContainer> ptpUsbParseContainer(std::span<const uint8_t> bytes);

class PtpUsbPort {
public:
    PtpUsbPort(UsbDeviceHandle& handle, PtpUsbTimings timings = {}, uint64_t dataCap = PTP_USB_DATA_CAP);

    // The six operations. A transaction is: no-data, or read-start and read pieces, or write-start
    // and write pieces; then end. Each returns false on failure; lastStatus/lastFailure say why.
    bool noData(uint32_t tid, uint16_t code, std::span<const uint32_t> params);
    // Sends the command and receives the start of the data phase. `dataLength` is the payload's
    // length, none when the device announced an unknown length; a device that answers with a
    // response at once has no data phase (hasData false, end() gives the response).
    bool readStart(uint32_t tid, uint16_t code, std::span<const uint32_t> params);
    bool hasData() const { return m_hasData; }
    std::optional<uint64_t> dataLength() const { return m_dataLength; }
    // Fills up to into.size() bytes; `got` 0 with true means the phase is complete.
    bool readPiece(std::span<uint8_t> into, size_t& got);
    // Sends the command and the data header with the first bytes of the payload.
    bool writeStart(uint32_t tid, uint16_t code, std::span<const uint32_t> params, uint64_t payloadLength,
                    std::span<const uint8_t> first);
    bool writePiece(std::span<const uint8_t> bytes);
    std::optional<PtpUsbReply> end();

    // After a failed phase: Cancel and Get Device Status until the device is ready. True when the
    // device is ready for the next transaction.
    bool recover();
    // The class Device Reset.
    bool deviceReset();
    std::optional<PtpEvent> readEvent(unsigned timeoutMs);

    UsbStatus lastStatus() const { return m_status; }
    PtpUsbFailure lastFailure() const { return m_failure; }
    uint16_t packetSize() const { return m_packet; }

private:
    bool sendContainer(uint16_t type, uint16_t code, uint32_t tid, std::span<const uint32_t> params);
    bool fail(PtpUsbFailure failure, UsbStatus status = UsbStatus::Ok);
    bool sendOut(std::span<const uint8_t> bytes);
    bool receive(std::span<uint8_t> into, size_t& got);
    std::optional<PtpUsbReply> takeReply(std::span<const uint8_t> bytes);
    size_t stageSize() const;

    ThreadOwner m_owner;
    UsbDeviceHandle& m_handle;
    PtpUsbTimings m_timings;
    uint64_t m_cap;
    uint16_t m_packet;
    uint32_t m_tid = 0;
    uint16_t m_code = 0;
    // Read side: bytes received past what was handed out (the rest of the first transfer, a
    // packet's tail, or a response that followed the data without a zero-length packet).
    std::vector<uint8_t> m_stage;
    size_t m_stagePos = 0;
    bool m_hasData = false;
    std::optional<uint64_t> m_dataLength;
    uint64_t m_dataLeft = 0;
    bool m_dataEnded = false;  // a short packet or a zero-length packet closed the phase
    bool m_zlpPending = false; // a conforming device sends one after an aligned phase
    // Write side: the container's length and a tail shorter than a packet kept for the next piece.
    uint64_t m_outLeft = 0;
    uint64_t m_outTotal = 0;
    std::vector<uint8_t> m_outStage;
    UsbStatus m_status = UsbStatus::Ok;
    PtpUsbFailure m_failure = PtpUsbFailure::None;
};

} // namespace zq
