// PtpUsbPort: containers on bulk pipes, the class requests for recovery, events from the
// interrupt pipe. Bulk-in reads are whole packets so a transfer never runs into the next phase;
// what a read brings beyond the caller's piece is staged. The device thread's only.
#include "usb/ptp_usb_port.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/byte_reader.h"

namespace zq {
namespace {

// Header layout: length u32, type u16, code u16, transaction id u32, all little-endian.
constexpr size_t HEADER = 12;
// Bytes one staged read asks for; larger data moves straight into the caller's piece.
constexpr size_t STAGE_BYTES = 16384;

void putU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putHeader(uint8_t* p, uint32_t length, uint16_t type, uint16_t code, uint32_t tid)
{
    putU32(p, length);
    putU16(p + 4, type);
    putU16(p + 6, code);
    putU32(p + 8, tid);
}

} // namespace

// A data container is returned after its header alone, since its payload is read separately and
// may exceed bytes. Any other container must fit within bytes, and (length - 12) / 4 parameters
// are read, capped at PTP_MAX_PARAMS: length 20 gives 2.
std::optional<PtpUsbContainer> ptpUsbParseContainer(std::span<const uint8_t> bytes)
{
    const ByteReader reader(bytes, Endian::Little);
    ByteCursor c(reader);
    PtpUsbContainer out;
    out.length = c.u32();
    out.type = c.u16();
    out.code = c.u16();
    out.transactionId = c.u32();
    if (!c.ok() || out.length < HEADER)
        return std::nullopt;
    if (out.type == PTP_CONTAINER_DATA)
        return out;
    if (out.length > bytes.size())
        return std::nullopt;
    const uint64_t params = std::min<uint64_t>((out.length - HEADER) / 4, PTP_MAX_PARAMS);
    for (uint64_t i = 0; i < params; ++i)
        out.params[i] = c.u32();
    out.paramCount = static_cast<uint8_t>(params);
    return c.ok() ? std::optional(out) : std::nullopt;
}

// The packet size is at least 8, so divisions by m_packet never see zero even if maxPacket is 0.
PtpUsbPort::PtpUsbPort(UsbDeviceHandle& handle, PtpUsbTimings timings, uint64_t dataCap)
    : m_handle(handle),
      m_timings(timings),
      m_cap(dataCap),
      m_packet(std::max<uint16_t>(handle.ptpInterface().maxPacket, 8))
{
}

// The largest whole number of packets within STAGE_BYTES, but never less than one: 512 gives
// 16384, 1000 gives 16000.
size_t PtpUsbPort::stageSize() const
{
    return std::max<size_t>(m_packet, STAGE_BYTES / m_packet * m_packet);
}

// Always returns false so callers can return its result directly.
bool PtpUsbPort::fail(PtpUsbFailure failure, UsbStatus status)
{
    m_failure = failure;
    m_status = status;
    return false;
}

bool PtpUsbPort::sendOut(std::span<const uint8_t> bytes)
{
    const UsbTransfer t = m_handle.bulkOut(bytes, m_timings.replyMs);
    if (!t.ok())
        return fail(PtpUsbFailure::Transfer, t.status);
    // A short write is treated as an error.
    if (t.transferred != bytes.size())
        return fail(PtpUsbFailure::Transfer, UsbStatus::Error);
    return true;
}

bool PtpUsbPort::receive(std::span<uint8_t> into, size_t& got)
{
    const UsbTransfer t = m_handle.bulkIn(into, m_timings.replyMs);
    got = t.transferred;
    if (!t.ok())
        return fail(PtpUsbFailure::Transfer, t.status);
    return true;
}

bool PtpUsbPort::sendContainer(uint16_t type, uint16_t code, uint32_t tid, std::span<const uint32_t> params)
{
    // Parameters beyond PTP_MAX_PARAMS are dropped and the length counts only those sent.
    const size_t count = std::min(params.size(), PTP_MAX_PARAMS);
    uint8_t bytes[HEADER + 4 * PTP_MAX_PARAMS];
    const size_t length = HEADER + 4 * count;
    putHeader(bytes, static_cast<uint32_t>(length), type, code, tid);
    for (size_t i = 0; i < count; ++i)
        putU32(bytes + HEADER + 4 * i, params[i]);
    const UsbTransfer t = m_handle.bulkOut({bytes, length}, m_timings.commandMs);
    if (!t.ok())
        return fail(PtpUsbFailure::Transfer, t.status);
    return true;
}

bool PtpUsbPort::noData(uint32_t tid, uint16_t code, std::span<const uint32_t> params)
{
    m_owner.check("ptp usb port");
    // Resets the per-transaction state and sends the command; readStart and writeStart begin with
    // it too.
    m_failure = PtpUsbFailure::None;
    m_status = UsbStatus::Ok;
    m_tid = tid;
    m_code = code;
    m_stage.clear();
    m_stagePos = 0;
    m_hasData = false;
    return sendContainer(PTP_CONTAINER_COMMAND, code, tid, params);
}

bool PtpUsbPort::readStart(uint32_t tid, uint16_t code, std::span<const uint32_t> params)
{
    if (!noData(tid, code, params))
        return false;
    m_dataLength.reset();
    m_dataLeft = 0;
    m_dataEnded = false;
    m_stage.resize(stageSize());
    size_t got = 0;
    // One zero-length packet may precede the phase (left from a cancelled one).
    for (int i = 0; i < 2 && got == 0; ++i) {
        if (!receive(m_stage, got))
            return false;
    }
    m_stage.resize(got);
    const std::optional<PtpUsbContainer> head = ptpUsbParseContainer(m_stage);
    if (!head || head->transactionId != tid)
        return fail(PtpUsbFailure::Framing);
    // An answer without data stays staged with m_hasData false, so readPiece yields nothing and
    // end returns the staged response.
    if (head->type == PTP_CONTAINER_RESPONSE)
        return true; // answered without data; end() reads the staged response
    if (head->type != PTP_CONTAINER_DATA || head->code != code)
        return fail(PtpUsbFailure::Framing);
    m_hasData = true;
    m_stagePos = HEADER;
    // A first read shorter than the stage means a short packet arrived and the phase is already
    // over.
    m_dataEnded = got < stageSize();
    // With an unknown length, bytes are counted as they arrive and checked against the cap in
    // readPiece.
    if (head->length != PTP_LENGTH_UNKNOWN) {
        const uint64_t payload = head->length - HEADER;
        if (payload > m_cap)
            return fail(PtpUsbFailure::TooLarge);
        m_dataLength = payload;
        m_dataLeft = payload;
    }
    return true;
}

bool PtpUsbPort::readPiece(std::span<uint8_t> into, size_t& got)
{
    m_owner.check("ptp usb port");
    got = 0;
    if (!m_hasData || into.empty())
        return true;
    const bool known = m_dataLength.has_value();
    // With a known length, the request is clipped to what remains; otherwise the whole span is
    // asked for.
    const uint64_t want = known ? std::min<uint64_t>(into.size(), m_dataLeft) : into.size();
    if (want == 0)
        return true;
    const size_t staged = m_stage.size() - m_stagePos;
    if (staged > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want, staged));
        std::memcpy(into.data(), m_stage.data() + m_stagePos, n);
        m_stagePos += n;
        got = n;
    } else if (m_dataEnded) {
        if (known)
            return fail(PtpUsbFailure::Incomplete);
        return true;
    } else {
        // The wire is at a packet boundary here: reads in whole packets never pass the phase's
        // end, even when the device sends no zero-length packet after it.
        const uint64_t direct = want / m_packet * m_packet;
        if (direct > 0) {
            size_t n = 0;
            if (!receive(into.first(static_cast<size_t>(direct)), n))
                return false;
            got = n;
            m_dataEnded = n < direct;
        } else {
            // Below one packet, the stage asks for the remainder rounded up to whole packets (276
            // left gives 512), capped at stageSize; an unknown length asks for one packet.
            const uint64_t ask = known ? (m_dataLeft + m_packet - 1) / m_packet * m_packet : m_packet;
            m_stage.resize(static_cast<size_t>(std::min<uint64_t>(ask, stageSize())));
            size_t n = 0;
            if (!receive(m_stage, n))
                return false;
            m_stage.resize(n);
            m_stagePos = 0;
            m_dataEnded = n < static_cast<size_t>(std::min<uint64_t>(ask, stageSize()));
            const size_t take = static_cast<size_t>(std::min<uint64_t>(want, n));
            std::memcpy(into.data(), m_stage.data(), take);
            m_stagePos = take;
            got = take;
        }
        // Zero bytes while a known length is still owed means the device ended the phase early.
        if (got == 0 && known)
            return fail(PtpUsbFailure::Incomplete);
    }
    if (known) {
        m_dataLeft -= got;
    } else if (m_dataLeft += got; m_dataLeft > m_cap) {
        return fail(PtpUsbFailure::TooLarge);
    }
    return true;
}

