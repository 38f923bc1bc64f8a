// Builds PTP data phases (strings, arrays, DeviceInfo, ObjectInfo) byte by byte, apart from the
// core's own writer, so tests of the readers do not lean on the code they test. Test-only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ptp/ptp_datasets.h"
#include "support/byte_writer.h"

namespace zqtest {

// A PTP string of the given units: count byte (units + 1), the units, a zero unit.
void putPtpString(ByteWriter& w, std::u16string_view units);
// ASCII text as a PTP string; empty text as the single count byte 0.
void putPtpAscii(ByteWriter& w, std::string_view text);
void putU16Array(ByteWriter& w, const std::vector<uint16_t>& values);
void putU32Array(ByteWriter& w, const std::vector<uint32_t>& values);

Blob u32ArrayPayload(const std::vector<uint32_t>& values);
// The record's fields in wire order; its texts must be ASCII.
Blob deviceInfoPayload(const zq::PtpDeviceInfo& info);
Blob objectInfoPayload(const zq::PtpObjectInfo& info);

} // namespace zqtest
