// The simulated PTP body: ISO 15740 session rules, datasets, object tree, capture, properties and
// faults. Every entry point takes m_mutex; the data sink is called with it held.
#include "support/sim_ptp_camera.h"

#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"
#include "support/jpeg_builder.h"
#include "support/ptp_payloads.h"

namespace zqtest {

namespace {

// Bytes handed to the sink at once; large enough that a 50 MB object goes in few calls.
constexpr uint64_t CHUNK = 1u << 20;
// An object larger than 4 GiB - 1 reports 0xFFFFFFFF as its ObjectCompressedSize.
constexpr uint64_t SIZE_UNKNOWN = 0xFFFFFFFFu;
// Marker value for atByte meaning "stop after half the phase". When sendContent sees it, it sends
// length / 2 bytes. transact sets it on the transaction during which the body unplugs.
constexpr uint64_t CUT_AT_HALF = ~uint64_t(0);

// Content without held bytes is this pattern of the byte's index. Both sendContent and contentOf
// produce it, so a host's copy can be checked against contentOf byte for byte. A partial read from
// any offset gets the same bytes, because the pattern depends only on the index.
uint8_t patternByte(uint64_t i)
{
    return static_cast<uint8_t>((i ^ (i >> 8) ^ (i >> 16) ^ 0x5A) & 0xFF);
}

// Empty text is written as the single length byte 0. Longer text is cut to its first 254 UTF-16
// units before putPtpString writes it.
void putText(ByteWriter& w, const std::u16string& text)
{
    if (text.empty()) {
        w.u8(0);
        return;
    }
    putPtpString(w, std::u16string_view(text).substr(0, 254));
}

// Bytes of one element of an integer DataType, or of the element of an array type; 0 otherwise.
unsigned elementWidth(uint16_t dataType)
{
    if (dataType == 0xFFFF)
        return 0;
    // Masking with 0xBFFF clears the array bit 0x4000 that isArrayType tests, so an array type
    // answers with its element's width. For example, 0x4004 and 0x0004 both give 2.
    switch (dataType & 0xBFFF) {
    case 0x0001:
    case 0x0002:
        return 1;
    case 0x0003:
    case 0x0004:
        return 2;
    case 0x0005:
    case 0x0006:
        return 4;
    case 0x0007:
    case 0x0008:
        return 8;
    case 0x0009:
    case 0x000A:
        // A sixteen-byte element is held as two numbers, read and written as two u64 halves in the
        // same order by decodeValue and putElement.
        return 16;
    default:
        return 0;
    }
}

bool isArrayType(uint16_t dataType)
{
    // The string type 0xFFFF has the 0x4000 bit set, so it is excluded explicitly.
    return dataType != 0xFFFF && (dataType & 0x4000) != 0;
}
bool isSignedType(uint16_t dataType)
{
    // In each pair of codes that share a width, the one with the low bit set is signed. Array
    // codes keep that bit too, so an array of a signed type is also signed here.
    return dataType != 0xFFFF && (dataType & 0x0001) != 0;
}

// Sign-extends a value read at `width` bytes of a signed type, so ranges compare as numbers.
int64_t asSigned(uint64_t v, unsigned width)
{
    // Eight bytes need no extension, and the shift by bits below would be 64, which is undefined.
    if (width >= 8)
        return static_cast<int64_t>(v);
    const unsigned bits = width * 8;
    const uint64_t sign = uint64_t(1) << (bits - 1);
    v &= (uint64_t(1) << bits) - 1;
    // For width 1 and v = 0xFF: sign = 0x80, (0xFF ^ 0x80) - 0x80 = 0x7F - 0x80, which wraps to
    // -1. For v = 0x7F the result stays 127.
    return static_cast<int64_t>((v ^ sign) - sign);
}

void putElement(ByteWriter& w, const std::vector<uint64_t>& n, size_t& i, unsigned width)
{
    // A sixteen-byte element uses two numbers, so i moves by 2 and the caller's loop stays
    // aligned.
    if (width == 16) {
        w.u64(n[i]).u64(n[i + 1]);
        i += 2;
    } else {
        // Only the low width bytes are kept, so a sign-extended value goes out at its own width:
        // -1, held as all ones, becomes 0xFFFF at width 2. Width 8 uses a full mask because a
        // 64-bit shift would be undefined.
        w.un(n[i] & (width == 8 ? ~uint64_t(0) : (uint64_t(1) << (width * 8)) - 1), width);
        i += 1;
    }
}

// A value of the DataType read from the host's data phase, which must hold it exactly.
std::optional<SimValue> decodeValue(uint16_t dataType, std::span<const uint8_t> bytes)
{
    // The cursor's ok() turns false once a read runs past the end. The loops stop on it, and the
    // final check rejects the value.
    zq::ByteCursor c(zq::ByteReader(bytes, zq::Endian::Little));
    SimValue v;
    if (dataType == 0xFFFF) {
        // A string is a count byte followed by that many UTF-16 units, the last of which must be
        // 0. A count of 0 is the empty text. For example, "AB" arrives as 3, 'A', 'B', 0.
        const uint8_t count = c.u8();
        for (unsigned i = 0; i < count && c.ok(); ++i)
            v.text.push_back(static_cast<char16_t>(c.u16()));
        if (count > 0) {
            if (v.text.empty() || v.text.back() != 0)
                return std::nullopt;
            // The terminator is dropped, so the stored text is what putText would take to write it
            // back.
            v.text.pop_back();
        }
    } else {
        const unsigned width = elementWidth(dataType);
        if (width == 0)
            return std::nullopt;
        uint64_t count = 1;
        if (isArrayType(dataType)) {
            // A count that claims more elements than the bytes left is rejected before the loop.
            // For example, width 2 with 6 bytes left allows at most 3 elements, so a huge count
            // can't drive a long loop or a large allocation.
            count = c.u32();
            if (!c.ok() || count > c.remaining() / width)
                return std::nullopt;
        }
        for (uint64_t i = 0; i < count && c.ok(); ++i) {
            if (width == 16) {
                v.numbers.push_back(c.u64());
                v.numbers.push_back(c.u64());
            } else {
                uint64_t n = c.uN(width);
                if (isSignedType(dataType))
                    n = static_cast<uint64_t>(asSigned(n, width));
                v.numbers.push_back(n);
            }
        }
    }
    // The data must fit exactly. A short read or any trailing byte rejects the whole value, which
    // setPropValue answers with InvalidDevicePropFormat.
    if (!c.ok() || c.remaining() != 0)
        return std::nullopt;
    return v;
}

bool inRange(uint16_t dataType, const SimValue& v, const SimRange& r)
{
    // Only a single-number scalar with single-number bounds is range-checked. Arrays, sixteen-byte
    // values and malformed ranges always pass.
    if (isArrayType(dataType) || v.numbers.size() != 1 || r.minimum.numbers.size() != 1 ||
        r.maximum.numbers.size() != 1)
        return true; // ranges are defined for integer scalars only
    // A missing or zero step admits every value between the bounds.
    const uint64_t step = r.step.numbers.empty() ? 0 : r.step.numbers[0];
    if (isSignedType(dataType)) {
        const int64_t x = static_cast<int64_t>(v.numbers[0]);
        const int64_t lo = static_cast<int64_t>(r.minimum.numbers[0]);
        const int64_t hi = static_cast<int64_t>(r.maximum.numbers[0]);
        // For the range -3000..3000 with step 1000: x = 2000 gives 5000 % 1000 = 0 and passes,
        // while x = 1500 gives 4500 % 1000 = 500 and is refused. The subtraction is done signed,
        // then taken as unsigned for the modulo.
        return x >= lo && x <= hi && (step == 0 || uint64_t(x - lo) % step == 0);
    }
    const uint64_t x = v.numbers[0], lo = r.minimum.numbers[0], hi = r.maximum.numbers[0];
    // Unsigned bounds compare directly. Because x >= lo has already been checked, x - lo cannot
    // wrap.
    return x >= lo && x <= hi && (step == 0 || (x - lo) % step == 0);
}

// How many leading parameters each standard operation gives a meaning to; a non-zero parameter
// past them is ParameterNotSupported.
unsigned usedParams(uint16_t op)
{
    // For example, GetObjectInfo with a non-zero second parameter gets ParameterNotSupported from
    // run. Operations not listed return 0, so any non-zero parameter is refused for them.
    switch (op) {
    case ptpcode::OpenSession:
    case ptpcode::GetStorageInfo:
    case ptpcode::GetObjectInfo:
    case ptpcode::GetObject:
    case ptpcode::GetThumb:
    case ptpcode::GetDevicePropDesc:
    case ptpcode::GetDevicePropValue:
    case ptpcode::SetDevicePropValue:
        return 1;
    case ptpcode::DeleteObject:
    case ptpcode::InitiateCapture:
        return 2;
    case ptpcode::GetNumObjects:
    case ptpcode::GetObjectHandles:
    case ptpcode::GetPartialObject:
        return 3;
    default:
        return 0;
    }
}

const std::vector<uint16_t>& standardOperations()
{
    // This is the base list in the order DeviceInfo reports it. operationsSupported removes the
    // personality's withoutOperations from it and adds its extra operations.
    static const std::vector<uint16_t> ops = {
        ptpcode::GetDeviceInfo,     ptpcode::OpenSession,        ptpcode::CloseSession,
        ptpcode::GetStorageIDs,     ptpcode::GetStorageInfo,     ptpcode::GetNumObjects,
        ptpcode::GetObjectHandles,  ptpcode::GetObjectInfo,      ptpcode::GetObject,
        ptpcode::GetThumb,          ptpcode::DeleteObject,       ptpcode::InitiateCapture,
        ptpcode::GetDevicePropDesc, ptpcode::GetDevicePropValue, ptpcode::SetDevicePropValue,
        ptpcode::GetPartialObject};
    return ops;
}

// A bare response with no data phase. The response code and parameters are all that is set.
SimResult answer(uint16_t code, std::vector<uint32_t> params = {})
{
    SimResult r;
    r.code = code;
    r.params = std::move(params);
    return r;
}

// Each char becomes one UTF-16 unit, which keeps ASCII text unchanged.
std::u16string ascii(std::string_view s)
{
    return std::u16string(s.begin(), s.end());
}

} // namespace

// Held bytes sit behind a shared pointer to const, so copies of a SimObject or SimContent share
// one blob instead of duplicating it. The size is taken from that blob.
SimContent SimContent::held(Blob b)
{
    SimContent c;
    c.bytes = std::make_shared<const Blob>(std::move(b));
    c.size = c.bytes->size();
    return c;
}

// Every other factory starts from make and then fills in its kind's own field.
SimFault SimFault::make(Kind kind, uint16_t op, int times)
{
    SimFault f;
    f.kind = kind;
    f.operation = op;
    f.times = times;
    return f;
}

SimFault SimFault::respond(uint16_t op, uint16_t code, int times)
{
    SimFault f = make(Kind::Respond, op, times);
    f.code = code;
    return f;
}

SimFault SimFault::noResponse(uint16_t op, int times)
{
    return make(Kind::NoResponse, op, times);
}

// The data phase ends after afterBytes bytes, or at its natural end if it is shorter. sendContent
// then reports no response.
SimFault SimFault::cutData(uint16_t op, uint64_t afterBytes, int times)
{
    SimFault f = make(Kind::CutData, op, times);
    f.atByte = afterBytes;
    return f;
}

// atByte counts from the start of this data phase, not from the object's start, so for
// GetPartialObject it is relative to the requested offset.
SimFault SimFault::corruptData(uint16_t op, uint64_t atByte, int times)
{
    SimFault f = make(Kind::CorruptData, op, times);
    f.atByte = atByte;
    return f;
}

// An unplug fault always fires once. transact turns it into the same half-sent data phase and lost
// response as unplugAtTransaction.
SimFault SimFault::unplug(uint16_t op)
{
    return make(Kind::Unplug, op, 1);
}

SimFault SimFault::delay(uint16_t op, int64_t ns, int times)
{
    SimFault f = make(Kind::Delay, op, times);
    f.delayNs = ns;
    return f;
}

std::optional<Blob> simEncodeValue(uint16_t dataType, const SimValue& value)
{
    ByteWriter w(zq::Endian::Little);
    if (dataType == 0xFFFF) {
        putText(w, value.text);
        return w.take();
    }
    const unsigned width = elementWidth(dataType);
    const size_t per = width == 16 ? 2 : 1;
    if (width == 0 || value.numbers.size() % per != 0)
        return std::nullopt;
    if (isArrayType(dataType))
        w.u32(static_cast<uint32_t>(value.numbers.size() / per));
    else if (value.numbers.size() != per)
        return std::nullopt;
    for (size_t i = 0; i < value.numbers.size();)
        putElement(w, value.numbers, i, width);
    return w.take();
}

std::vector<SimProperty> standardProperties()
{
    using V = SimValue;
    // These are the properties every body starts with. A personality property with the same code
    // replaces its entry in the constructor.
    std::vector<SimProperty> p;
    // BatteryLevel: read-only, a range in percent.
    p.push_back({0x5001, 0x0002, false, V::num(100), V::num(80), SimRange{V::num(0), V::num(100), V::num(1)}});
    // ImageSize: a string enumeration.
    p.push_back({0x5003, 0xFFFF, true, V::str(u"6000x4000"), V::str(u"6000x4000"),
                 std::vector<V>{V::str(u"6000x4000"), V::str(u"3008x2000"), V::str(u"1504x1000")}});
    // CompressionSetting: an enumeration of the body's own steps.
    p.push_back({0x5004, 0x0002, true, V::num(2), V::num(2), std::vector<V>{V::num(0), V::num(1), V::num(2)}});
    // WhiteBalance: automatic, daylight, fluorescent, tungsten, flash.
    p.push_back({0x5005, 0x0004, true, V::num(2), V::num(2),
                 std::vector<V>{V::num(2), V::num(4), V::num(5), V::num(6), V::num(7)}});
    // FNumber in hundredths.
    p.push_back({0x5007, 0x0004, true, V::num(400), V::num(400),
                 std::vector<V>{V::num(280), V::num(400), V::num(560), V::num(800)}});
    // FocusMode: manual, automatic.
    p.push_back({0x500A, 0x0004, true, V::num(2), V::num(2), std::vector<V>{V::num(1), V::num(2)}});
    // ExposureTime in tenths of a millisecond.
    p.push_back({0x500D, 0x0006, true, V::num(80), V::num(80),
                 std::vector<V>{V::num(10), V::num(40), V::num(80), V::num(160), V::num(10000)}});
    // ExposureProgramMode: manual, automatic, aperture priority, shutter priority.
    p.push_back(
        {0x500E, 0x0004, true, V::num(2), V::num(2), std::vector<V>{V::num(1), V::num(2), V::num(3), V::num(4)}});
    // ExposureIndex (ISO).
    p.push_back({0x500F, 0x0004, true, V::num(100), V::num(100),
                 std::vector<V>{V::num(100), V::num(200), V::num(400), V::num(800), V::num(1600)}});
    // ExposureBiasCompensation in thousandths of a stop, signed.
    p.push_back({0x5010, 0x0003, true, V::signedNum(0), V::signedNum(0),
                 SimRange{V::signedNum(-3000), V::signedNum(3000), V::num(1000)}});
    // DateTime: a string without a form.
    p.push_back({0x5011, 0xFFFF, true, V::str(u"20260101T000000"), V::str(u"20260101T120000"), std::monostate{}});
    // Artist: a free string.
    p.push_back({0x501E, 0xFFFF, true, V::str(u""), V::str(u""), std::monostate{}});
    // DeviceInfo lists the codes from m_properties, not from this list directly.
    return p;
}

SimPersonality standardBody()
{
    // All identity fields other than these keep their SimPersonality defaults.
    SimPersonality p;
    p.name = "standard";
    p.manufacturer = u"Simulated Optics";
    p.model = u"SIM-1";
    return p;
}

// The identities below are test records: the USB vendor ids are the makers' assigned ids, the
// DeviceInfo texts are typical of their bodies and not checked on a real one.
SimPersonality fujifilmBody()
{
    SimPersonality p;
    p.name = "fujifilm";
    p.usbVendorId = 0x04CB;
    p.vendorExtensionId = 0x0000000E;
    p.vendorExtensionVersion = 100;
    p.vendorExtensionDesc = u"fujifilm.co.jp: 1.0;";
    p.manufacturer = u"FUJIFILM";
    p.model = u"X-T3";
    // The vendor property 0xD310, a UINT32 the body reports read-only: its shutter count.
    p.extraProperties.push_back(
        {0xD310, 0x0006, false, SimValue::num(0), SimValue::num(fujifilmShutterCount), std::monostate{}});
    return p;
}

SimPersonality ricohBody()
{
    SimPersonality p;
    p.name = "ricoh";
    p.usbVendorId = 0x05CA;
    p.vendorExtensionId = 0x00000006;
    p.vendorExtensionVersion = 100;
    p.vendorExtensionDesc = u"microsoft.com: 1.0;";
    p.manufacturer = u"RICOH IMAGING COMPANY, LTD.";
    p.model = u"RICOH GR III";
    return p;
}

// Without a clock, a VirtualClock is created, so Delay faults wait on virtual time.
SimPtpCamera::SimPtpCamera(SimPersonality personality, std::shared_ptr<SimClock> clock)
    : m_personality(std::move(personality)), m_clock(clock ? std::move(clock) : std::make_shared<VirtualClock>())
{
    // Personality properties are copied after the standard ones, so one with the same code
    // overrides the standard entry.
    for (SimProperty& p : standardProperties())
        m_properties[p.code] = p;
    for (const SimProperty& p : m_personality.extraProperties)
        m_properties[p.code] = p;
    SimStorage card;
    // The body starts with one storage. addObject and capture fall back to it while it is first in
    // m_storages.
    card.id = 0x00010001;
    m_storages.push_back(card);
}

void SimPtpCamera::addStorage(SimStorage storage)
{
    std::lock_guard lock(m_mutex);
    // Storages are appended, so the default storage stays first, and objects and captures without
    // a storage keep landing on it.
    m_storages.push_back(std::move(storage));
}

void SimPtpCamera::removeStorage(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_storages, [&](const SimStorage& s) { return s.id == id; });
    // Objects on the removed storage go too. m_nextHandle is untouched, so their handles are not
    // handed out again.
    std::erase_if(m_objects, [&](const auto& kv) { return kv.second.storageId == id; });
}

