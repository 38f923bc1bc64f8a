// Fuzzes what a USB camera sends the PTP port: the first byte picks the packet size; the rest is
// a run of bulk-in transfers, each a length byte (times 7) and that many bytes, read as one
// data-in transaction, then as an event and a lone container.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "usb/ptp_usb_port.h"

namespace {

class ReplayHandle final : public zq::UsbDeviceHandle {
public:
    ReplayHandle(std::span<const uint8_t> script, uint16_t packet) : m_script(script)
    {
        m_itf.bulkIn = 0x81;
        m_itf.bulkOut = 0x02;
        m_itf.interruptIn = 0x83;
        m_itf.maxPacket = packet;
    }
    const zq::UsbPtpInterface& ptpInterface() const override { return m_itf; }
    zq::UsbTransfer bulkOut(std::span<const uint8_t> bytes, unsigned) override
    {
        return {zq::UsbStatus::Ok, bytes.size()};
    }
    zq::UsbTransfer bulkIn(std::span<uint8_t> into, unsigned) override { return next(into); }
    zq::UsbTransfer interruptIn(std::span<uint8_t> into, unsigned) override { return next(into); }
    zq::UsbTransfer classOut(uint8_t, uint16_t, std::span<const uint8_t> d, unsigned) override
    {
        return {zq::UsbStatus::Ok, d.size()};
    }
    zq::UsbTransfer classIn(uint8_t, uint16_t, std::span<uint8_t> into, unsigned) override { return next(into); }
    bool clearHalt(uint8_t) override { return true; }
    void close() override {}

private:
    zq::UsbTransfer next(std::span<uint8_t> into)
    {
        if (m_pos >= m_script.size())
            return {zq::UsbStatus::Timeout, 0};
        const size_t want = size_t{m_script[m_pos++]} * 7;
        const size_t n = std::min({want, m_script.size() - m_pos, into.size()});
        std::copy_n(m_script.begin() + static_cast<ptrdiff_t>(m_pos), n, into.begin());
        m_pos += n;
        return {n < want && n == into.size() ? zq::UsbStatus::Overflow : zq::UsbStatus::Ok, n};
    }

    std::span<const uint8_t> m_script;
    size_t m_pos = 0;
    zq::UsbPtpInterface m_itf;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint16_t packets[] = {8, 64, 512, 1024};
    const std::span<const uint8_t> rest(data + 1, size - 1);
    (void)zq::ptpUsbParseContainer(rest);

    ReplayHandle handle(rest, packets[data[0] % 4]);
    zq::PtpUsbTimings timings;
    timings.statusTries = 2;
    timings.statusPauseMs = 0;
    zq::PtpUsbPort port(handle, timings, 1 << 16);
    const uint32_t params[] = {1};
    if (port.readStart(7, 0x1009, params)) {
        std::vector<uint8_t> piece(1000);
        uint64_t total = 0;
        for (int i = 0; i < 256; ++i) {
            size_t got = 0;
            if (!port.readPiece(piece, got) || got == 0)
                break;
            total += got;
            if (port.dataLength() && total > *port.dataLength())
                std::abort(); // the port handed out more than the phase announced
        }
        (void)port.end();
    } else {
        (void)port.recover();
    }
    (void)port.readEvent(0);
    return 0;
}
