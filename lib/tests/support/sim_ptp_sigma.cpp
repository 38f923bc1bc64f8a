// The simulated Sigma body: its handlers decode the host's data phases and answer from the body's
// state under its own mutex. Test thread and device thread; see the header.
#include "support/sim_ptp_sigma.h"

#include <algorithm>
#include <cstring>

#include "support/byte_writer.h"

namespace zqtest {

namespace {

// Byte width of each of the 16 fields of every data group, indexed as [group - 1][field]. The
// encoder and the SetDataGroup decoder both read this table, so a change here changes both sides
// of the format.
constexpr std::array<std::array<uint8_t, 16>, 5> WIDTHS = {{
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6, 1, 1, 1, 1},
    {6, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 4, 2, 1, 3, 1},
}};

uint8_t sum8(std::span<const uint8_t> bytes, size_t from = 0)
{
    // An 8-bit wrapping sum of the bytes from `from` to the end. For example, 0xFF then 0x02 sum
    // to 0x01.
    uint8_t s = 0;
    for (size_t i = from; i < bytes.size(); ++i)
        s = static_cast<uint8_t>(s + bytes[i]);
    return s;
}

unsigned typeSize(uint16_t type)
{
    // Bytes per value for each entry type. Any type not listed, such as 5, takes 8 bytes.
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    default:
        return 8;
    }
}

Blob valueBytes(const SimIfdValue& v)
{
    ByteWriter w(zq::Endian::Little);
    // Type 2 is text and is written with its terminating zero. "5.00" therefore takes 5 bytes and
    // does not fit inline in an entry.
    if (v.type == 2) {
        w.text(v.text).u8(0);
        return w.take();
    }
    for (int64_t x : v.values)
        w.un(static_cast<uint64_t>(x), typeSize(v.type));
    return w.take();
}

SimResult code(uint16_t c)
{
    SimResult r;
    r.code = c;
    return r;
}

SimResult send(const Blob& payload, const SimPtpCamera::DataSink& sink)
{
    // Marks a data phase and passes the payload to the sink. The response code is left at
    // SimResult's default.
    SimResult r;
    r.dataSent = true;
    r.dataBytes = payload.size();
    sink(payload);
    return r;
}

// The payload of a checksummed block the host sent; none when it does not add up.
std::optional<Blob> blockPayload(const std::optional<Blob>& data)
{
    // A block is a length byte, the payload, then the sum8 of everything before the checksum. For
    // example, {2, 0x01, 0x01, 0x04} passes, since 2 + 1 + 1 = 4, and yields {1, 1}.
    if (!data || data->size() < 2 || data->size() != static_cast<size_t>((*data)[0]) + 2)
        return std::nullopt;
    if (sum8(std::span<const uint8_t>(*data).first(data->size() - 1)) != data->back())
        return std::nullopt;
    return Blob(data->begin() + 1, data->end() - 1);
}

// The first value byte of each inline entry of an IFD block the host sent.
std::optional<std::map<uint16_t, uint8_t>> ifdBytes(const std::optional<Blob>& data)
{
    // Thirteen bytes is the smallest valid size: the length, the count and the zero terminator (4
    // bytes each), plus the checksum. The u32 length counts the bytes after itself, excluding the
    // checksum, so the total size must be length + 5.
    if (!data || data->size() < 13)
        return std::nullopt;
    const zq::ByteReader r(*data, zq::Endian::Little);
    const uint32_t length = r.u32(0).value_or(0);
    if (length + 5 != data->size() || sum8(std::span<const uint8_t>(*data).first(length + 4)) != data->back())
        return std::nullopt;
    const uint32_t n = r.u32(4).value_or(0);
    // The count's 12-byte entries plus the terminator must fit inside the declared length. The
    // 64-bit product keeps a huge count from wrapping.
    if (8 + 12ull * n + 4 > length + 4)
        return std::nullopt;
    std::map<uint16_t, uint8_t> out;
    for (uint32_t i = 0; i < n; ++i)
        out[r.u16(8 + 12 * i).value_or(0)] = r.u8(16 + 12 * i).value_or(0);
    return out;
}

} // namespace

