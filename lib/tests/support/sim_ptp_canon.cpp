// The simulated Canon EOS body: its vendor operations over a state of its own. Handlers run under
// the body's lock and then take the state's; test-thread calls take the state's alone.
#include "support/sim_ptp_canon.h"

#include <algorithm>
#include <map>

namespace zqtest {

namespace cc = canoncode;

namespace {

// Handles of files held for the host count up from here, on a counter of this state's own, apart
// from the handles the camera gives card objects.
constexpr uint32_t FIRST_BUFFER_HANDLE = 0x00100001;
// At most this many queued records go out in one GetEvent reply; any left over wait for the next
// poll.
constexpr size_t RECORDS_PER_POLL = 64;
// GetPartialObject hands data to the sink in pieces of at most 1 MiB, so a large read never needs
// one large buffer.
constexpr uint64_t CHUNK = 1u << 20;

// Bytes of generated content, a function of the absolute offset alone, so pieces read at different
// offsets join into the same stream; e.g. i=1 gives 31 and i=512 gives (15872 + 1) & 0xFF = 1.
uint8_t canonPattern(uint64_t i)
{
    return static_cast<uint8_t>((i * 31 + (i >> 9)) & 0xFF);
}

SimResult reply(uint16_t code, std::vector<uint32_t> params = {})
{
    SimResult r;
    r.code = code;
    r.params = std::move(params);
    return r;
}

SimResult declined()
{
    SimResult r;
    r.declined = true;
    return r;
}

// Sends the whole payload to the sink in one call and reports a complete data phase with an OK
// response.
SimResult sendBlob(const Blob& payload, const SimPtpCamera::DataSink& sink)
{
    sink(payload);
    SimResult r;
    r.dataSent = true;
    r.dataBytes = payload.size();
    return r;
}

// Widens each char to one UTF-16 unit, which holds only for ASCII text such as the generated file
// names.
std::u16string ascii16(std::string_view s)
{
    return std::u16string(s.begin(), s.end());
}

} // namespace

// Each entry is written as four little-endian words with its own length of 16 first; one entry
// makes 4 + 16 = 20 bytes.
Blob simCanonImageFormat(const std::vector<SimCanonEntry>& entries)
{
    ByteWriter w(zq::Endian::Little);
    w.u32(static_cast<uint32_t>(entries.size()));
    for (const SimCanonEntry& e : entries)
        w.u32(16).u32(e.type).u32(e.size).u32(e.compression);
    return w.take();
}

// Held through a shared pointer, so the handlers built by personality() keep it alive; every
// member is read and written under its mutex.
struct SimCanonBody::State {
    mutable std::mutex mutex;
    SimPtpCamera* camera = nullptr;
    bool cold = false;
    bool remote = false;
    bool events = false;
    bool reportedThisSession = false;
    bool flooding = false;
    uint16_t rawFormat = cc::FmtCr3;
    uint32_t destination = cc::DestCard;
    std::string serial = "012345678901";
    std::vector<SimCanonEntry> imageFormat = {{cc::TypeJpeg, 0, 3}};
    std::vector<std::vector<SimCanonEntry>> allowed;
    std::map<uint16_t, SimContent> shotContent;
    std::map<uint32_t, SimCanonBuffered> buffer;
    std::vector<std::pair<uint16_t, Blob>> records;
    // positions keeps the fourth parameter of every buffered GetPartialObject in call order; its
    // size also counts pieces for unplugAtPiece.
    std::vector<uint32_t> completed, cancelled, positions;
    uint32_t halfStatus = 0;
    uint16_t fullCode = ptpcode::OK;
    uint32_t nextHandle = FIRST_BUFFER_HANDLE;
    // The first shot is named IMG_0042 and each shot or buffered batch takes the next number.
    uint32_t nextCardNumber = 42;
    int capacityReports = 0;
    int shots = 0;
    // 0 leaves the body plugged; n unplugs it during the nth buffered piece read, counted from 1
    // across all reads.
    int unplugAtPiece = 0;

    void record(uint16_t code, Blob payload) { records.emplace_back(code, std::move(payload)); }