uint32_t SimPtpCamera::addObject(SimObject object)
{
    std::lock_guard lock(m_mutex);
    // An explicit handle raises m_nextHandle past it, so later automatic handles never collide
    // with it. A lower explicit handle leaves the counter alone.
    if (object.handle == 0)
        object.handle = m_nextHandle++;
    else
        m_nextHandle = std::max(m_nextHandle, object.handle + 1);
    // With no storage at all, the object keeps storageId 0, and objectHandles only lists it for
    // the all-storages id 0xFFFFFFFF.
    if (object.storageId == 0 && !m_storages.empty())
        object.storageId = m_storages.front().id;
    const uint32_t handle = object.handle;
    m_objects[handle] = std::move(object);
    return handle;
}

uint32_t SimPtpCamera::addFolder(uint32_t storageId, uint32_t parent, std::u16string name)
{
    SimObject folder;
    folder.storageId = storageId;
    folder.parent = parent;
    folder.format = ptpcode::FmtAssociation;
    folder.associationType = ptpcode::AssocGenericFolder;
    folder.filename = std::move(name);
    folder.width = folder.height = folder.bitDepth = 0;
    // The association format makes the folder a valid parent for objectHandles. The handle and
    // locking come from addObject.
    return addObject(std::move(folder));
}

void SimPtpCamera::setProperty(SimProperty property)
{
    std::lock_guard lock(m_mutex);
    // The whole property is replaced, form and type included, with no event raised.
    m_properties[property.code] = std::move(property);
}