Blob sigmaHex(std::string_view text)
{
    Blob out;
    int high = -1;
    // Any character that is not a hex digit is skipped, so spaces and separators may appear. A
    // final unpaired digit is dropped, so "0a 1B" gives {0x0A, 0x1B}.
    for (char c : text) {
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

Blob simSigmaBlock(std::span<const uint8_t> payload)
{
    Blob out;
    // This is the counterpart of blockPayload. The payload must be at most 255 bytes so that the
    // length byte can hold its size.
    out.push_back(static_cast<uint8_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(sum8(out));
    return out;
}

Blob simSigmaIfd(const std::map<uint16_t, SimIfdValue>& entries)
{
    std::vector<Blob> values;
    size_t outOfLine = 0;
    for (const auto& [tag, v] : entries) {
        values.push_back(valueBytes(v));
        if (values.back().size() > 4)
            outOfLine += values.back().size();
    }
    const size_t n = entries.size();
    ByteWriter w(zq::Endian::Little);
    // The layout is a u32 length of 12n + 8 + out-of-line bytes, the u32 count, the entries in
    // ascending tag order, a zero u32, the long values, then the checksum. Offsets count from the
    // start of the block, so the first long value sits at 4 + 4 + 12n + 4.
    w.u32(static_cast<uint32_t>(12 * n + 8 + outOfLine)).u32(static_cast<uint32_t>(n));
    uint32_t offset = static_cast<uint32_t>(12 * n + 12);
    size_t i = 0;
    for (const auto& [tag, v] : entries) {
        const Blob& bytes = values[i++];
        const uint32_t count =
            v.type == 2 ? static_cast<uint32_t>(bytes.size()) : static_cast<uint32_t>(v.values.size());
        w.u16(tag).u16(v.type).u32(count);
        // Values of up to 4 bytes are written inline, zero-padded. One entry holding "5.00"
        // instead gets offset 24, a length of 25 and a 30-byte block, which matches ifdBytes'
        // length + 5 check.
        if (bytes.size() <= 4) {
            w.bytes(bytes).zeros(4 - bytes.size());
        } else {
            w.u32(offset);
            offset += static_cast<uint32_t>(bytes.size());
        }
    }
    w.u32(0);
    for (const Blob& bytes : values)
        if (bytes.size() > 4)
            w.bytes(bytes);
    Blob out = w.take();
    out.push_back(sum8(out));
    return out;
}

Blob simSigmaDataGroup(int group, uint16_t present, const std::array<uint64_t, 16>& values)
{
    ByteWriter w(zq::Endian::Little);
    // The u16 mask says which fields follow. The fields present are written in field order at
    // their WIDTHS width, absent fields take no bytes, and `group` counts from 1.
    w.u16(present);
    for (int i = 0; i < 16; ++i)
        if (present >> i & 1)
            w.un(values[i], WIDTHS[group - 1][i]);
    return simSigmaBlock(w.out());
}

Blob simSigmaPictFileInfo2(const std::vector<SimSigmaFile>& files, bool relative)
{
    // Header, the record offsets, the 24-byte records, then each file's path and name texts.
    const size_t n = files.size();
    const size_t recordsAt = 8 + 4 * n;
    ByteWriter w(zq::Endian::Little);
    // Each 24-byte record holds an address, a size, a path offset, a name offset, a 4-byte
    // extension, a width and a height.
    w.u32(0).u32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i)
        w.u32(static_cast<uint32_t>(recordsAt + 24 * i));
    size_t textAt = recordsAt + 24 * n;
    std::vector<std::string> texts;
    for (size_t i = 0; i < n; ++i) {
        const SimSigmaFile& f = files[i];
        const size_t record = recordsAt + 24 * i;
        // In relative mode the text offsets count from the record's own start, not from the
        // listing's. With one file, the records start at 12 and the path at 36, which is written
        // as 36 absolute or 24 relative. The 14-character path is copied for every file, so the
        // name follows at 51.
        const size_t base = relative ? record : 0;
        const std::string path = "/DCIM/100SIGMA";
        w.u32(f.address).u32(static_cast<uint32_t>(f.content.size()));
        w.u32(static_cast<uint32_t>(textAt - base));
        textAt += path.size() + 1;
        texts.push_back(path);
        if (f.name.empty()) {
            w.u32(0x7FFFFFF0u); // no name: an offset past the listing
        } else {
            w.u32(static_cast<uint32_t>(textAt - base));
            textAt += f.name.size() + 1;
            texts.push_back(f.name);
        }
        // The extension is cut or zero-padded to exactly 4 bytes.
        char ext[4] = {0, 0, 0, 0};
        std::memcpy(ext, f.extension.data(), std::min<size_t>(4, f.extension.size()));
        w.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ext), 4));
        w.u16(f.width).u16(f.height);
    }
    for (const std::string& t : texts)
        w.text(t).u8(0);
    return w.take();
}