    // The property code comes first, then its value; a code outside the three handled yields a
    // record holding the code alone. The serial is text with a terminating zero byte.
    Blob propertyRecord(uint16_t prop) const
    {
        ByteWriter w(zq::Endian::Little);
        w.u32(prop);
        if (prop == cc::PropCaptureDestination)
            w.u32(destination);
        else if (prop == cc::PropImageFormat)
            w.bytes(simCanonImageFormat(imageFormat));
        else if (prop == cc::PropSerialNumber)
            w.text(serial).u8(0);
        return w.take();
    }

    // The property code, a fixed word, the count of allowed values, then each value in the same
    // layout as the image-format record.
    Blob allowedRecord() const
    {
        ByteWriter w(zq::Endian::Little);
        w.u32(cc::PropImageFormat).u32(3).u32(static_cast<uint32_t>(allowed.size()));
        for (const auto& value : allowed)
            w.bytes(simCanonImageFormat(value));
        return w.take();
    }

    // RequestObjectTransfer as libgphoto2's ptp-pack.c reads it (PTP_cee_OI_*): handle, format, a
    // reserved half and word, the size as 64 bits, then the file name the body gave the shot.
    void transferRecord(const SimCanonBuffered& b)
    {
        ByteWriter w(zq::Endian::Little);
        w.u32(b.handle).u16(b.format).u16(0).u32(0).u32(static_cast<uint32_t>(b.content.length())).u32(0);
        w.text(b.name).u8(0);
        record(cc::EvRequestObjectTransfer, w.take());
    }

    void objectAddedRecord(uint32_t handle, uint32_t storage, uint16_t format, uint32_t size, uint32_t parent,
                           std::string_view name)
    {
        ByteWriter w(zq::Endian::Little);
        w.u32(handle).u32(storage).u16(format).u16(0).u32(0).u32(0).u32(size).u32(parent).u32(0);
        w.text(name).u8(0);
        record(cc::EvObjectAdded, w.take());
    }

    // Runs once per session: the reportedThisSession flag is cleared only by the OpenSession and
    // CloseSession handlers, so turning event mode off and on again in one session repeats
    // nothing.
    void reportOnEventsOn()
    {
        if (reportedThisSession)
            return;
        reportedThisSession = true;
        record(cc::EvPropValueChanged, propertyRecord(cc::PropCaptureDestination));
        record(cc::EvPropValueChanged, propertyRecord(cc::PropImageFormat));
        if (!allowed.empty())
            record(cc::EvAvailListChanged, allowedRecord());
        // Files already waiting in the buffer are announced again here, so a host that connects
        // after a shot still learns of them.
        for (const auto& [handle, b] : buffer)
            transferRecord(b);
    }

    // Raw entries take whichever raw format the test set, HEIF maps to its own format, and any
    // other type counts as JPEG.
    uint16_t formatOf(uint32_t type) const
    {
        return type == cc::TypeRaw ? rawFormat : type == cc::TypeHeif ? cc::FmtHeif : ptpcode::FmtExifJpeg;
    }

    static std::string extensionOf(uint16_t format)
    {
        switch (format) {
        case cc::FmtCrw:
            return "CRW";
        case cc::FmtCr2:
            return "CR2";
        case cc::FmtCr3:
            return "CR3";
        case cc::FmtHeif:
            return "HIF";
        default:
            return "JPG";
        }
    }

    // The files of one shot share the body's number and differ in extension.
    static std::string fileName(uint32_t number, uint16_t format)
    {
        // "IMG_" plus four digits, a dot and three letters is twelve characters, well inside the
        // buffer; number 42 with CR3 gives IMG_0042.CR3.
        char name[16];
        std::snprintf(name, sizeof name, "IMG_%04u.%s", number % 10000, extensionOf(format).c_str());
        return name;
    }