void SimPtpCamera::turnDial(uint16_t code, SimValue value)
{
    std::lock_guard lock(m_mutex);
    auto it = m_properties.find(code);
    // A code the body lacks is ignored silently.
    if (it == m_properties.end())
        return;
    it->second.current = std::move(value);
    // A dial change is the body's own doing, so unlike setPropValue it queues DevicePropChanged,
    // with transaction id 0xFFFFFFFF since no transaction caused it.
    m_events.push_back(SimEvent{ptpcode::EvDevicePropChanged, 0xFFFFFFFF, {code}});
}

void SimPtpCamera::queueEvent(SimEvent event)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

void SimPtpCamera::setCaptureTemplate(SimObject object)
{
    std::lock_guard lock(m_mutex);
    m_captureTemplate = std::move(object);
}

void SimPtpCamera::setCaptureObjectsPerShot(int count)
{
    std::lock_guard lock(m_mutex);
    // For example, 0 becomes 1 and 40 becomes 16.
    m_objectsPerShot = std::clamp(count, 1, 16);
}

void SimPtpCamera::inject(SimFault fault)
{
    std::lock_guard lock(m_mutex);
    // takeFault scans faults in insertion order, so an earlier matching fault fires first.
    m_faults.push_back(fault);
}

void SimPtpCamera::clearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void SimPtpCamera::setWithoutOperations(std::vector<uint16_t> operations)
{
    std::lock_guard lock(m_mutex);
    // This affects both the operation list in DeviceInfo and which operations run accepts.
    m_personality.withoutOperations = std::move(operations);
}

