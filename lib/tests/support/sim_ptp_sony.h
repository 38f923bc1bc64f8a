// Simulated Sony bodies in PC remote mode and the Sony camera module, as SimPersonality records
// written from the published vendor codes (the SDIO handshake, the extended property datasets,
// the object-in-memory property and the in-memory object handle), not from our driver. The
// state is shared by the body's handlers (under the body's lock) and the test thread; it has a
// lock of its own, never held while the body's is taken.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/sim_ptp_camera.h"

namespace zqtest {

namespace sonycode {
// Vendor operations.
constexpr uint16_t SdioConnect = 0x9201, GetExtDeviceInfo = 0x9202, GetExtDevicePropInfo = 0x9203,
                   SetExtDevicePropValue = 0x9205, ControlDevice = 0x9207, GetAllExtDevicePropInfo = 0x9209;
constexpr uint16_t UmcConnectPhase = 0x96FE, UmcConnectFinish = 0x96FD;
// Properties and controls.
constexpr uint16_t ImageSize = 0xD203, ObjectInMemory = 0xD215, Destination = 0xD222, FileType = 0xD253,
                   Compression = 0xD287, ShutterHalf = 0xD2C1, Shutter = 0xD2C2;
// The handle of the shot waiting in the body's memory.
constexpr uint32_t InMemoryHandle = 0xFFFFC001;
// Object formats: ARW is the vendor's raw; HEIF as the body gives it.
constexpr uint16_t FmtArw = 0xB101, FmtJpeg = 0x3801, FmtHeif = 0xB110;
// Wire values of the body (the Sony profile's codes).
constexpr uint64_t DestHost = 0x01, DestCard = 0x10, DestBoth = 0x11;
// File types 1 to 3 as libgphoto2's config.c (sony_300_compression) gives them; the HEIF types have no
// public table and are this body's own.
constexpr uint64_t TypeRaw = 1, TypeRawJpeg = 2, TypeJpeg = 3, TypeRawHeif = 4, TypeHeif = 5;
constexpr uint64_t SizeLarge = 1, SizeMedium = 2, SizeSmall = 3;
constexpr uint64_t CompJpeg = 1, CompHeif422 = 2, CompHeif420 = 3;
} // namespace sonycode

// One extended property: its DataType, the get/set byte, the current value and its two
// enumeration lists (every value, then those offered now); no lists means no form.
struct SimSonyProp {
    uint16_t code = 0;
    uint16_t dataType = 0x0002;
    bool settable = true;
    uint64_t current = 0;
    std::vector<uint64_t> allValues;
    std::vector<uint64_t> offered;
};

// How the body writes an enumeration: bodies before 2024 send the list of every value alone, newer
// ones follow it with the list of those offered now.
enum class SimSonyLayout { OneList, TwoLists };

struct SimSonyWrite {
    uint16_t code = 0;
    uint64_t value = 0;
};

class SimSonyState {
public:
    explicit SimSonyState(SimSonyLayout layout = SimSonyLayout::TwoLists);

    // The body's own shutter button: one shot into memory by the current file type.
    void shoot();
    // A property whose writes answer OK but never change what it reads back.
    void neverHolds(uint16_t code);
    // The all-properties dataset ends part-way through its record `index` (counted from 0).
    void truncateAllPropsAt(size_t index);
    // 0x9202 answers GeneralError.
    void refuseExtDeviceInfo();
    // 0x9202 answers OK with these bytes, or with no data phase at all for none.
    void answerExtDeviceInfoWith(std::optional<Blob> payload);
    // The Umc module's handshake refuses this phase.
    void refuseUmcPhase(uint32_t phase);
    void setProp(SimSonyProp prop);
    void removeProp(uint16_t code);
    // The next shot's files claim this many bytes more than they send.
    void overclaimNextShot(uint32_t extraBytes);
    // Names of the next shot's files (without extension); default DSC0nnnn.
    void nameNextShot(std::u16string stem);

    int sdioPhase() const;
    std::vector<uint32_t> umcPhases() const;
    bool umcFinished() const;
    size_t objectsInMemory() const;
    int presses() const;
    int releases() const;
    std::vector<SimSonyWrite> writes() const;
    std::optional<uint64_t> value(uint16_t code) const;

    // Handlers (called with the body's lock held).
    SimResult sdioConnect(const SimCommand& c, const SimPtpCamera::DataSink& sink);
    SimResult extDeviceInfo(const SimCommand& c, const SimPtpCamera::DataSink& sink);
    SimResult propInfo(const SimCommand& c, const SimPtpCamera::DataSink& sink);
    SimResult allPropInfo(const SimCommand& c, const SimPtpCamera::DataSink& sink);
    SimResult setPropValue(const SimCommand& c);
    SimResult control(const SimCommand& c);
    SimResult objectInfo(const SimCommand& c, const SimPtpCamera::DataSink& sink);
    SimResult object(const SimCommand& c, const SimPtpCamera::DataSink& sink);
    SimResult umcPhase(const SimCommand& c, const SimPtpCamera::DataSink& sink);
    SimResult umcFinish(const SimCommand& c, const SimPtpCamera::DataSink& sink);

private:
    struct Shot {
        uint16_t format = 0;
        std::u16string filename;
        Blob bytes;
        uint32_t claimedExtra = 0;
    };

    void shootLocked();
    Blob propRecord(const SimSonyProp& p) const;
    bool ready() const { return m_sdioPhase >= 3; }

    mutable std::mutex m_mutex;
    SimSonyLayout m_layout;
    std::map<uint16_t, SimSonyProp> m_props;
    std::set<uint16_t> m_sticky;
    std::deque<Shot> m_memory;
    std::vector<SimSonyWrite> m_writes;
    std::optional<size_t> m_truncateAt;
    std::optional<std::optional<Blob>> m_extInfoAnswer;
    std::optional<std::u16string> m_nextStem;
    std::vector<uint32_t> m_umcPhases;
    uint32_t m_refusedUmcPhase = 0;
    uint32_t m_overclaim = 0;
    int m_sdioPhase = 0;
    int m_presses = 0;
    int m_releases = 0;
    int m_shots = 0;
    bool m_refuseExtInfo = false;
    bool m_umcFinished = false;
};

// A Sony body (model ILCE-7M4 unless given) whose handlers serve `state`.
SimPersonality sonyBody(std::shared_ptr<SimSonyState> state, std::u16string model = u"ILCE-7M4");
// The camera module: Sony's vendor number, a model naming the Umc line, its own handshake only.
SimPersonality umcModule(std::shared_ptr<SimSonyState> state, std::u16string model = u"UMC-R10C");

} // namespace zqtest