bool PtpUsbPort::writeStart(uint32_t tid, uint16_t code, std::span<const uint32_t> params, uint64_t payloadLength,
                            std::span<const uint8_t> first)
{
    // A payload above the cap, or a first piece larger than the payload, is refused before any
    // command is sent.
    if (payloadLength > m_cap || first.size() > payloadLength) {
        m_owner.check("ptp usb port");
        return fail(PtpUsbFailure::TooLarge);
    }
    if (!noData(tid, code, params))
        return false;
    m_outTotal = HEADER + payloadLength;
    m_outLeft = payloadLength;
    m_outStage.resize(HEADER);
    // The header length is clamped to PTP_LENGTH_UNKNOWN when the container does not fit in 32
    // bits.
    putHeader(m_outStage.data(), static_cast<uint32_t>(std::min<uint64_t>(m_outTotal, PTP_LENGTH_UNKNOWN)),
              PTP_CONTAINER_DATA, code, tid);
    return writePiece(first);
}

bool PtpUsbPort::writePiece(std::span<const uint8_t> bytes)
{
    m_owner.check("ptp usb port");
    if (bytes.size() > m_outLeft)
        return fail(PtpUsbFailure::TooLarge);
    m_outLeft -= bytes.size();
    const bool final = m_outLeft == 0;
    std::span<const uint8_t> rest = bytes;
    if (!m_outStage.empty()) {
        // A staged tail (or the header) is topped up to a packet, so that no short packet ends
        // the phase early.
        const size_t need = (m_packet - m_outStage.size() % m_packet) % m_packet;
        const size_t take = std::min(need, rest.size());
        m_outStage.insert(m_outStage.end(), rest.begin(), rest.begin() + static_cast<ptrdiff_t>(take));
        rest = rest.subspan(take);
        // Not yet a full packet and more to come: the bytes stay staged for the next call.
        if (m_outStage.size() % m_packet != 0 && !final)
            return true;
        if (!sendOut(m_outStage))
            return false;
        m_outStage.clear();
    }
    if (final) {
        if (!rest.empty() && !sendOut(rest))
            return false;
        // A container ending exactly on a packet boundary, such as 12 + 500 = 512, is closed with
        // a zero-length packet.
        if (m_outTotal % m_packet == 0) {
            const UsbTransfer zlp = m_handle.bulkOut({}, m_timings.replyMs);
            if (!zlp.ok())
                return fail(PtpUsbFailure::Transfer, zlp.status);
        }
        return true;
    }
    // The remainder under one packet is kept for the next call.
    const size_t aligned = rest.size() / m_packet * m_packet;
    if (aligned > 0 && !sendOut(rest.first(aligned)))
        return false;
    m_outStage.assign(rest.begin() + static_cast<ptrdiff_t>(aligned), rest.end());
    return true;
}

