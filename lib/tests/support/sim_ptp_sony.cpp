// The simulated Sony body and camera module: their vendor operations over a state of their own.
// Handlers run under the body's lock and take the state's; tests take the state's alone.
#include "support/sim_ptp_sony.h"

#include <algorithm>

#include "support/camera_files.h"
#include "support/jpeg_builder.h"
#include "support/ptp_payloads.h"

namespace zqtest {

namespace sc = sonycode;

namespace {

// Builds a result with only a response code and no data phase, for refusals and plain OK answers.
SimResult reply(uint16_t code)
{
    SimResult r;
    r.code = code;
    return r;
}

// Marks the data phase as sent even for an empty blob, so the host still sees a data phase with
// dataBytes 0; the sink is called only when there are bytes.
SimResult sendBlob(const Blob& data, const SimPtpCamera::DataSink& sink)
{
    if (!data.empty())
        sink(data);
    SimResult r;
    r.dataSent = true;
    r.dataBytes = data.size();
    return r;
}

// A parameter the host did not send reads as 0, so an SdioConnect with no parameters is phase 0
// and gets ParameterNotSupported.
uint32_t param(const SimCommand& c, size_t i)
{
    return i < c.params.size() ? c.params[i] : 0;
}

// Byte width of a PTP data type code: 1 and 2 are the 8-bit integers, 3 and 4 the 16-bit, 5 and 6
// the 32-bit; every other code, 64-bit included, is treated as 8 bytes.
unsigned widthOf(uint16_t dataType)
{
    switch (dataType) {
    case 0x0001:
    case 0x0002:
        return 1;
    case 0x0003:
    case 0x0004:
        return 2;
    case 0x0005:
    case 0x0006:
        return 4;
    default:
        return 8;
    }
}

// A little-endian number of `width` bytes from the host's data phase; none when it is shorter.
std::optional<uint64_t> readNumber(const std::optional<Blob>& data, unsigned width)
{
    if (!data || data->size() < width)
        return std::nullopt;
    // Only the first `width` bytes are read, and any extra bytes are ignored; for example, bytes
    // 02 01 with width 2 give 0x0102.
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v |= uint64_t((*data)[i]) << (8 * i);
    return v;
}

// The seconds come from the shot count modulo 60 and are padded to two digits, so shot 7 gives
// 12:00:07 and shot 65 gives 12:00:05.
Blob shotJpeg(int shot)
{
    ExifSpec exif;
    exif.make = "SONY";
    exif.model = "ILCE-7M4";
    exif.dateTimeOriginal = "2026:01:01 12:00:" + std::string(shot % 60 < 10 ? "0" : "") + std::to_string(shot % 60);
    return buildCameraJpeg(exif, encodeJpeg(64, 48));
}

// Same timestamp rule as shotJpeg, with a 32x24 JPEG in IFD0 and 512 raw bytes.
Blob shotRaw(int shot)
{
    RawSpec raw;
    raw.exif.make = "SONY";
    raw.exif.model = "ILCE-7M4";
    raw.exif.dateTimeOriginal =
        "2026:01:01 12:00:" + std::string(shot % 60 < 10 ? "0" : "") + std::to_string(shot % 60);
    raw.ifd0Jpeg = encodeJpeg(32, 24);
    raw.rawBytes = 512;
    return buildTiffRaw(raw);
}

} // namespace

// Each listed property offers exactly its full value list, so any listed value can be set.
// ObjectInMemory is read-only and has no lists, because propRecord computes its value from the
// memory queue.
SimSonyState::SimSonyState(SimSonyLayout layout) : m_layout(layout)
{
    setProp({sc::Destination,
             0x0004,
             true,
             sc::DestCard,
             {sc::DestHost, sc::DestCard, sc::DestBoth},
             {sc::DestHost, sc::DestCard, sc::DestBoth}});
    setProp({sc::FileType,
             0x0002,
             true,
             sc::TypeRawJpeg,
             {sc::TypeRaw, sc::TypeRawJpeg, sc::TypeJpeg, sc::TypeRawHeif, sc::TypeHeif},
             {sc::TypeRaw, sc::TypeRawJpeg, sc::TypeJpeg, sc::TypeRawHeif, sc::TypeHeif}});
    setProp({sc::ImageSize,
             0x0002,
             true,
             sc::SizeLarge,
             {sc::SizeLarge, sc::SizeMedium, sc::SizeSmall},
             {sc::SizeLarge, sc::SizeMedium, sc::SizeSmall}});
    setProp({sc::Compression,
             0x0002,
             true,
             sc::CompJpeg,
             {sc::CompJpeg, sc::CompHeif422, sc::CompHeif420},
             {sc::CompJpeg, sc::CompHeif422, sc::CompHeif420}});
    setProp({sc::ObjectInMemory, 0x0004, false, 0, {}, {}});
}

// Entry point for tests, which takes the lock. control calls shootLocked directly because it
// already holds the mutex and std::mutex cannot be locked twice.
void SimSonyState::shoot()
{
    std::lock_guard lock(m_mutex);
    shootLocked();
}

void SimSonyState::shootLocked()
{
    // The number is 10000 plus the count with its first digit dropped, so shot 3 gives "0003" and
    // stem DSC00003; shot 12345 gives "2345".
    ++m_shots;
    // With no FileType property, a shot makes a JPEG only.
    const uint64_t type = m_props.count(sc::FileType) ? m_props[sc::FileType].current : sc::TypeJpeg;
    const std::u16string number = [&] {
        std::string n = std::to_string(10000 + m_shots).substr(1);
        return std::u16string(n.begin(), n.end());
    }();
    // A name set by nameNextShot is used for this one shot and then cleared.
    const std::u16string stem = m_nextStem ? *m_nextStem : u"DSC0" + number;
    m_nextStem.reset();
    // TypeRaw leaves only an ARW, the RAW+processed types leave the ARW and then a JPG or HIF, and
    // JPEG or HEIF alone leave one file. Both processed kinds get content from shotJpeg.
    const bool raw = type == sc::TypeRaw || type == sc::TypeRawJpeg || type == sc::TypeRawHeif;
    const bool heif = type == sc::TypeRawHeif || type == sc::TypeHeif;
    const bool processed = type != sc::TypeRaw;
    // A RAW+processed shot leaves the RAW in memory first.
    if (raw)
        m_memory.push_back({sc::FmtArw, stem + u".ARW", shotRaw(m_shots), m_overclaim});
    if (processed)
        m_memory.push_back(
            {heif ? sc::FmtHeif : sc::FmtJpeg, stem + (heif ? u".HIF" : u".JPG"), shotJpeg(m_shots), m_overclaim});
    // The overclaim covers every file of this shot and is then reset, so later shots report their
    // true size.
    m_overclaim = 0;
}

// Writes to this property are still answered OK and recorded in writes(), but its current value
// stays as it is.
void SimSonyState::neverHolds(uint16_t code)
{
    std::lock_guard lock(m_mutex);
    m_sticky.insert(code);
}

// In the full listing, the record at this index is cut to half its length and the records after it
// are dropped.
void SimSonyState::truncateAllPropsAt(size_t index)
{
    std::lock_guard lock(m_mutex);
    m_truncateAt = index;
}

void SimSonyState::refuseExtDeviceInfo()
{
    std::lock_guard lock(m_mutex);
    m_refuseExtInfo = true;
}

void SimSonyState::answerExtDeviceInfoWith(std::optional<Blob> payload)
{
    std::lock_guard lock(m_mutex);
    m_extInfoAnswer = std::move(payload);
}

// A refused phase is still recorded in umcPhases before AccessDenied is returned.
void SimSonyState::refuseUmcPhase(uint32_t phase)
{
    std::lock_guard lock(m_mutex);
    m_refusedUmcPhase = phase;
}

void SimSonyState::setProp(SimSonyProp prop)
{
    std::lock_guard lock(m_mutex);
    m_props[prop.code] = std::move(prop);
}

void SimSonyState::removeProp(uint16_t code)
{
    std::lock_guard lock(m_mutex);
    m_props.erase(code);
}

void SimSonyState::overclaimNextShot(uint32_t extraBytes)
{
    std::lock_guard lock(m_mutex);
    m_overclaim = extraBytes;
}

void SimSonyState::nameNextShot(std::u16string stem)
{
    std::lock_guard lock(m_mutex);
    m_nextStem = std::move(stem);
}

int SimSonyState::sdioPhase() const
{
    std::lock_guard lock(m_mutex);
    return m_sdioPhase;
}

std::vector<uint32_t> SimSonyState::umcPhases() const
{
    std::lock_guard lock(m_mutex);
    return m_umcPhases;
}

bool SimSonyState::umcFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_umcFinished;
}