    // One shot takes one card number and makes one file per image-format entry, so RAW plus JPEG
    // gives two files with the same stem.
    void shoot()
    {
        ++shots;
        const uint32_t number = nextCardNumber++;
        for (const SimCanonEntry& entry : imageFormat) {
            const uint16_t format = formatOf(entry.type);
            auto it = shotContent.find(format);
            // Without content set for the format, the file is generated: for EXIF JPEG (0x3801 =
            // 14337) that is 1000 + 14337 % 97 = 1078 bytes.
            SimContent content = it != shotContent.end() ? it->second : SimContent::generated(1000 + format % 97);
            const std::string name = fileName(number, format);
            // With no camera attached, files go to the buffer even when the destination is the
            // card.
            if ((destination == cc::DestCard || destination == cc::DestBoth) && camera) {
                SimObject o;
                o.format = format;
                o.filename = ascii16(name);
                o.content = content;
                // This runs inside a handler under the body's recursive lock, so re-entering the
                // camera here does not block; the object is read back for the storage the camera
                // picked.
                const uint32_t handle = camera->addObject(o);
                const SimObject added = *camera->object(handle);
                objectAddedRecord(handle, added.storageId, format, static_cast<uint32_t>(content.length()), 0, name);
            } else {
                // Held files are announced as they are made, whatever the event mode, and stay
                // until TransferComplete or CancelTransfer removes them.
                SimCanonBuffered b{nextHandle++, format, content, name};
                transferRecord(b);
                buffer[b.handle] = b;
            }
        }
    }

    SimResult getEvent(const SimPtpCamera::DataSink& sink)
    {
        // When flooding, an empty queue still gets a status record with a four-byte payload, so
        // every poll returns at least one record.
        if (flooding && records.empty())
            record(cc::EvCameraStatusChanged, Blob{1, 0, 0, 0});
        ByteWriter w(zq::Endian::Little);
        const size_t n = std::min(records.size(), RECORDS_PER_POLL);
        for (size_t i = 0; i < n; ++i)
            w.u32(static_cast<uint32_t>(8 + records[i].second.size())).u32(records[i].first).bytes(records[i].second);
        records.erase(records.begin(), records.begin() + static_cast<ptrdiff_t>(n));
        // An 8-byte record with code 0 ends every reply, including one with no records.
        w.u32(8).u32(0);
        return sendBlob(w.take(), sink);
    }

    SimResult setPropEx(const SimCommand& command)
    {
        // Checks run in this order: a missing data phase or a leading length that differs from the
        // data's size is a format error, before the property code is looked at.
        if (!command.dataOut)
            return reply(ptpcode::InvalidDevicePropFormat);
        zq::ByteCursor c(zq::ByteReader(*command.dataOut, zq::Endian::Little));
        const uint32_t length = c.u32();
        const uint32_t prop = c.u32();
        if (!c.ok() || length != command.dataOut->size())
            return reply(ptpcode::InvalidDevicePropFormat);
        if (prop == cc::PropCaptureDestination) {
            const uint32_t value = c.u32();
            if (!c.ok() || c.remaining() != 0)
                return reply(ptpcode::InvalidDevicePropFormat);
            if (value != cc::DestCard && value != cc::DestHost && value != cc::DestBoth)
                return reply(ptpcode::InvalidDevicePropValue);
            destination = value;
        } else if (prop == cc::PropImageFormat) {
            const uint32_t count = c.u32();
            // One or two entries are accepted; a count of 0 or 3 is a value error, while bytes
            // left after the entries are a format error.
            if (!c.ok() || count < 1 || count > 2)
                return reply(ptpcode::InvalidDevicePropValue);
            std::vector<SimCanonEntry> entries;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t entryLength = c.u32();
                SimCanonEntry e{c.u32(), c.u32(), c.u32()};
                if (!c.ok() || entryLength != 16 ||
                    (e.type != cc::TypeRaw && e.type != cc::TypeJpeg && e.type != cc::TypeHeif))
                    return reply(ptpcode::InvalidDevicePropValue);
                entries.push_back(e);
            }
            if (c.remaining() != 0)
                return reply(ptpcode::InvalidDevicePropFormat);
            imageFormat = std::move(entries);
        } else {
            return reply(ptpcode::DevicePropNotSupported);
        }
        // The change is reported only while event mode is on; a rejected write returns before this
        // and reports nothing.
        if (events)
            record(cc::EvPropValueChanged, propertyRecord(static_cast<uint16_t>(prop)));
        return reply(ptpcode::OK);
    }