std::optional<PtpUsbReply> PtpUsbPort::takeReply(std::span<const uint8_t> bytes)
{
    std::optional<PtpUsbContainer> reply = ptpUsbParseContainer(bytes);
    if (!reply || reply->type != PTP_CONTAINER_RESPONSE) {
        fail(PtpUsbFailure::Framing);
        return std::nullopt;
    }
    return reply;
}

std::optional<PtpUsbReply> PtpUsbPort::end()
{
    m_owner.check("ptp usb port");
    m_hasData = false;
    if (m_stagePos < m_stage.size()) {
        // A response staged with the data: the device sent no zero-length packet between them.
        const std::span<const uint8_t> rest(m_stage.data() + m_stagePos, m_stage.size() - m_stagePos);
        m_stagePos = m_stage.size();
        return takeReply(rest);
    }
    // Room for the response: the largest multiple of the packet within 64 bytes, but at least one
    // packet, so 512 gives 512 and 8 gives 64.
    m_stage.resize(std::max<size_t>(m_packet, 64 / m_packet * m_packet));
    size_t got = 0;
    // A zero-length packet ends an aligned data phase; it may come or not.
    for (int i = 0; i < 2 && got == 0; ++i) {
        if (!receive(m_stage, got))
            return std::nullopt;
    }
    m_stage.resize(got);
    // The position is set to the end so a second end call reads afresh instead of reparsing this
    // response.
    m_stagePos = got;
    return takeReply(m_stage);
}

