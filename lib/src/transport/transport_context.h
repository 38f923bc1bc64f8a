// The camera transport: its backends (sources of camera devices), one thread per backend and one
// thread per opened device. Opened and closed by the api context on the thread that opens the
// core; each backend and its devices live on their own threads from then on.
#pragma once

#include <cstdint>
#include <memory>

#include "transport/transport_backend.h"
#include "usb/usb_device.h"
#include "zqlib.h"

namespace zq {

// Always true. The flags are ZqOptions.transportFlags (ZQ_TRANSPORT_*).
bool transportOpen(uint32_t flags);
// Returns once every backend and device thread has ended; nothing when not open.
void transportClose();

// Waits of the backend threads. Tests shorten them; production keeps the defaults.
struct TransportTimings {
    int64_t pollIntervalNs = 1'000'000'000; // a backend polls at least this often
    int64_t stallAfterUs = 3'000'000;       // a command in flight this long is reported stalled
};

// Test seams, read by the next transportOpen: timings, and backends added after the ones the
// flags make (whatever the flags say). Call while the transport is closed.
void transportSetTimings(const TransportTimings& timings);
void transportAddBackend(std::unique_ptr<TransportBackend> backend);
// The bus the USB backend lists and opens through instead of libusb's (a bus of simulated cameras).
void transportSetUsbBus(std::unique_ptr<UsbBus> bus);

} // namespace zq