void SimPtpCamera::unplugAtTransaction(uint64_t n)
{
    std::lock_guard lock(m_mutex);
    // n is compared with the count of transactions made while plugged in; 0 means never. With n =
    // 3, the third such call sends half its data, gets no response, and leaves the body unplugged.
    m_unplugAt = n;
}

void SimPtpCamera::unplug()
{
    std::lock_guard lock(m_mutex);
    // From now on transact never responds and nextEvent returns nothing. Queued events stay in
    // m_events.
    m_unplugged = true;
}

bool SimPtpCamera::deviceReset()
{
    std::lock_guard lock(m_mutex);
    // An unplugged body can't be reset, and the caller sees false.
    if (m_unplugged)
        return false;
    ++m_resets;
    // A reset closes the session, so the next command must be OpenSession with transaction id 0.
    // Objects, properties, events and the log are kept.
    m_sessionId = 0;
    m_expectedTransaction = 0;
    return true;
}

int SimPtpCamera::resets() const
{
    std::lock_guard lock(m_mutex);
    return m_resets;
}

bool SimPtpCamera::unplugged() const
{
    std::lock_guard lock(m_mutex);
    return m_unplugged;
}

bool SimPtpCamera::sessionOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_sessionId != 0;
}

uint32_t SimPtpCamera::sessionId() const
{
    std::lock_guard lock(m_mutex);
    return m_sessionId;
}

std::vector<SimLogEntry> SimPtpCamera::log() const
{
    std::lock_guard lock(m_mutex);
    // A copy is returned, so callers can read it while the body keeps logging.
    return m_log;
}

std::vector<uint16_t> SimPtpCamera::loggedCodes() const
{
    std::lock_guard lock(m_mutex);
    std::vector<uint16_t> codes;
    for (const SimLogEntry& e : m_log)
        codes.push_back(e.code);
    return codes;
}

std::optional<SimValue> SimPtpCamera::propertyValue(uint16_t code) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_properties.find(code);
    if (it == m_properties.end())
        return std::nullopt;
    return it->second.current;
}

std::optional<SimObject> SimPtpCamera::object(uint32_t handle) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return std::nullopt;
    return it->second;
}

size_t SimPtpCamera::pendingEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

Blob SimPtpCamera::contentOf(uint32_t handle) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return {};
    const SimContent& c = it->second.content;
    if (c.bytes)
        return *c.bytes;
    Blob out(c.size);
    for (uint64_t i = 0; i < c.size; ++i)
        out[i] = patternByte(i);
    return out;
}

std::optional<SimEvent> SimPtpCamera::nextEvent()
{
    std::lock_guard lock(m_mutex);
    // Queued events are kept while unplugged, not dropped.
    if (m_unplugged || m_events.empty())
        return std::nullopt;
    SimEvent e = std::move(m_events.front());
    m_events.pop_front();
    return e;
}

// The caller already holds m_mutex.
std::optional<SimFault> SimPtpCamera::takeFault(uint16_t operation)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // A fault with times 0 is spent. Operation 0 matches any operation.
        if (it->times == 0 || (it->operation != 0 && it->operation != operation))
            continue;
        // skip lets the fault pass over that many matching transactions before it fires, counting
        // only transactions it would have matched.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        SimFault f = *it;
        // A fault with negative times never counts down, so it fires on every match. A positive
        // count is erased once it reaches 0.
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return f;
    }
    return std::nullopt;
}

