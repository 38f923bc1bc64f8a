// PTP profiles: the layers read from TOML files (names of codes, a body's properties and their
// values, traits, sensor size), the match of a layer to a camera, and the effective profile made
// by merging layers. Pure functions over values; a profile is a plain value for any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/string.h"
#include "ptp/ptp_datasets.h"

namespace zq {

enum class PtpDataPhase : uint8_t { None = 0, In = 1, Out = 2 };

struct PtpOperationDef {
    uint16_t code = 0;
    String name;
    std::array<uint8_t, 2> commandParams{};
    std::vector<String> paramNames;
    PtpDataPhase dataPhase = PtpDataPhase::None;
    uint8_t responseParams = 0;
    std::vector<String> responseParamNames;
    bool requiresSession = true;
};

struct PtpPropertyValueDef {
    PtpValue value;
    String label;
    String format;
    String size;
    String storageMode;
    String compression;
    bool preferred = false;
};

struct PtpPropertyDef {
    uint16_t code = 0;
    String name;
    uint16_t dataType = 0;
    bool writable = false;
    std::vector<PtpPropertyValueDef> values;
};

struct PtpEventDef {
    uint16_t code = 0;
    String name;
    std::vector<String> params;
};

struct PtpNameDef {
    uint16_t code = 0;
    String name;
};

// The name tables, in the order a layer lists them after its operations, properties and events.
enum PtpNameTable : uint8_t {
    PTP_NAMES_RESPONSE,
    PTP_NAMES_OBJECT_FORMAT,
    PTP_NAMES_OBJECT_PROPERTY,
    PTP_NAMES_DATA_TYPE,
    PTP_NAMES_FORM_FLAG,
    PTP_NAMES_ASSOCIATION_TYPE,
    PTP_NAMES_STORAGE_TYPE,
    PTP_NAMES_FILESYSTEM_TYPE,
    PTP_NAMES_ACCESS_CAPABILITY,
    PTP_NAMES_PROTECTION_STATUS,
    PTP_NAMES_FUNCTIONAL_MODE,
    PTP_NAME_TABLES
};

// The TOML key of each name table.
extern const std::array<const char*, PTP_NAME_TABLES> ptpNameTableKeys;

struct PtpProfileLayer {
    String name;
    String extends;
    uint32_t vendorExtensionId = 0;
    uint16_t vendorExtensionVersion = 0;
    std::vector<String> models;
    std::vector<String> traits;
    int32_t sensorWidth = 0;
    int32_t sensorHeight = 0;
    std::vector<PtpOperationDef> operation;
    std::vector<PtpPropertyDef> property;
    std::vector<PtpEventDef> event;
    std::array<std::vector<PtpNameDef>, PTP_NAME_TABLES> names;
};

struct PtpProfile {
    std::map<uint16_t, PtpOperationDef> operation;
    std::map<uint16_t, PtpPropertyDef> property;
    std::map<uint16_t, PtpEventDef> event;
    std::array<std::map<uint16_t, String>, PTP_NAME_TABLES> names;
    std::vector<String> traits;
    int32_t sensorWidth = 0;
    int32_t sensorHeight = 0;

    bool hasTrait(std::string_view trait) const;
    const PtpPropertyDef* findProperty(uint16_t code) const;
    String responseName(uint16_t code) const { return name(PTP_NAMES_RESPONSE, code); }
    String objectFormatName(uint16_t code) const { return name(PTP_NAMES_OBJECT_FORMAT, code); }
    String name(PtpNameTable table, uint16_t code) const;
};

// Equal texts of one load share one string.
class PtpStringPool {
public:
    String intern(std::string_view text);

private:
    std::unordered_map<std::string_view, String> m_texts;
};

// None when the text is not ASCII TOML or an entry is invalid (a missing or non-numeric code, an
// unknown dataPhase). Texts past ASCII are written as \u escapes.
std::optional<PtpProfileLayer> readPtpProfileLayer(std::string_view text, PtpStringPool& pool);

// "*" stands for any run of bytes; every other byte for itself.
bool matchPtpModelPattern(std::string_view model, std::string_view pattern);
// The score of a layer for the camera, none when it does not apply.
std::optional<uint32_t> scorePtpProfileLayer(const PtpProfileLayer& layer, const PtpDeviceInfo& info);
const PtpProfileLayer* matchPtpProfileLayer(const std::vector<PtpProfileLayer>& vendorLayers,
                                            const PtpDeviceInfo& info);
void mergePtpProfileLayer(PtpProfile& profile, const PtpProfileLayer& layer);
PtpProfile buildPtpProfile(const PtpProfileLayer& standard, const std::vector<PtpProfileLayer>& vendorLayers,
                           const PtpDeviceInfo& info);

// A chain is the matched layer and at most this many layers less one of ancestors.
constexpr size_t PTP_PROFILE_CHAIN_LIMIT = 8;

} // namespace zq