SimSigmaBody::SimSigmaBody()
{
    // Goes through setField, so each field's presence bit is set along with its value.
    auto put = [&](int group, std::initializer_list<std::pair<int, uint64_t>> fields) {
        for (const auto& [f, v] : fields)
            setField(group, f, v);
    };
    // A body at rest: 1/125 at f/2.8, ISO 100, no compensation, buffer free; single shots in
    // manual with DNG+JPEG to the card.
    put(1, {{0, 0x70}, {1, 0x20}, {2, 0}, {3, 0}, {4, 0x20}, {5, 0}, {8, 1}});
    put(2, {{0, 1}, {2, 0x14}, {3, 1}, {13, 1}, {14, 1}, {15, 18}});
    put(3, {{15, 1}});
    put(4, {{7, 1}});
    put(5, {{1, 5500}});
    m_offered[1] = {3, {1, 2, 3, 4, 5}, {}};
    m_offered[2] = {3, {1, 2, 3}, {}};
    m_offered[11] = {3, {1, 2, 3}, {}};
    m_offered[20] = {3, {2, 18, 16}, {}};
    m_offered[200] = {3, {1, 2, 3, 4}, {}};
    m_offered[209] = {3, {0, 1, 1}, {}};
    m_offered[210] = {9, {768, 2304, 85}, {}};
    m_offered[212] = {9, {-1280, 3328, 85}, {}};
    m_offered[215] = {9, {1280, 3840, 85}, {}};
    m_offered[217] = {9, {-768, 768, 85}, {}};
    m_offered[250] = {3, {1, 2, 3}, {}};
    m_offered[301] = {3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}};
    m_offered[302] = {3, {2500, 10000, 100}, {}};
    m_offered[600] = {3, {1, 2, 3, 4}, {}};
}

std::vector<SimSigmaFile> SimSigmaBody::dngAndJpeg(int number, size_t bytes)
{
    char base[16];
    // Zero-padded to four digits, so shot 3 is named SDIM0003. The JPEG comes first and the DNG
    // second, and the DNG is 1000 bytes longer.
    std::snprintf(base, sizeof base, "SDIM%04d", number % 10000);
    std::vector<SimSigmaFile> files(2);
    files[0].name = std::string(base) + ".JPG";
    files[0].extension = "JPG";
    files[1].name = std::string(base) + ".DNG";
    files[1].extension = "DNG";
    for (size_t f = 0; f < 2; ++f) {
        files[f].content.resize(bytes + f * 1000);
        for (size_t i = 0; i < files[f].content.size(); ++i)
            files[f].content[i] = static_cast<uint8_t>((i * 31 + f * 7 + number) & 0xFF);
    }
    return files;
}