SimResult SimPtpCamera::transact(const SimCommand& command, const DataSink& sink)
{
    std::unique_lock lock(m_mutex);
    SimLogEntry entry;
    entry.transactionId = command.transactionId;
    entry.code = command.code;
    entry.params = command.params;
    // The log records every call, even while unplugged or faulted.
    entry.dataOutBytes = command.dataOut ? command.dataOut->size() : 0;

    SimResult result;
    if (m_unplugged) {
        result.responded = false;
    } else {
        // Only transactions made while plugged in count toward m_unplugAt.
        ++m_transactions;
        bool unplugsNow = m_unplugAt != 0 && m_transactions >= m_unplugAt;
        // When the unplug comes from m_unplugAt, no fault is taken, so queued faults are not spent
        // on this transaction.
        std::optional<SimFault> fault = unplugsNow ? std::nullopt : takeFault(command.code);
        if (fault && fault->kind == SimFault::Kind::Unplug) {
            unplugsNow = true;
            fault.reset();
        }
        entry.faulted = fault.has_value() || unplugsNow;
        if (fault && fault->kind == SimFault::Kind::Delay) {
            // The wait runs without the lock, as a slow body keeps the test thread free.
            lock.unlock();
            m_clock->waitNs(fault->delayNs);
            lock.lock();
            // The delay is spent. The command then runs as if unfaulted, unless a later check
            // applies.
            fault.reset();
        }
        if (unplugsNow) {
            // The command still runs and takes effect, but only half its data phase goes out and
            // no response follows.
            m_dataFault = SimFault::cutData(command.code, CUT_AT_HALF);
            result = run(command, sink);
            result.responded = false;
            // This is set after run, so run executes the command normally before the body
            // disappears.
            m_unplugged = true;
        } else if (fault && fault->kind == SimFault::Kind::Respond) {
            // The body took the transaction and refused it: its id is used up all the same.
            consumeTransactionId(command);
            result = answer(fault->code);
        } else if (fault && fault->kind == SimFault::Kind::NoResponse) {
            consumeTransactionId(command);
            result.responded = false;
        } else {
            // Fault kinds that reach here affect only the data phase. sendContent reads them from
            // m_dataFault.
            if (fault)
                m_dataFault = fault;
            result = run(command, sink);
        }
        // The data fault is cleared so it reaches only this transaction's sendContent calls.
        m_dataFault.reset();
    }
    entry.result = result;
    m_log.push_back(std::move(entry));
    return result;
}

SimResult SimPtpCamera::sendData(const Blob& payload, const DataSink& sink)
{
    SimContent c;
    // The payload is copied into a shared blob so it can go through the same chunking and fault
    // path as object content.
    c.bytes = std::make_shared<const Blob>(payload);
    c.size = payload.size();
    return sendContent(c, 0, payload.size(), sink);
}

SimResult SimPtpCamera::sendContent(const SimContent& content, uint64_t offset, uint64_t length, const DataSink& sink)
{
    SimResult r;
    r.dataSent = true;
    uint64_t limit = length;
    if (m_dataFault && m_dataFault->kind == SimFault::Kind::CutData)
        limit = m_dataFault->atByte == CUT_AT_HALF ? length / 2 : std::min(length, m_dataFault->atByte);
    const std::optional<uint64_t> corruptAt = m_dataFault && m_dataFault->kind == SimFault::Kind::CorruptData
                                                  ? std::optional<uint64_t>(m_dataFault->atByte)
                                                  : std::nullopt;
    Blob scratch;
    for (uint64_t done = 0; done < limit;) {
        const uint64_t n = std::min(CHUNK, limit - done);
        const uint64_t at = offset + done;
        // corruptAt counts from the start of the phase, so it is tested against the chunk's range
        // in done, not in offset.
        const bool corrupts = corruptAt && *corruptAt >= done && *corruptAt < done + n;
        if (content.bytes && !corrupts) {
            // Intact held bytes go to the sink straight from the blob, with no copy.
            sink(std::span<const uint8_t>(content.bytes->data() + at, n));
        } else {
            // The scratch copy is needed for generated content, or to flip a byte without touching
            // the shared blob.
            scratch.resize(n);
            if (content.bytes)
                std::memcpy(scratch.data(), content.bytes->data() + at, n);
            else
                for (uint64_t i = 0; i < n; ++i)
                    scratch[i] = patternByte(at + i);
            if (corrupts)
                scratch[*corruptAt - done] ^= 0xFF;
            sink(scratch);
        }
        done += n;
    }
    r.dataBytes = limit;
    // A complete phase is one that sent all requested bytes. A zero-length phase counts as
    // complete.
    r.dataComplete = limit == length;
    // A body that stops sending mid-phase never gets to its response.
    r.responded = r.dataComplete;
    return r;
}

std::vector<uint16_t> SimPtpCamera::operationsSupported() const
{
    std::vector<uint16_t> ops = standardOperations();
    // Removed operations also disappear from run, which answers OperationNotSupported for them.
    std::erase_if(ops, [&](uint16_t op) {
        const auto& out = m_personality.withoutOperations;
        return std::find(out.begin(), out.end(), op) != out.end();
    });
    for (const auto& [code, handler] : m_personality.extraOperations)
        if (std::find(ops.begin(), ops.end(), code) == ops.end()) // a handler may replace a standard one
            ops.push_back(code);
    return ops;
}

SimProperty* SimPtpCamera::findProperty(uint16_t code)
{
    auto it = m_properties.find(code);
    return it == m_properties.end() ? nullptr : &it->second;
}

