// The datasets of Sigma bodies in Camera Control mode: checksummed blocks, IFD tag lists, status
// records, DataGroups, picture chunks and the picture-file listing, with their readers and writers.
// Pure functions over bytes; no state, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/string.h"
#include "ptp/ptp_buffer.h"

namespace zq {

// Bytes of each field of a DataGroup, field 0 first.
using SigmaGroupWidths = std::array<uint8_t, 16>;

constexpr size_t SIGMA_DATA_GROUPS = 5;
// One row per DataGroup 1 to 5, shared by the reader, the writer and the operations.
extern const std::array<SigmaGroupWidths, SIGMA_DATA_GROUPS> SIGMA_GROUP_WIDTHS;

struct SigmaIfdEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> value;
    bool operator==(const SigmaIfdEntry&) const = default;
};

struct SigmaIfd {
    std::vector<SigmaIfdEntry> entries;
};

struct SigmaConfigApi {
    String model;
    String serialNumber;
    String firmwareVersion;
    float communicationVersion = 0;
};

struct SigmaCamStatus2 {
    uint16_t cameraStatus = 0;
    std::vector<uint16_t> changedOperations;
    std::vector<uint16_t> changedImageIds;
};

struct SigmaCaptStatus {
    uint8_t imageId = 0;
    uint8_t head = 0;
    uint8_t tail = 0;
    uint16_t status = 0;
    uint8_t destination = 0;
};

struct SigmaDataGroup {
    uint16_t fieldsPresent = 0;
    std::array<uint64_t, 16> fields{};

    bool has(unsigned field) const { return field < 16 && (fieldsPresent >> field & 1) != 0; }
    std::optional<uint64_t> field(unsigned i) const
    {
        return has(i) ? std::optional<uint64_t>(fields[i]) : std::nullopt;
    }
    void set(unsigned i, uint64_t value)
    {
        fields[i] = value;
        fieldsPresent = static_cast<uint16_t>(fieldsPresent | 1u << i);
    }
};

struct SigmaPictureChunk {
    std::span<const uint8_t> data;
    bool more = false;
};

// Texts are empty when the listing gives none (or an unreadable one).
struct SigmaPictFileRecord {
    uint32_t address = 0;
    uint32_t size = 0;
    String path;
    String name;
    String extension;
    uint16_t width = 0;
    uint16_t height = 0;
};

uint8_t sigmaChecksum(std::span<const uint8_t> bytes);
// Bytes per element of a TIFF field type; 0 for an unknown type.
uint32_t sigmaIfdTypeSize(uint16_t type);

const SigmaIfdEntry* sigmaFindIfdEntry(const SigmaIfd& ifd, uint16_t tag);
std::vector<int64_t> sigmaIfdEntryValues(const SigmaIfdEntry& entry);
String sigmaIfdEntryString(const SigmaIfdEntry& entry);
// The longest text a listing names a file or a path with (a FAT or exFAT name's limit).
constexpr uint64_t SIGMA_MAX_TEXT = 255;
// Bytes 32 to 126 up to a NUL from `offset`; empty when any of that does not hold, or when the
// text is longer than SIGMA_MAX_TEXT.
String sigmaReadPrintableString(std::span<const uint8_t> span, uint64_t offset);

// Readers: the data phase after its container header in, nothing (and one WARNING) when malformed.
std::optional<std::span<const uint8_t>> sigmaReadBlock(std::span<const uint8_t> span, std::string_view name);
std::optional<SigmaIfd> sigmaReadIfdBlock(std::span<const uint8_t> span);
std::optional<SigmaIfd> sigmaReadIfdRegion(std::span<const uint8_t> span, uint64_t length);
std::optional<SigmaConfigApi> sigmaReadConfigApi(std::span<const uint8_t> span);
std::optional<SigmaCamStatus2> sigmaReadCamStatus2(std::span<const uint8_t> span);
std::optional<SigmaCaptStatus> sigmaReadCaptStatus(std::span<const uint8_t> span);
std::optional<SigmaDataGroup> sigmaReadDataGroup(std::span<const uint8_t> span, const SigmaGroupWidths& widths);
std::optional<SigmaPictureChunk> sigmaReadPictureChunk(std::span<const uint8_t> span);
std::optional<std::vector<SigmaPictFileRecord>> sigmaReadPictFileInfo2(std::span<const uint8_t> span);

// Writers: append to a cleared buffer; false when nothing usable was written.
bool sigmaWriteBlock(PtpBuffer& out, std::span<const uint8_t> payload);
bool sigmaWriteIfd(PtpBuffer& out, std::span<const SigmaIfdEntry> entries);
void sigmaWriteDataGroup(PtpBuffer& out, const SigmaDataGroup& group, const SigmaGroupWidths& widths);

// The copies the driver keeps: a read replaces only what it names.
void sigmaMergeDataGroup(SigmaDataGroup& into, const SigmaDataGroup& read);

} // namespace zq