    SimResult partialObject(const SimCommand& command, const SimPtpCamera::DataSink& sink)
    {
        // Missing parameters read as 0: handle, offset, maximum length and position, in that
        // order.
        auto param = [&](size_t i) { return i < command.params.size() ? command.params[i] : 0u; };
        auto it = buffer.find(param(0));
        if (it == buffer.end())
            return declined();
        const SimContent& content = it->second.content;
        const uint64_t offset = param(1);
        const uint32_t position = param(3);
        // An offset equal to the length passes and sends nothing; the position must be 1 to 3.
        if (offset > content.length() || position < 1 || position > 3)
            return reply(ptpcode::InvalidParameter);
        positions.push_back(position);
        // Reads stop at the end: length 3,000,000, offset 2,000,000 and a request of 1,048,576
        // send 1,000,000 bytes in one piece.
        uint64_t n = std::min<uint64_t>(param(2), content.length() - offset);
        const bool unplugs = unplugAtPiece != 0 && static_cast<int>(positions.size()) == unplugAtPiece;
        // The piece that unplugs sends half its bytes, then the body is gone before any response.
        if (unplugs)
            n /= 2;
        Blob scratch;
        for (uint64_t done = 0; done < n;) {
            const uint64_t k = std::min(CHUNK, n - done);
            if (content.bytes) {
                sink(std::span<const uint8_t>(content.bytes->data() + offset + done, k));
            } else {
                scratch.resize(k);
                for (uint64_t i = 0; i < k; ++i)
                    scratch[i] = canonPattern(offset + done + i);
                sink(scratch);
            }
            done += k;
        }
        // The response parameter carries the bytes sent, cut to 32 bits.
        SimResult r = reply(ptpcode::OK, {static_cast<uint32_t>(n)});
        r.dataSent = true;
        r.dataBytes = n;
        if (unplugs && camera) {
            camera->unplug();
            r.responded = false;
            r.dataComplete = false;
        }
        return r;
    }

    SimResult release(const SimCommand& command)
    {
        // Parameter 1 is a half press, answered with the status a test set; 2 is a full press that
        // shoots; both need remote mode first.
        const uint32_t press = command.params.empty() ? 0 : command.params[0];
        if (!remote)
            return reply(ptpcode::DeviceBusy);
        if (press == 1)
            return reply(ptpcode::OK, {halfStatus});
        if (press != 2)
            return reply(ptpcode::InvalidParameter);
        if (fullCode != ptpcode::OK)
            return reply(fullCode);
        shoot();
        return reply(ptpcode::OK, {0});
    }

    SimResult finishTransfer(const SimCommand& command, bool done)
    {
        const uint32_t handle = command.params.empty() ? 0 : command.params[0];
        // A handle already completed or cancelled is no longer buffered and so is refused.
        if (buffer.erase(handle) == 0)
            return reply(ptpcode::InvalidObjectHandle);
        (done ? completed : cancelled).push_back(handle);
        return reply(ptpcode::OK);
    }
};

SimCanonBody::SimCanonBody() : m_state(std::make_shared<State>()) {}