Blob SimPtpCamera::deviceInfo() const
{
    ByteWriter w(zq::Endian::Little);
    // DeviceInfo fields follow the standard's dataset order: this version, the vendor extension,
    // the functional mode, then code arrays and identity strings.
    w.u16(100); // StandardVersion 1.00
    w.u32(m_personality.vendorExtensionId);
    w.u16(m_personality.vendorExtensionVersion);
    putText(w, m_personality.vendorExtensionDesc);
    w.u16(0); // FunctionalMode: standard
    putU16Array(w, operationsSupported());
    // These five events are always advertised. A personality adds its own events after them.
    std::vector<uint16_t> events = {ptpcode::EvObjectAdded, ptpcode::EvObjectRemoved, ptpcode::EvDevicePropChanged,
                                    ptpcode::EvStoreFull, ptpcode::EvCaptureComplete};
    events.insert(events.end(), m_personality.extraEvents.begin(), m_personality.extraEvents.end());
    putU16Array(w, events);
    std::vector<uint16_t> props;
    // Properties are listed in m_properties iteration order, personality extras included.
    for (const auto& [code, p] : m_properties)
        props.push_back(code);
    putU16Array(w, props);
    // The first array lists the capture formats and the second the image formats. Only JPEG can be
    // captured, matching the check in capture.
    putU16Array(w, {ptpcode::FmtExifJpeg});
    putU16Array(w, {ptpcode::FmtAssociation, ptpcode::FmtExifJpeg, ptpcode::FmtTiff});
    putText(w, m_personality.manufacturer);
    putText(w, m_personality.model);
    putText(w, m_personality.deviceVersion);
    putText(w, m_personality.serialNumber);
    return w.take();
}

Blob SimPtpCamera::objectInfo(const SimObject& o) const
{
    ByteWriter w(zq::Endian::Little);
    const uint64_t length = o.content.length();
    w.u32(o.storageId).u16(o.format).u16(o.protectionStatus);
    // claimedSize lets a test report a size other than the content's. A real length above
    // 0xFFFFFFFF is reported as 0xFFFFFFFF.
    w.u32(o.claimedSize ? *o.claimedSize : static_cast<uint32_t>(std::min(length, SIZE_UNKNOWN)));
    const bool hasThumb = o.thumb.length() > 0;
    w.u16(hasThumb ? o.thumbFormat : 0).u32(static_cast<uint32_t>(std::min(o.thumb.length(), SIZE_UNKNOWN)));
    // A thumbnail is always reported as 160x120, whatever its content. Without a thumbnail, its
    // format and size fields are 0.
    w.u32(hasThumb ? 160 : 0).u32(hasThumb ? 120 : 0);
    w.u32(o.width).u32(o.height).u32(o.bitDepth);
    // After the parent and association type come two zero fields, then the strings.
    w.u32(o.parent).u16(o.associationType).u32(0).u32(0);
    putText(w, o.filename);
    putText(w, o.captureDate);
    // The capture date is written again as the modification date. The empty string that follows is
    // the keywords.
    putText(w, o.captureDate);
    putText(w, u"");
    return w.take();
}

Blob SimPtpCamera::propDesc(const SimProperty& p) const
{
    ByteWriter w(zq::Endian::Little);
    w.u16(p.code).u16(p.dataType).u8(p.writable ? 1 : 0);
    // A value that doesn't fit the DataType is written as no bytes at all, leaving the dataset
    // shorter.
    w.bytes(simEncodeValue(p.dataType, p.factoryDefault).value_or(Blob{}));
    w.bytes(simEncodeValue(p.dataType, p.current).value_or(Blob{}));
    if (const auto* range = std::get_if<SimRange>(&p.form)) {
        w.u8(1);
        w.bytes(simEncodeValue(p.dataType, range->minimum).value_or(Blob{}));
        w.bytes(simEncodeValue(p.dataType, range->maximum).value_or(Blob{}));
        // The range form is written as minimum, maximum, then step, each encoded in the property's
        // DataType.
        w.bytes(simEncodeValue(p.dataType, range->step).value_or(Blob{}));
    } else if (const auto* values = std::get_if<std::vector<SimValue>>(&p.form)) {
        w.u8(2).u16(static_cast<uint32_t>(values->size()));
        for (const SimValue& v : *values)
            w.bytes(simEncodeValue(p.dataType, v).value_or(Blob{}));
    } else {
        w.u8(0);
    }
    return w.take();
}

bool SimPtpCamera::consumeTransactionId(const SimCommand& command)
{
    // With no session, on OpenSession, or on a mismatched id, nothing is consumed, so a retry with
    // the right id still works.
    if (m_sessionId == 0 || command.code == ptpcode::OpenSession || command.transactionId != m_expectedTransaction)
        return false;
    // 0 and 0xFFFFFFFF are not transaction ids; the count goes on from 1.
    m_expectedTransaction = m_expectedTransaction >= 0xFFFFFFFEu ? 1 : m_expectedTransaction + 1;
    return true;
}

// The body as its vendor handlers reach it; the caller already holds m_mutex.
class SimPtpCamera::Access : public SimBodyAccess {
public:
    // Access itself takes no lock. It is only created in withBody and run, which already hold
    // m_mutex.
    explicit Access(SimPtpCamera& body) : m_body(body) {}
    uint32_t addObject(SimObject object) override
    {
        // Unlike the public addObject, this does not default storageId to the first storage.
        if (object.handle == 0)
            object.handle = m_body.m_nextHandle++;
        else
            m_body.m_nextHandle = std::max(m_body.m_nextHandle, object.handle + 1);
        const uint32_t handle = object.handle;
        m_body.m_objects[handle] = std::move(object);
        return handle;
    }
    SimObject* findObject(uint32_t handle) override
    {
        auto it = m_body.m_objects.find(handle);
        return it == m_body.m_objects.end() ? nullptr : &it->second;
    }
    // Removing an object queues no event; the handler must queue one itself if it wants one.
    bool removeObject(uint32_t handle) override { return m_body.m_objects.erase(handle) > 0; }
    void queueEvent(SimEvent event) override { m_body.m_events.push_back(std::move(event)); }
    SimProperty* findProperty(uint16_t code) override { return m_body.findProperty(code); }
    uint32_t firstStorage() override { return m_body.m_storages.empty() ? 0 : m_body.m_storages.front().id; }

private:
    SimPtpCamera& m_body;
};

void SimPtpCamera::withBody(const std::function<void(SimBodyAccess&)>& edit)
{
    std::lock_guard lock(m_mutex);
    // The edit runs under m_mutex, so its changes and reads are one step as seen by other threads.
    Access access(*this);
    edit(access);
}