SimPersonality SimSigmaBody::personality(const std::shared_ptr<SimSigmaBody>& body, std::u16string model)
{
    SimPersonality p;
    p.name = "sigma";
    p.usbVendorId = 0x1003; // Sigma's USB vendor id
    p.vendorExtensionId = 0x00000006;
    p.vendorExtensionVersion = 100;
    p.vendorExtensionDesc = u"microsoft.com: 1.0;";
    p.manufacturer = u"SIGMA";
    p.model = std::move(model);
    p.serialNumber = u"";
    const uint16_t codes[] = {
        sigmacode::GetDataGroup1,      sigmacode::GetDataGroup2,    sigmacode::GetDataGroup3,
        sigmacode::GetDataGroup4,      sigmacode::GetDataGroup5,    sigmacode::SetDataGroup1,
        sigmacode::SetDataGroup2,      sigmacode::SetDataGroup3,    sigmacode::SetDataGroup4,
        sigmacode::SetDataGroup5,      sigmacode::GetCaptStatus,    sigmacode::SnapCommand,
        sigmacode::ClearImageDBSingle, sigmacode::GetPicture,       sigmacode::GetCamStatus2,
        sigmacode::GetPictFileInfo2,   sigmacode::CloseApplication, sigmacode::GetIfd9030,
        sigmacode::GetIfd9031,         sigmacode::SetIfd9032,       sigmacode::GetStillCine,
        sigmacode::SetStillCine,       sigmacode::ConfigApi,        sigmacode::GetCamOpPermission,
        sigmacode::SetCamOpPermission,
    };
    // Every listed code goes to answer() on the same body. The shared_ptr in each handler keeps
    // the body alive as long as the personality.
    for (uint16_t c : codes)
        p.extraOperations[c] = [body](const SimCommand& cmd, const SimPtpCamera::DataSink& sink) {
            return body->answer(cmd, sink);
        };
    return p;
}

void SimSigmaBody::setShot(std::vector<uint16_t> script, std::vector<SimSigmaFile> files, uint8_t destination)
{
    std::lock_guard lock(m_mutex);
    // Applies to every later SnapCommand. Empty files make each shot generate its own JPEG and DNG
    // pair.
    m_shotScript = std::move(script);
    m_shotFiles = std::move(files);
    m_shotDestination = destination;
}

uint8_t SimSigmaBody::shootOnBody(std::vector<SimSigmaFile> files, uint8_t destination)
{
    SimSigmaFrame f;
    f.status = 5;
    f.destination = destination;
    f.files = std::move(files);
    // Unlike SnapCommand, the frame is ready at once and is listed in m_changed, so the next
    // GetCamStatus2 reports it.
    return addFrame(std::move(f));
}

uint8_t SimSigmaBody::addFrame(SimSigmaFrame frame)
{
    std::lock_guard lock(m_mutex);
    const uint8_t id = assignAddresses(frame);
    m_frames[id] = std::move(frame);
    m_changed.push_back(id);
    return id;
}

uint8_t SimSigmaBody::assignAddresses(SimSigmaFrame& frame)
{
    // Called with the mutex held. Only files still at address 0 get one. The step rounds the size
    // up to 64 KiB and adds a further 64 KiB, so 70000 bytes advance the next address by 131072 +
    // 65536.
    for (SimSigmaFile& f : frame.files)
        if (f.address == 0) {
            f.address = m_nextAddress;
            m_nextAddress += static_cast<uint32_t>((f.content.size() + 0xFFFF) & ~size_t(0xFFFF)) + 0x10000;
        }
    // With no frames left, the head jumps to the tail so the database starts at this frame. Ids
    // are uint8 and wrap from 255 to 0.
    if (m_frames.empty())
        m_head = m_tail;
    return m_tail++;
}

void SimSigmaBody::setDatabase(uint8_t head, uint8_t tail)
{
    std::lock_guard lock(m_mutex);
    // Lets a test place head and tail anywhere, such as just before the 255-to-0 wrap.
    m_head = head;
    m_tail = tail;
}