size_t SimSonyState::objectsInMemory() const
{
    std::lock_guard lock(m_mutex);
    return m_memory.size();
}

int SimSonyState::presses() const
{
    std::lock_guard lock(m_mutex);
    return m_presses;
}

int SimSonyState::releases() const
{
    std::lock_guard lock(m_mutex);
    return m_releases;
}

std::vector<SimSonyWrite> SimSonyState::writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

std::optional<uint64_t> SimSonyState::value(uint16_t code) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_props.find(code);
    return it == m_props.end() ? std::nullopt : std::optional<uint64_t>(it->second.current);
}

// Record layout: code, type, a settable byte, a 1 byte, then the current value twice, then the
// form byte. The form is 0 with nothing after it, or 2 with a counted list of all values. The
// TwoLists layout adds a counted offered list. Callers hold m_mutex, because ObjectInMemory reads
// the queue: two shots waiting give 0x8002 and an empty queue gives 0.
Blob SimSonyState::propRecord(const SimSonyProp& p) const
{
    ByteWriter w(zq::Endian::Little);
    const unsigned width = widthOf(p.dataType);
    uint64_t current = p.current;
    if (p.code == sc::ObjectInMemory)
        current = m_memory.empty() ? 0 : 0x8000 + m_memory.size();
    w.u16(p.code).u16(p.dataType).u8(p.settable ? 1 : 0).u8(1);
    w.un(current, width).un(current, width);
    if (p.allValues.empty()) {
        w.u8(0);
        return w.take();
    }
    w.u8(2).u16(static_cast<uint32_t>(p.allValues.size()));
    for (uint64_t v : p.allValues)
        w.un(v, width);
    if (m_layout == SimSonyLayout::OneList)
        return w.take();
    w.u16(static_cast<uint32_t>(p.offered.size()));
    for (uint64_t v : p.offered)
        w.un(v, width);
    return w.take();
}