SimPersonality SimCanonBody::personality(std::u16string model) const
{
    SimPersonality p;
    p.name = "canon";
    p.usbVendorId = 0x04A9;
    p.usbProductId = 0x32F4;
    p.vendorExtensionId = 0x0000000B;
    p.vendorExtensionVersion = 100;
    p.vendorExtensionDesc = u"";
    p.manufacturer = u"Canon Inc.";
    p.model = std::move(model);
    p.serialNumber = u"DEVINFO0001";
    p.extraEvents = {cc::EvObjectAdded, cc::EvRequestObjectTransfer, cc::EvPropValueChanged, cc::EvAvailListChanged};
    // The shutter counter, read-only, as a UINT32.
    p.extraProperties.push_back(
        {cc::PropShutterCounter, 0x0006, false, SimValue::num(0), SimValue::num(4321), std::monostate{}});

    // Each handler holds its own reference to the state and takes its mutex for the whole call,
    // after the body's lock the body already holds.
    const std::shared_ptr<State> s = m_state;
    auto locked = [s](auto fn) {
        return [s, fn](const SimCommand& c, const SimPtpCamera::DataSink& sink) {
            std::lock_guard lock(s->mutex);
            return fn(*s, c, sink);
        };
    };
    auto param0 = [](const SimCommand& c) { return c.params.empty() ? 0u : c.params[0]; };

    p.extraOperations[cc::GetDeviceInfoEx] = locked([](State&, const SimCommand&, const SimPtpCamera::DataSink& sink) {
        ByteWriter w(zq::Endian::Little);
        // A fixed leading word, then three counted lists: events, properties, and an empty third
        // list.
        w.u32(0x20);
        for (const std::vector<uint32_t>& list :
             {std::vector<uint32_t>{cc::EvObjectAdded, cc::EvRequestObjectTransfer},
              std::vector<uint32_t>{cc::PropCaptureDestination, cc::PropImageFormat}, std::vector<uint32_t>{}}) {
            w.u32(static_cast<uint32_t>(list.size()));
            for (uint32_t v : list)
                w.u32(v);
        }
        return sendBlob(w.take(), sink);
    });
    p.extraOperations[cc::SetRemoteMode] = locked([param0](State& st, const SimCommand& c, const auto&) {
        // A cold body refuses to enter remote mode but may leave it; only CloseSession clears
        // cold.
        if (st.cold && param0(c) != 0)
            return reply(ptpcode::DeviceBusy);
        st.remote = param0(c) != 0;
        return reply(ptpcode::OK);
    });
    p.extraOperations[cc::SetEventMode] = locked([param0](State& st, const SimCommand& c, const auto&) {
        st.events = param0(c) != 0;
        if (st.events)
            st.reportOnEventsOn();
        return reply(ptpcode::OK);
    });
    p.extraOperations[cc::GetEvent] =
        locked([](State& st, const SimCommand&, const SimPtpCamera::DataSink& sink) { return st.getEvent(sink); });
    p.extraOperations[cc::TransferComplete] =
        locked([](State& st, const SimCommand& c, const auto&) { return st.finishTransfer(c, true); });
    p.extraOperations[cc::CancelTransfer] =
        locked([](State& st, const SimCommand& c, const auto&) { return st.finishTransfer(c, false); });
    p.extraOperations[cc::SetPcHddCapacity] = locked([](State& st, const SimCommand&, const auto&) {
        ++st.capacityReports;
        return reply(ptpcode::OK);
    });
    p.extraOperations[cc::RequestDevicePropValue] = locked([param0](State& st, const SimCommand& c, const auto&) {
        const uint32_t prop = param0(c);
        // Only these three properties produce a record, and they do so whatever the event mode;
        // any other code still answers OK.
        if (prop == cc::PropSerialNumber || prop == cc::PropCaptureDestination || prop == cc::PropImageFormat)
            st.record(cc::EvPropValueChanged, st.propertyRecord(static_cast<uint16_t>(prop)));
        return reply(ptpcode::OK);
    });
    p.extraOperations[cc::SetDevicePropValueEx] =
        locked([](State& st, const SimCommand& c, const auto&) { return st.setPropEx(c); });
    p.extraOperations[cc::RemoteReleaseOn] =
        locked([](State& st, const SimCommand& c, const auto&) { return st.release(c); });
    p.extraOperations[cc::RemoteReleaseOff] = locked([](State& st, const SimCommand&, const auto&) {
        return st.remote ? reply(ptpcode::OK) : reply(ptpcode::DeviceBusy);
    });
    p.extraOperations[ptpcode::GetPartialObject] = locked(
        [](State& st, const SimCommand& c, const SimPtpCamera::DataSink& sink) { return st.partialObject(c, sink); });
    // A new session (after a replug too) hears of the buffer again.
    p.extraOperations[ptpcode::OpenSession] = locked([](State& st, const SimCommand&, const auto&) {
        // Declining lets the body open its session as usual after this state resets its modes.
        st.remote = st.events = st.reportedThisSession = false;
        return declined();
    });
    // The session's end warms a cold body and lets the next session hear of its buffer again.
    p.extraOperations[ptpcode::CloseSession] = locked([](State& st, const SimCommand&, const auto&) {
        st.cold = false;
        st.remote = st.events = st.reportedThisSession = false;
        return declined();
    });
    return p;
}