void SimSigmaBody::setField(int group, int field, uint64_t value)
{
    std::lock_guard lock(m_mutex);
    m_values[group - 1][field] = value;
    // Groups count from 1 and fields from 0 to 15. Setting a field also marks it present.
    m_present[group - 1] = static_cast<uint16_t>(m_present[group - 1] | 1u << field);
}

void SimSigmaBody::clearField(int group, int field)
{
    std::lock_guard lock(m_mutex);
    // The old value stays stored but is no longer sent.
    m_present[group - 1] = static_cast<uint16_t>(m_present[group - 1] & ~(1u << field));
}

std::optional<uint64_t> SimSigmaBody::field(int group, int field) const
{
    std::lock_guard lock(m_mutex);
    if ((m_present[group - 1] >> field & 1) == 0)
        return std::nullopt;
    return m_values[group - 1][field];
}

void SimSigmaBody::ignoreWrites(int group, int field)
{
    std::lock_guard lock(m_mutex);
    // SetDataGroup still answers OK for this field but leaves its value unchanged.
    m_ignored.insert({group, field});
}

void SimSigmaBody::setOffered(uint16_t tag, SimIfdValue value)
{
    std::lock_guard lock(m_mutex);
    // A value with no numbers and no text removes the tag from the offered IFD.
    if (value.values.empty() && value.text.empty())
        m_offered.erase(tag);
    else
        m_offered[tag] = std::move(value);
}

void SimSigmaBody::setOpPermission(uint8_t value)
{
    std::lock_guard lock(m_mutex);
    m_opPermission = value;
    // Queues the GetCamOpPermission code, so the next GetCamStatus2 reports that the permission
    // changed.
    m_changedOps.push_back(sigmacode::GetCamOpPermission);
}

uint8_t SimSigmaBody::opPermission() const
{
    std::lock_guard lock(m_mutex);
    return m_opPermission;
}

void SimSigmaBody::setStillCine(uint8_t mode, bool switchable)
{
    std::lock_guard lock(m_mutex);
    m_stillCine = mode;
    m_cineSwitchable = switchable;
}

uint8_t SimSigmaBody::stillCine() const
{
    std::lock_guard lock(m_mutex);
    return m_stillCine;
}

void SimSigmaBody::setStalled(bool stalled)
{
    std::lock_guard lock(m_mutex);
    m_stalled = stalled;
}

void SimSigmaBody::setRelativeNames(bool relative)
{
    std::lock_guard lock(m_mutex);
    m_relativeNames = relative;
}

void SimSigmaBody::refuseConfigApi(bool refuse)
{
    std::lock_guard lock(m_mutex);
    m_refuseConfig = refuse;
}

uint8_t SimSigmaBody::focusMode() const
{
    std::lock_guard lock(m_mutex);
    return m_focus;
}

std::vector<uint8_t> SimSigmaBody::cleared() const
{
    std::lock_guard lock(m_mutex);
    return m_cleared;
}

std::optional<SimSigmaFrame> SimSigmaBody::frame(uint8_t id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_frames.find(id);
    return it == m_frames.end() ? std::nullopt : std::optional<SimSigmaFrame>(it->second);
}

size_t SimSigmaBody::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

uint8_t SimSigmaBody::head() const
{
    std::lock_guard lock(m_mutex);
    return m_head;
}

uint8_t SimSigmaBody::tail() const
{
    std::lock_guard lock(m_mutex);
    return m_tail;
}

void SimSigmaBody::reportChange(uint16_t imageId)
{
    std::lock_guard lock(m_mutex);
    m_changed.push_back(imageId);
}

void SimSigmaBody::advance()
{
    // Called with the mutex held. Each call takes one status per scripted frame, so a script {1,
    // 5} needs two GetCamStatus2 polls to reach 5.
    for (auto& [id, f] : m_frames)
        if (!f.script.empty()) {
            f.status = f.script.front();
            f.script.erase(f.script.begin());
            m_changed.push_back(id);
        }
}