bool PtpUsbPort::recover()
{
    m_owner.check("ptp usb port");
    // The cause is kept before anything else, since a later fail overwrites m_status.
    const UsbStatus cause = m_status;
    m_stage.clear();
    m_stagePos = 0;
    m_outStage.clear();
    m_hasData = false;
    uint8_t cancel[6];
    // The cancel request carries the cancel code and the transaction id, six bytes in all.
    putU16(cancel, PTP_EVENT_CANCEL_TRANSACTION);
    putU32(cancel + 2, m_tid);
    const UsbTransfer c = m_handle.classOut(USB_STILL_CANCEL, 0, cancel, m_timings.controlMs);
    if (c.status == UsbStatus::Gone)
        return fail(PtpUsbFailure::Transfer, UsbStatus::Gone);
    for (int i = 0; i < m_timings.statusTries; ++i) {
        uint8_t status[32] = {};
        const UsbTransfer s = m_handle.classIn(USB_STILL_GET_DEVICE_STATUS, 0, status, m_timings.controlMs);
        if (s.status == UsbStatus::Gone)
            return fail(PtpUsbFailure::Transfer, UsbStatus::Gone);
        if (s.ok() && s.transferred >= 4) {
            const ByteReader r(std::span<const uint8_t>(status, s.transferred), Endian::Little);
            // The length the device claims is clamped to the bytes actually received.
            const uint16_t length = std::min<uint16_t>(r.u16(0).value_or(0), static_cast<uint16_t>(s.transferred));
            const uint16_t code = r.u16(2).value_or(0);
            // Halted endpoints the device names follow the code, one uint32 each.
            for (uint16_t off = 4; off + 4 <= length; off += 4)
                m_handle.clearHalt(static_cast<uint8_t>(r.u32(off).value_or(0)));
            if (code == PTP_RESPONSE_OK) {
                // After a stall both bulk pipes are cleared, once the device reports OK.
                if (cause == UsbStatus::Stall) {
                    m_handle.clearHalt(m_handle.ptpInterface().bulkIn);
                    m_handle.clearHalt(m_handle.ptpInterface().bulkOut);
                }
                return true;
            }
        }
        // Waits between status polls; once every try is used up the call returns false without
        // changing m_failure or m_status.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.statusPauseMs));
    }
    return false;
}

bool PtpUsbPort::deviceReset()
{
    m_owner.check("ptp usb port");
    m_stage.clear();
    m_stagePos = 0;
    m_outStage.clear();
    m_hasData = false;
    const UsbTransfer t = m_handle.classOut(USB_STILL_DEVICE_RESET, 0, {}, m_timings.controlMs);
    if (!t.ok())
        return fail(PtpUsbFailure::Transfer, t.status);
    return true;
}

std::optional<PtpEvent> PtpUsbPort::readEvent(unsigned timeoutMs)
{
    m_owner.check("ptp usb port");
    // Without an interrupt endpoint there are no events to read.
    if (!m_handle.ptpInterface().interruptIn)
        return std::nullopt;
    uint8_t bytes[64];
    const UsbTransfer t = m_handle.interruptIn(bytes, timeoutMs);
    if (!t.ok())
        return std::nullopt;
    const std::optional<PtpUsbContainer> c = ptpUsbParseContainer({bytes, t.transferred});
    // Unparseable packets and containers that are not events come back as nullopt, the same as a
    // timeout.
    if (!c || c->type != PTP_CONTAINER_EVENT)
        return std::nullopt;
    PtpEvent e;
    e.code = c->code;
    // An event container carries at most three parameters.
    e.paramCount = std::min<uint8_t>(c->paramCount, 3);
    std::copy_n(c->params.begin(), e.paramCount, e.params.begin());
    return e;
}

} // namespace zq