// Phases must run 1, 2, 3 in order, and 1 may restart at any time. For example, 1 then 3 is
// denied, and 2 sent twice is denied the second time. Each accepted phase answers 8 zero bytes.
SimResult SimSonyState::sdioConnect(const SimCommand& c, const SimPtpCamera::DataSink& sink)
{
    std::lock_guard lock(m_mutex);
    const uint32_t phase = param(c, 0);
    if (phase < 1 || phase > 3)
        return reply(ptpcode::ParameterNotSupported);
    // Phase 1 starts over; each later phase follows the one before it.
    if (phase != 1 && m_sdioPhase != static_cast<int>(phase) - 1)
        return reply(ptpcode::AccessDenied);
    m_sdioPhase = static_cast<int>(phase);
    return sendBlob(Blob(8, 0), sink);
}

SimResult SimSonyState::extDeviceInfo(const SimCommand&, const SimPtpCamera::DataSink& sink)
{
    std::lock_guard lock(m_mutex);
    if (m_refuseExtInfo)
        return reply(ptpcode::GeneralError);
    if (m_sdioPhase < 2)
        return reply(ptpcode::AccessDenied);
    // An engaged answer that holds no blob replies OK with no data phase; a blob is sent as it
    // stands instead of the built listing.
    if (m_extInfoAnswer)
        return *m_extInfoAnswer ? sendBlob(**m_extInfoAnswer, sink) : reply(ptpcode::OK);
    ByteWriter w(zq::Endian::Little);
    // The built listing is the version 300, the codes of every property in map order, then the two
    // controls ShutterHalf and Shutter.
    w.u16(300);
    std::vector<uint16_t> props;
    for (const auto& [code, p] : m_props)
        props.push_back(code);
    putU16Array(w, props);
    putU16Array(w, {sc::ShutterHalf, sc::Shutter});
    return sendBlob(w.take(), sink);
}

// The code is looked up after narrowing to 16 bits, so 0x1D20A would find 0xD20A. The check for
// values over 0xFFFF turns that case into DevicePropNotSupported.
SimResult SimSonyState::propInfo(const SimCommand& c, const SimPtpCamera::DataSink& sink)
{
    std::lock_guard lock(m_mutex);
    if (!ready())
        return reply(ptpcode::AccessDenied);
    auto it = m_props.find(static_cast<uint16_t>(param(c, 0)));
    if (it == m_props.end() || param(c, 0) > 0xFFFF)
        return reply(ptpcode::DevicePropNotSupported);
    return sendBlob(propRecord(it->second), sink);
}