SimResult SimPtpCamera::run(const SimCommand& command, const DataSink& sink)
{
    const std::vector<uint32_t>& p = command.params;
    // Missing parameters read as 0, which the checks below treat like the host sending 0.
    auto param = [&](size_t i) { return i < p.size() ? p[i] : 0u; };

    // GetDeviceInfo is the one operation accepted before a session. Inside a session it goes
    // through the normal id check below.
    if (command.code == ptpcode::GetDeviceInfo && m_sessionId == 0)
        return sendData(deviceInfo(), sink);
    if (command.code == ptpcode::OpenSession) {
        // A second OpenSession names the open session in its response.
        if (m_sessionId != 0)
            return answer(ptpcode::SessionAlreadyOpen, {m_sessionId});
        if (param(0) == 0)
            return answer(ptpcode::InvalidParameter);
        // OpenSession must carry transaction id 0, and the next command is expected with id 1.
        if (command.transactionId != 0)
            return answer(ptpcode::InvalidTransactionID);
        m_sessionId = param(0);
        m_expectedTransaction = 1;
        return answer(ptpcode::OK);
    }
    if (m_sessionId == 0)
        return answer(ptpcode::SessionNotOpen);
    // Every other operation must carry the next expected id. A wrong id consumes nothing.
    if (!consumeTransactionId(command))
        return answer(ptpcode::InvalidTransactionID);

    // Vendor handlers run before the support check and can take over a standard code. A handler
    // that declines falls through to the standard handling. The id has already been consumed by
    // then.
    if (auto it = m_personality.extraOperations.find(command.code); it != m_personality.extraOperations.end()) {
        Access access(*this);
        SimCommand withBody = command;
        withBody.body = &access;
        SimResult r = it->second(withBody, sink);
        if (!r.declined)
            return r;
    }
    const auto ops = operationsSupported();
    if (std::find(ops.begin(), ops.end(), command.code) == ops.end())
        return answer(ptpcode::OperationNotSupported);
    // Parameters past the meaningful ones must be 0. Zero padding is accepted.
    for (size_t i = usedParams(command.code); i < p.size(); ++i)
        if (p[i] != 0)
            return answer(ptpcode::ParameterNotSupported);

    auto findObject = [&](uint32_t handle) -> const SimObject* {
        auto it = m_objects.find(handle);
        return it == m_objects.end() ? nullptr : &it->second;
    };
    auto findStorage = [&](uint32_t id) -> SimStorage* {
        for (SimStorage& s : m_storages)
            if (s.id == id)
                return &s;
        return nullptr;
    };

    switch (command.code) {
    case ptpcode::GetDeviceInfo:
        return sendData(deviceInfo(), sink);
    case ptpcode::CloseSession:
        // Closing the session resets the expected id too, so the next session starts again from
        // OpenSession.
        m_sessionId = 0;
        m_expectedTransaction = 0;
        return answer(ptpcode::OK);
    case ptpcode::GetStorageIDs: {
        std::vector<uint32_t> ids;
        for (const SimStorage& s : m_storages)
            ids.push_back(s.id);
        return sendData(u32ArrayPayload(ids), sink);
    }
    case ptpcode::GetStorageInfo: {
        // param(0) is the storage id to look up.
        const SimStorage* s = findStorage(param(0));
        if (!s)
            return answer(ptpcode::InvalidStorageID);
        ByteWriter w(zq::Endian::Little);
        w.u16(s->storageType).u16(s->filesystemType).u16(s->accessCapability);
        w.u64(s->maxCapacity).u64(s->freeSpace).u32(s->freeImages);
        putText(w, s->description);
        putText(w, s->volumeLabel);
        return sendData(w.take(), sink);
    }
    case ptpcode::GetNumObjects:
    case ptpcode::GetObjectHandles:
        return objectHandles(command, sink);
    case ptpcode::GetObjectInfo: {
        const SimObject* o = findObject(param(0));
        if (!o)
            return answer(ptpcode::InvalidObjectHandle);
        return sendData(objectInfo(*o), sink);
    }
    case ptpcode::GetObject: {
        const SimObject* o = findObject(param(0));
        if (!o)
            return answer(ptpcode::InvalidObjectHandle);
        const SimContent content = o->content;
        // The whole object goes out in one data phase, chunked and subject to any data fault.
        return sendContent(content, 0, content.length(), sink);
    }
    case ptpcode::GetThumb: {
        const SimObject* o = findObject(param(0));
        if (!o)
            return answer(ptpcode::InvalidObjectHandle);
        if (o->thumb.length() == 0)
            return answer(ptpcode::NoThumbnailPresent);
        const SimContent thumb = o->thumb;
        return sendContent(thumb, 0, thumb.length(), sink);
    }
    case ptpcode::GetPartialObject: {
        const SimObject* o = findObject(param(0));
        if (!o)
            return answer(ptpcode::InvalidObjectHandle);
        const SimContent content = o->content;
        const uint64_t offset = param(1);
        // An offset equal to the length is accepted and sends an empty phase.
        if (offset > content.length())
            return answer(ptpcode::InvalidParameter);
        // For length 100, offset 90 and a requested 50, 10 bytes are sent. The response parameter
        // reports the bytes actually sent, so a cut phase reports fewer.
        const uint64_t n = std::min<uint64_t>(param(2), content.length() - offset);
        SimResult r = sendContent(content, offset, n, sink);
        r.params = {static_cast<uint32_t>(r.dataBytes)};
        return r;
    }
    case ptpcode::DeleteObject: {
        // 0xFFFFFFFF deletes every object, protected ones included.
        if (param(0) == 0xFFFFFFFF) {
            m_objects.clear();
            return answer(ptpcode::OK);
        }
        const SimObject* o = findObject(param(0));
        if (!o)
            return answer(ptpcode::InvalidObjectHandle);
        // A non-zero protectionStatus refuses single deletes.
        if (o->protectionStatus != 0)
            return answer(0x200D); // ObjectWriteProtected
        m_objects.erase(param(0));
        return answer(ptpcode::OK);
    }
    case ptpcode::InitiateCapture:
        return capture(command);
    case ptpcode::GetDevicePropDesc: {
        const SimProperty* prop = findProperty(static_cast<uint16_t>(param(0)));
        // The code is checked above 0xFFFF as well, so a value whose low 16 bits name a known
        // property is still refused.
        if (!prop || param(0) > 0xFFFF)
            return answer(ptpcode::DevicePropNotSupported);
        return sendData(propDesc(*prop), sink);
    }
    case ptpcode::GetDevicePropValue: {
        const SimProperty* prop = findProperty(static_cast<uint16_t>(param(0)));
        if (!prop || param(0) > 0xFFFF)
            return answer(ptpcode::DevicePropNotSupported);
        // A value that can't be encoded is sent as an empty data phase.
        return sendData(simEncodeValue(prop->dataType, prop->current).value_or(Blob{}), sink);
    }
    case ptpcode::SetDevicePropValue:
        return setPropValue(command);
    default:
        return answer(ptpcode::OperationNotSupported);
    }
}