void SimCanonBody::attach(SimPtpCamera& camera)
{
    // The state keeps only a pointer: shots on the card and unplugging during a piece reach the
    // camera through it.
    std::lock_guard lock(m_state->mutex);
    m_state->camera = &camera;
}

void SimCanonBody::setCold(bool cold)
{
    std::lock_guard lock(m_state->mutex);
    m_state->cold = cold;
}

void SimCanonBody::setRawFormat(uint16_t format)
{
    std::lock_guard lock(m_state->mutex);
    m_state->rawFormat = format;
}

void SimCanonBody::setImageFormat(std::vector<SimCanonEntry> entries)
{
    std::lock_guard lock(m_state->mutex);
    m_state->imageFormat = std::move(entries);
    // As with SetDevicePropValueEx, a change made by the test is reported only while event mode is
    // on; other setters report nothing.
    if (m_state->events)
        m_state->record(cc::EvPropValueChanged, m_state->propertyRecord(cc::PropImageFormat));
}

void SimCanonBody::setAllowedImageFormats(std::vector<std::vector<SimCanonEntry>> values)
{
    std::lock_guard lock(m_state->mutex);
    m_state->allowed = std::move(values);
}

void SimCanonBody::setDestination(uint32_t destination)
{
    std::lock_guard lock(m_state->mutex);
    m_state->destination = destination;
}

void SimCanonBody::setSerial(std::string serial)
{
    std::lock_guard lock(m_state->mutex);
    m_state->serial = std::move(serial);
}

void SimCanonBody::setShotContent(uint16_t format, SimContent content)
{
    std::lock_guard lock(m_state->mutex);
    m_state->shotContent[format] = std::move(content);
}

uint32_t SimCanonBody::leaveInBuffer(uint16_t format, SimContent content)
{
    // One file under a fresh card number; returns its buffer handle.
    return leaveShotInBuffer({{format, std::move(content)}}).front();
}

std::vector<uint32_t> SimCanonBody::leaveShotInBuffer(std::vector<std::pair<uint16_t, SimContent>> files)
{
    std::lock_guard lock(m_state->mutex);
    // The files of one call share one card number and differ in extension. No record is queued
    // now: they are announced by the next report when event mode is turned on in a session.
    const uint32_t number = m_state->nextCardNumber++;
    std::vector<uint32_t> handles;
    for (auto& [format, content] : files) {
        SimCanonBuffered b{m_state->nextHandle++, format, std::move(content), State::fileName(number, format)};
        m_state->buffer[b.handle] = b;
        handles.push_back(b.handle);
    }
    return handles;
}

void SimCanonBody::queueRecord(uint16_t code, Blob payload)
{
    std::lock_guard lock(m_state->mutex);
    m_state->record(code, std::move(payload));
}

void SimCanonBody::setFlooding(bool flooding)
{
    std::lock_guard lock(m_state->mutex);
    m_state->flooding = flooding;
}

void SimCanonBody::setHalfPressStatus(uint32_t status)
{
    std::lock_guard lock(m_state->mutex);
    m_state->halfStatus = status;
}

void SimCanonBody::setFullPressCode(uint16_t code)
{
    std::lock_guard lock(m_state->mutex);
    m_state->fullCode = code;
}

void SimCanonBody::unplugAtPiece(int n)
{
    std::lock_guard lock(m_state->mutex);
    m_state->unplugAtPiece = n;
}

// Handles come out in ascending order, as the map keeps them.
std::vector<uint32_t> SimCanonBody::buffered() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<uint32_t> out;
    for (const auto& [handle, b] : m_state->buffer)
        out.push_back(handle);
    return out;
}

std::vector<uint32_t> SimCanonBody::completed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->completed;
}

std::vector<uint32_t> SimCanonBody::cancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

std::vector<uint32_t> SimCanonBody::piecePositions() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->positions;
}

int SimCanonBody::capacityReports() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->capacityReports;
}

bool SimCanonBody::remoteMode() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->remote;
}

bool SimCanonBody::eventMode() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
}

uint32_t SimCanonBody::destination() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->destination;
}

std::vector<SimCanonEntry> SimCanonBody::imageFormat() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->imageFormat;
}

int SimCanonBody::shots() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->shots;
}

} // namespace zqtest