SimResult SimSonyState::allPropInfo(const SimCommand&, const SimPtpCamera::DataSink& sink)
{
    std::lock_guard lock(m_mutex);
    if (!ready())
        return reply(ptpcode::AccessDenied);
    ByteWriter w(zq::Endian::Little);
    // The count is always the full map size, even when truncation sends fewer records. For
    // example, with five properties and truncation at 1, the count is 5, record 0 is whole and
    // record 1 is half.
    w.u64(m_props.size());
    size_t index = 0;
    for (const auto& [code, p] : m_props) {
        Blob record = propRecord(p);
        if (m_truncateAt && index == *m_truncateAt) {
            record.resize(record.size() / 2);
            w.bytes(record);
            break;
        }
        w.bytes(record);
        ++index;
    }
    return sendBlob(w.take(), sink);
}

// The checks run in order: readiness, known code, settable, data long enough for the type's width,
// then membership in the offered list. An empty offered list accepts any value.
SimResult SimSonyState::setPropValue(const SimCommand& c)
{
    std::lock_guard lock(m_mutex);
    if (!ready())
        return reply(ptpcode::AccessDenied);
    auto it = m_props.find(static_cast<uint16_t>(param(c, 0)));
    if (it == m_props.end() || param(c, 0) > 0xFFFF)
        return reply(ptpcode::DevicePropNotSupported);
    SimSonyProp& p = it->second;
    if (!p.settable)
        return reply(ptpcode::AccessDenied);
    const std::optional<uint64_t> v = readNumber(c.dataOut, widthOf(p.dataType));
    if (!v)
        return reply(ptpcode::InvalidDevicePropFormat);
    if (!p.offered.empty() && std::find(p.offered.begin(), p.offered.end(), *v) == p.offered.end())
        return reply(ptpcode::InvalidDevicePropValue);
    // Each accepted write is recorded before the sticky check, so writes() also lists writes that
    // changed nothing.
    m_writes.push_back({p.code, *v});
    if (!m_sticky.count(p.code))
        p.current = *v;
    return reply(ptpcode::OK);
}

// Shutter with value 2 counts a press and takes a shot, and value 1 counts a release. ShutterHalf
// accepts 1 or 2 and changes no state.
SimResult SimSonyState::control(const SimCommand& c)
{
    std::lock_guard lock(m_mutex);
    if (!ready())
        return reply(ptpcode::AccessDenied);
    // Controls take a 16-bit value and nothing else.
    const std::optional<uint64_t> v = readNumber(c.dataOut, 2);
    // If v is set, dataOut is present, so the size check can dereference it; 3 bytes are refused
    // even though the first 2 would read.
    if (!v || c.dataOut->size() != 2)
        return reply(ptpcode::InvalidDevicePropFormat);
    switch (param(c, 0)) {
    case sc::Shutter:
        if (*v == 2) {
            ++m_presses;
            shootLocked();
        } else if (*v == 1) {
            ++m_releases;
        } else {
            return reply(ptpcode::InvalidDevicePropValue);
        }
        return reply(ptpcode::OK);
    case sc::ShutterHalf:
        return reply(*v == 1 || *v == 2 ? ptpcode::OK : ptpcode::InvalidDevicePropValue);
    default:
        return reply(ptpcode::DevicePropNotSupported);
    }
}

// Describes the front of the queue, which is the ARW for a RAW+processed shot. The reported size
// adds the overclaim, so it can exceed what GetObject then sends.
SimResult SimSonyState::objectInfo(const SimCommand& c, const SimPtpCamera::DataSink& sink)
{
    std::lock_guard lock(m_mutex);
    // In PC remote mode only the shot in memory is reachable.
    if (param(c, 0) != sc::InMemoryHandle || m_memory.empty())
        return reply(ptpcode::InvalidObjectHandle);
    const Shot& shot = m_memory.front();
    zq::PtpObjectInfo info;
    info.storageId = 0;
    info.objectFormat = shot.format;
    info.objectCompressedSize = static_cast<uint32_t>(shot.bytes.size()) + shot.claimedExtra;
    info.imagePixWidth = shot.format == sc::FmtArw ? 0 : 64;
    info.imagePixHeight = shot.format == sc::FmtArw ? 0 : 48;
    // Each UTF-16 unit is narrowed to a char, which keeps ASCII stems unchanged.
    info.filename = zq::String(std::string(shot.filename.begin(), shot.filename.end()));
    info.captureDate = zq::String("20260101T120000");
    return sendBlob(objectInfoPayload(info), sink);
}