void SimSigmaBody::clearFrame(uint8_t id)
{
    // The head moves past ids that no longer have a frame and stops at the tail. Clearing a frame
    // in the middle leaves the head where it is. The id is recorded even if no such frame existed.
    m_frames.erase(id);
    m_cleared.push_back(id);
    while (m_head != m_tail && m_frames.count(m_head) == 0)
        ++m_head;
}

// The body lists the files of its oldest frame that waits for the computer.
const SimSigmaFrame* SimSigmaBody::listedFrame() const
{
    // Walks from head to tail with uint8 wrap, and takes the first frame whose status is 5 and
    // whose destination has bit 1 set.
    for (uint8_t id = m_head; id != m_tail; ++id)
        if (auto it = m_frames.find(id);
            it != m_frames.end() && it->second.status == 5 && (it->second.destination & 2) != 0)
            return &it->second;
    return nullptr;
}

SimResult SimSigmaBody::answer(const SimCommand& c, const SimPtpCamera::DataSink& sink)
{
    // The whole answer runs under the mutex, which advance, clearFrame, listedFrame and
    // assignAddresses rely on.
    std::lock_guard lock(m_mutex);
    const auto param = [&](size_t i) { return i < c.params.size() ? c.params[i] : 0u; };
    namespace sc = sigmacode;
    const uint16_t gets[] = {sc::GetDataGroup1, sc::GetDataGroup2, sc::GetDataGroup3, sc::GetDataGroup4,
                             sc::GetDataGroup5};
    const uint16_t sets[] = {sc::SetDataGroup1, sc::SetDataGroup2, sc::SetDataGroup3, sc::SetDataGroup4,
                             sc::SetDataGroup5};
    for (int g = 0; g < 5; ++g) {
        if (c.code == gets[g]) {
            std::array<uint64_t, 16> values = m_values[g];
            uint16_t present = m_present[g];
            if (g == 0) {
                // Field 8 of group 1 always reflects m_stalled (0 when stalled, 1 otherwise),
                // whatever value is stored.
                values[8] = m_stalled ? 0 : 1;
                present |= 1u << 8;
            }
            return send(simSigmaDataGroup(g + 1, present, values), sink);
        }
        if (c.code == sets[g]) {
            // The set payload has the same layout as a get, and its length must match the mask
            // exactly. Every field is parsed before any is written, so a malformed block changes
            // nothing.
            const std::optional<Blob> payload = blockPayload(c.dataOut);
            if (!payload || payload->size() < 2)
                return code(ptpcode::InvalidParameter);
            const zq::ByteReader r(*payload, zq::Endian::Little);
            const uint16_t present = r.u16(0).value_or(0);
            size_t at = 2;
            std::vector<std::pair<int, uint64_t>> writes;
            for (int i = 0; i < 16; ++i) {
                if ((present >> i & 1) == 0)
                    continue;
                const auto v = r.uN(at, WIDTHS[g][i]);
                if (!v)
                    return code(ptpcode::InvalidParameter);
                writes.push_back({i, *v});
                at += WIDTHS[g][i];
            }
            if (at != payload->size())
                return code(ptpcode::InvalidParameter);
            for (const auto& [i, v] : writes) {
                if (m_ignored.count({g + 1, i}))
                    continue;
                // The program mode shares its byte with flags of the body's own in the high bits.
                const uint64_t kept = g == 1 && i == 2 ? (m_values[g][i] & 0xF0) | (v & 0x0F) : v;
                m_values[g][i] = kept;
                m_present[g] = static_cast<uint16_t>(m_present[g] | 1u << i);
            }
            return code(ptpcode::OK);
        }
    }
    switch (c.code) {
    case sc::GetCaptStatus: {
        const uint8_t id = static_cast<uint8_t>(param(0));
        auto it = m_frames.find(id);
        const uint16_t status = it == m_frames.end() ? 0 : it->second.status;
        const uint8_t dest = it == m_frames.end() ? 0 : it->second.destination;
        // The six bytes are the id, the head, the tail, the status low and high bytes, and the
        // destination. An unknown id reports status 0 and destination 0.
        const uint8_t payload[6] = {
            id, m_head, m_tail, static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8), dest};
        return send(simSigmaBlock(payload), sink);
    }
    case sc::SnapCommand: {
        const std::optional<Blob> payload = blockPayload(c.dataOut);
        // The payload must be exactly two bytes, with 1 as the second.
        if (!payload || payload->size() != 2 || (*payload)[1] != 1)
            return code(ptpcode::InvalidParameter);
        if (m_stalled || m_stillCine == 2)
            return code(ptpcode::DeviceBusy);
        // The new frame keeps SimSigmaFrame's default status and is not added to m_changed. Only
        // advance() reports it, one script step per poll.
        SimSigmaFrame f;
        f.destination = m_shotDestination;
        f.script = m_shotScript;
        ++m_shots;
        f.files = m_shotFiles.empty() ? dngAndJpeg(m_shots) : m_shotFiles;
        const uint8_t id = assignAddresses(f);
        m_frames[id] = std::move(f);
        return code(ptpcode::OK);
    }
    case sc::ClearImageDBSingle: {
        // The data phase must be one byte equal to the first parameter.
        if (!c.dataOut || c.dataOut->size() != 1 || (*c.dataOut)[0] != param(0) || param(0) > 255)
            return code(ptpcode::InvalidParameter);
        clearFrame(static_cast<uint8_t>(param(0)));
        return code(ptpcode::OK);
    }
    case sc::GetPicture: {
        const uint32_t address = param(0), offset = param(1), length = param(2);
        for (auto& [id, f] : m_frames)
            for (SimSigmaFile& file : f.files) {
                if (file.address != address)
                    continue;
                // Busy answers are counted down first, then failures, and both come before any
                // data, so a test can script retries.
                if (file.busyReads > 0) {
                    --file.busyReads;
                    return code(ptpcode::DeviceBusy);
                }
                if (file.failedReads > 0) {
                    --file.failedReads;
                    return code(ptpcode::GeneralError);
                }
                if (offset > file.content.size())
                    return code(ptpcode::InvalidParameter);
                // An offset equal to the size gives 0 bytes and `more` 0. A 100-byte file read at
                // 60 for 64 gives 40 bytes, again with `more` 0. A stalling file always gives 0
                // bytes with `more` set.
                const size_t n = file.stalls ? 0 : std::min<size_t>(length, file.content.size() - offset);
                const bool more = file.stalls || offset + n < file.content.size();
                ByteWriter w(zq::Endian::Little);
                w.u32(static_cast<uint32_t>(n));
                w.bytes(std::span<const uint8_t>(file.content).subspan(offset, n));
                w.u16(more ? 1 : 0).u8(2).zeros(2).u8(0xA5);
                return send(w.take(), sink);
            }
        return code(ptpcode::InvalidParameter);
    }
    case sc::GetCamStatus2: {
        // Advancing first means that script steps show up in this same poll.
        advance();
        // Region: length (unused), count, the entries, 0, the lists, then the checksum byte that
        // tag 1 points at.
        std::map<uint16_t, SimIfdValue> e;
        e[1] = {4, {0}, {}};
        e[2] = {3, {m_stalled ? 3 : 1}, {}};
        std::vector<int64_t> ops(m_changedOps.begin(), m_changedOps.end());
        std::vector<int64_t> ids(m_changed.begin(), m_changed.end());
        // Any id above 255 switches tag 5 to two-byte values.
        const bool wide = std::any_of(ids.begin(), ids.end(), [](int64_t v) { return v > 255; });
        e[4] = {3, ops, {}};
        e[5] = {static_cast<uint16_t>(wide ? 3 : 1), ids, {}};
        Blob body = simSigmaIfd(e);
        // Removes simSigmaIfd's checksum so that tag 1 can point at where the checksum will go.
        // The checksum is then recomputed over the patched bytes, whose value field begins at byte
        // 16, after 8 header bytes, tag, type and count.
        body.pop_back();
        const uint32_t at = static_cast<uint32_t>(body.size());
        // Tag 1 is the first entry: its value stands at byte 16.
        body[16] = static_cast<uint8_t>(at);
        body[17] = static_cast<uint8_t>(at >> 8);
        body.push_back(sum8(body));
        // Both change lists are emptied, so each change is reported only once.
        m_changed.clear();
        m_changedOps.clear();
        return send(body, sink);
    }
    case sc::GetPictFileInfo2: {
        const SimSigmaFrame* f = listedFrame();
        return send(simSigmaPictFileInfo2(f ? f->files : std::vector<SimSigmaFile>(), m_relativeNames), sink);
    }
    case sc::CloseApplication:
        // The data phase must be exactly two zero bytes. No data phase at all is also refused.
        return code(c.dataOut == Blob{0, 0} ? ptpcode::OK : ptpcode::InvalidParameter);
    case sc::GetIfd9030:
        return send(simSigmaIfd(m_offered), sink);
    case sc::GetIfd9031:
        return send(simSigmaIfd({{1, {1, {m_focus}, {}}}}), sink);
    case sc::SetIfd9032: {
        const auto entries = ifdBytes(c.dataOut);
        if (!entries || !entries->count(1))
            return code(ptpcode::InvalidParameter);
        m_focus = entries->at(1);
        return code(ptpcode::OK);
    }
    case sc::GetStillCine:
        return send(simSigmaIfd({{1, {1, {m_stillCine}, {}}}}), sink);
    case sc::SetStillCine: {
        const auto entries = ifdBytes(c.dataOut);
        if (!entries || !entries->count(1))
            return code(ptpcode::InvalidParameter);
        if (!m_cineSwitchable)
            return code(ptpcode::AccessDenied);
        // Any value other than 1 is stored as 2.
        m_stillCine = entries->at(1) == 1 ? 1 : 2;
        return code(ptpcode::OK);
    }
    case sc::ConfigApi: {
        if (m_refuseConfig)
            return code(ptpcode::AccessDenied);
        if (param(0) != 0)
            return code(ptpcode::InvalidParameter);
        // The version is sent as the float's raw bits in a type 11 entry, which typeSize gives 4
        // bytes.
        const float version = 1.5f;
        uint32_t bits = 0;
        std::memcpy(&bits, &version, 4);
        return send(
            simSigmaIfd(
                {{1, {2, {}, "SIGMA fp"}}, {2, {2, {}, "93900123"}}, {3, {2, {}, "5.00"}}, {5, {11, {bits}, {}}}}),
            sink);
    }
    case sc::GetCamOpPermission:
        return send(simSigmaIfd({{1, {1, {m_opPermission}, {}}}}), sink);
    case sc::SetCamOpPermission: {
        const auto entries = ifdBytes(c.dataOut);
        if (!entries || !entries->count(1) || entries->at(1) > 1)
            return code(ptpcode::InvalidParameter);
        // The 0x80 bit set through setOpPermission survives a host write, and the host can change
        // only the low value to 0 or 1.
        m_opPermission = static_cast<uint8_t>((m_opPermission & 0x80) | entries->at(1));
        return code(ptpcode::OK);
    }
    default:
        return code(ptpcode::OperationNotSupported);
    }
}

SimPersonality recordedSigma(const std::shared_ptr<SimSigmaBody>& body, std::vector<SimCommand>& sent)
{
    SimPersonality p = SimSigmaBody::personality(body);
    // Each handler records the command before answering, so refused commands are recorded too.
    // `sent` is held by reference and must outlive the personality.
    for (auto& [code, handler] : p.extraOperations)
        handler = [inner = handler, &sent](const SimCommand& c, const SimPtpCamera::DataSink& sink) {
            sent.push_back(c);
            return inner(c, sink);
        };
    return p;
}

} // namespace zqtest