SimResult SimPtpCamera::objectHandles(const SimCommand& command, const DataSink& sink)
{
    const std::vector<uint32_t>& p = command.params;
    const uint32_t storage = p.size() > 0 ? p[0] : 0;
    const uint32_t format = p.size() > 1 ? p[1] : 0;
    const uint32_t parent = p.size() > 2 ? p[2] : 0;
    // 0xFFFFFFFF means every storage; any other id must exist.
    if (storage != 0xFFFFFFFF &&
        std::none_of(m_storages.begin(), m_storages.end(), [&](const SimStorage& s) { return s.id == storage; }))
        return answer(ptpcode::InvalidStorageID);
    // A specific parent must exist and be a folder.
    if (parent != 0 && parent != 0xFFFFFFFF) {
        auto it = m_objects.find(parent);
        if (it == m_objects.end())
            return answer(ptpcode::InvalidObjectHandle);
        if (it->second.format != ptpcode::FmtAssociation)
            return answer(ptpcode::InvalidParentObject);
    }
    std::vector<uint32_t> handles;
    for (const auto& [handle, o] : m_objects) {
        if (storage != 0xFFFFFFFF && o.storageId != storage)
            continue;
        if (format != 0 && o.format != format)
            continue;
        // Parent 0 asks for every object; 0xFFFFFFFF for the root's own.
        if (parent == 0xFFFFFFFF ? o.parent != 0 : parent != 0 && o.parent != parent)
            continue;
        handles.push_back(handle);
    }
    // GetNumObjects applies the same filters and returns only the count, as a response parameter.
    if (command.code == ptpcode::GetNumObjects)
        return answer(ptpcode::OK, {static_cast<uint32_t>(handles.size())});
    return sendData(u32ArrayPayload(handles), sink);
}

SimResult SimPtpCamera::capture(const SimCommand& command)
{
    const uint32_t storageId = command.params.size() > 0 ? command.params[0] : 0;
    const uint32_t format = command.params.size() > 1 ? command.params[1] : 0;
    // Capture needs a storage. Storage id 0 picks the first one.
    if (m_storages.empty())
        return answer(0x2013); // StoreNotAvailable
    SimStorage* storage = &m_storages.front();
    if (storageId != 0) {
        auto it =
            std::find_if(m_storages.begin(), m_storages.end(), [&](const SimStorage& s) { return s.id == storageId; });
        if (it == m_storages.end())
            return answer(ptpcode::InvalidStorageID);
        storage = &*it;
    }
    // Format 0 means any format; otherwise only JPEG is accepted.
    if (format != 0 && format != ptpcode::FmtExifJpeg)
        return answer(ptpcode::InvalidObjectFormatCode);
    // The freeImages check is made once per shot, so a shot of several objects can exceed it by
    // the counter wrapping; decrements below are unchecked.
    if (storage->freeImages == 0)
        return answer(ptpcode::StoreFull);

    for (int i = 0; i < m_objectsPerShot; ++i) {
        SimObject o;
        if (m_captureTemplate) {
            // The template is copied per object. Its handle and storage are replaced, and a
            // filename set on it is kept for every object of the shot.
            o = *m_captureTemplate;
        } else {
            // Without a template, each object gets a small generated JPEG.
            o.content = SimContent::held(encodeJpeg(64, 48));
        }
        o.handle = m_nextHandle++;
        o.storageId = storage->id;
        if (o.filename.empty()) {
            // Handle 7 gives "10007" minus its first digit, so the name is IMG_0007.JPG.
            const std::string name = "IMG_" + std::to_string(10000 + o.handle).substr(1) + ".JPG";
            o.filename = ascii(name);
        }
        storage->freeImages -= 1;
        // The decrease is clamped to freeSpace, so free space stops at 0 and never wraps.
        storage->freeSpace -= std::min(storage->freeSpace, o.content.length());
        // Each captured object raises ObjectAdded tied to the capturing transaction, and
        // CaptureComplete follows once after all of them.
        m_events.push_back(SimEvent{ptpcode::EvObjectAdded, command.transactionId, {o.handle}});
        m_objects[o.handle] = std::move(o);
    }
    m_events.push_back(SimEvent{ptpcode::EvCaptureComplete, command.transactionId, {command.transactionId}});
    return answer(ptpcode::OK);
}

SimResult SimPtpCamera::setPropValue(const SimCommand& command)
{
    // A missing parameter reads as code 0, which is looked up like any other code.
    const uint32_t code = command.params.empty() ? 0 : command.params[0];
    SimProperty* prop = code > 0xFFFF ? nullptr : findProperty(static_cast<uint16_t>(code));
    if (!prop)
        return answer(ptpcode::DevicePropNotSupported);
    // The checks run in a fixed order: an unknown property, then read-only, then missing data,
    // then bad encoding, then a value outside the form.
    if (!prop->writable)
        return answer(ptpcode::AccessDenied);
    if (!command.dataOut)
        return answer(ptpcode::InvalidDevicePropFormat);
    std::optional<SimValue> value = decodeValue(prop->dataType, *command.dataOut);
    if (!value)
        return answer(ptpcode::InvalidDevicePropFormat);
    // Range checks apply to integer scalars only. See inRange.
    if (const auto* range = std::get_if<SimRange>(&prop->form)) {
        if (!inRange(prop->dataType, *value, *range))
            return answer(ptpcode::InvalidDevicePropValue);
    } else if (const auto* values = std::get_if<std::vector<SimValue>>(&prop->form)) {
        // Enumeration values must equal a listed SimValue exactly. Signed inputs arrive
        // sign-extended from decodeValue. A property without a form accepts any well-encoded
        // value.
        if (std::find(values->begin(), values->end(), *value) == values->end())
            return answer(ptpcode::InvalidDevicePropValue);
    }
    // The host's own change raises no DevicePropChanged: that event tells of changes the host
    // did not make.
    prop->current = std::move(*value);
    return answer(ptpcode::OK);
}

} // namespace zqtest