SimResult SimSonyState::object(const SimCommand& c, const SimPtpCamera::DataSink& sink)
{
    std::lock_guard lock(m_mutex);
    if (param(c, 0) != sc::InMemoryHandle || m_memory.empty())
        return reply(ptpcode::InvalidObjectHandle);
    // Copied before the pop because the front element is destroyed by pop_front. The next
    // GetObjectInfo then describes the following file, and ObjectInMemory drops by one.
    const Blob bytes = m_memory.front().bytes;
    // Sent whole, the shot leaves the body's memory.
    m_memory.pop_front();
    return sendBlob(bytes, sink);
}

SimResult SimSonyState::umcPhase(const SimCommand& c, const SimPtpCamera::DataSink& sink)
{
    std::lock_guard lock(m_mutex);
    const uint32_t phase = param(c, 0);
    // Both the second and third parameters must be 0xDA01. The phase number itself is not checked
    // for order, only recorded.
    if (param(c, 1) != 0xDA01 || param(c, 2) != 0xDA01)
        return reply(ptpcode::ParameterNotSupported);
    m_umcPhases.push_back(phase);
    if (phase == m_refusedUmcPhase)
        return reply(ptpcode::AccessDenied);
    return sendBlob(Blob(4, 0), sink);
}

SimResult SimSonyState::umcFinish(const SimCommand& c, const SimPtpCamera::DataSink& sink)
{
    std::lock_guard lock(m_mutex);
    // Needs at least three recorded phase calls, whether refused, repeated or out of order, and a
    // first parameter of 200.
    if (m_umcPhases.size() < 3 || param(c, 0) != 200)
        return reply(ptpcode::AccessDenied);
    m_umcFinished = true;
    return sendBlob(Blob(4, 0), sink);
}

namespace {

// Identity shared by the body and the module. 0x054C is Sony's USB vendor ID.
SimPersonality sonyIdentity(std::string name, std::u16string model, std::u16string serial)
{
    SimPersonality p;
    p.name = std::move(name);
    p.usbVendorId = 0x054C;
    // Sony's number in the PTP vendor extension registry.
    p.vendorExtensionId = 0x00000011;
    p.vendorExtensionVersion = 100;
    p.vendorExtensionDesc = u"Sony PTP Extensions";
    p.manufacturer = u"Sony Corporation";
    p.model = std::move(model);
    p.serialNumber = std::move(serial);
    return p;
}

} // namespace

// Each handler holds a shared_ptr to the state, so the state lives as long as the personality. Set
// and Control ignore the sink because they answer with no data phase.
SimPersonality sonyBody(std::shared_ptr<SimSonyState> state, std::u16string model)
{
    SimPersonality p = sonyIdentity("sony", std::move(model), u"SONY00012345");
    auto& ops = p.extraOperations;
    ops[sc::SdioConnect] = [state](const SimCommand& c, const auto& sink) { return state->sdioConnect(c, sink); };
    ops[sc::GetExtDeviceInfo] = [state](const SimCommand& c, const auto& sink) {
        return state->extDeviceInfo(c, sink);
    };
    ops[sc::GetExtDevicePropInfo] = [state](const SimCommand& c, const auto& sink) { return state->propInfo(c, sink); };
    ops[sc::SetExtDevicePropValue] = [state](const SimCommand& c, const auto&) { return state->setPropValue(c); };
    ops[sc::ControlDevice] = [state](const SimCommand& c, const auto&) { return state->control(c); };
    ops[sc::GetAllExtDevicePropInfo] = [state](const SimCommand& c, const auto& sink) {
        return state->allPropInfo(c, sink);
    };
    ops[ptpcode::GetObjectInfo] = [state](const SimCommand& c, const auto& sink) { return state->objectInfo(c, sink); };
    ops[ptpcode::GetObject] = [state](const SimCommand& c, const auto& sink) { return state->object(c, sink); };
    return p;
}

// Registers only the two UMC operations, so the module's state serves just the phase and finish
// handlers.
SimPersonality umcModule(std::shared_ptr<SimSonyState> state, std::u16string model)
{
    SimPersonality p = sonyIdentity("umc", std::move(model), u"UMC00000042");
    p.extraOperations[sc::UmcConnectPhase] = [state](const SimCommand& c, const auto& sink) {
        return state->umcPhase(c, sink);
    };
    p.extraOperations[sc::UmcConnectFinish] = [state](const SimCommand& c, const auto& sink) {
        return state->umcFinish(c, sink);
    };
    return p;
}

} // namespace zqtest
