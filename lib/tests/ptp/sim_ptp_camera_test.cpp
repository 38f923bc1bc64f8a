// The simulated PTP body checked against ISO 15740 itself with raw transactions and hand-read
// bytes: session rules, datasets, object filters, capture events, property forms and faults.
// Nothing here goes through the core's PTP code.
#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "support/sim_ptp_camera.h"

namespace {

using namespace zqtest;
namespace pc = zqtest::ptpcode;

// Runs raw transactions against a body, numbering them as a host would.
struct Host {
    // The body under test; every transaction in these tests reaches it through transact.
    SimPtpCamera camera;
    // The transaction id op sends next. open sets it back to 1 because the body accepts only 1 as
    // the first id after OpenSession, as the session-rule cases check.
    uint32_t next = 1;
    // Bytes of the latest data phase. raw clears it before each transaction, so after a cut or
    // unplugged phase it holds only the bytes that arrived.
    Blob data;

    // Defaults to standardBody(); tests that need another personality, such as fujifilmBody(),
    // pass it here.
    explicit Host(SimPersonality personality = standardBody()) : camera(std::move(personality)) {}

    // Sends one command with exactly the id given, for tests that need a wrong, repeated or zero
    // id. The callback appends every chunk the body emits, so data ends up as those chunks joined
    // in order.
    SimResult raw(uint32_t tid, uint16_t code, std::vector<uint32_t> params = {}, std::optional<Blob> out = {})
    {
        data.clear();
        SimCommand c{tid, code, std::move(params), std::move(out), true};
        return camera.transact(c, [&](std::span<const uint8_t> b) { data.insert(data.end(), b.begin(), b.end()); });
    }
    // Uses next and then advances it, so successive op calls carry 1, 2, 3 and so on. next
    // advances even when the body refuses the transaction.
    SimResult op(uint16_t code, std::vector<uint32_t> params = {}, std::optional<Blob> out = {})
    {
        return raw(next++, code, std::move(params), std::move(out));
    }
    // Opens session 7 with transaction id 0, the id OpenSession must carry. Later cases that
    // expect SessionAlreadyOpen get 7 back as the open session's id.
    void open()
    {
        ASSERT_EQ(raw(0, pc::OpenSession, {7}).code, pc::OK);
        next = 1;
    }
};

// Reads a PTP UINT32 array: a little-endian u32 count, then that many u32 values. For example, a
// count of 2 followed by 10 and 11 gives {10, 11} with nothing left over. Trailing bytes or a
// short read fail the calling test but still return what was read.
std::vector<uint32_t> u32List(const Blob& b)
{
    zq::ByteCursor c(zq::ByteReader(b, zq::Endian::Little));
    // The count read first sizes the vector; the loop then fills it in wire order.
    std::vector<uint32_t> out(c.u32());
    for (uint32_t& v : out)
        v = c.u32();
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.remaining(), 0u);
    return out;
}

TEST(SimPtpCamera, SessionRulesFollowTheStandard)
{
    struct Case {
        const char* name;
        bool openFirst;
        uint32_t tid;
        uint16_t code;
        std::vector<uint32_t> params;
        uint16_t expect;
        std::vector<uint32_t> expectParams;
    };
    // Only the SessionAlreadyOpen case expects a response parameter: the id of the session open()
    // created. An unused parameter is refused when it is nonzero and accepted when it is zero.
    const Case cases[] = {
        {"an operation before OpenSession", false, 1, pc::GetStorageIDs, {}, pc::SessionNotOpen, {}},
        {"GetDeviceInfo needs no session", false, 0, pc::GetDeviceInfo, {}, pc::OK, {}},
        {"SessionID 0 is not a session", false, 0, pc::OpenSession, {0}, pc::InvalidParameter, {}},
        {"OpenSession carries TransactionID 0", false, 5, pc::OpenSession, {3}, pc::InvalidTransactionID, {}},
        {"a second OpenSession names the open one", true, 0, pc::OpenSession, {9}, pc::SessionAlreadyOpen, {7}},
        {"the first id after OpenSession is 1", true, 2, pc::GetStorageIDs, {}, pc::InvalidTransactionID, {}},
        {"an unknown operation", true, 1, 0x9123, {}, pc::OperationNotSupported, {}},
        {"a parameter the operation does not use", true, 1, pc::GetStorageIDs, {5}, pc::ParameterNotSupported, {}},
        {"a zero unused parameter is fine", true, 1, pc::GetStorageIDs, {0}, pc::OK, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new Host, so no session or transaction count carries over from the case
        // before.
        Host h;
        if (c.openFirst)
            h.open();
        const SimResult r = h.raw(c.tid, c.code, c.params);
        EXPECT_TRUE(r.responded);
        EXPECT_EQ(r.code, c.expect);
        EXPECT_EQ(r.params, c.expectParams);
    }
}

// Each step depends on the one before: id 1 is accepted, a repeat of 1 is refused, and 2 is then
// accepted, which shows the refused id did not use up the count. After CloseSession a new
// OpenSession must again carry id 0.
TEST(SimPtpCamera, TransactionIdsAdvanceOnlyOnAcceptedIdsAndCloseEndsTheSession)
{
    Host h;
    h.open();
    EXPECT_EQ(h.raw(1, pc::GetStorageIDs).code, pc::OK);
    EXPECT_EQ(h.raw(1, pc::GetStorageIDs).code, pc::InvalidTransactionID) << "an id used again";
    EXPECT_EQ(h.raw(2, pc::GetStorageIDs).code, pc::OK) << "the refused id did not advance the count";
    EXPECT_EQ(h.raw(3, pc::CloseSession).code, pc::OK);
    EXPECT_FALSE(h.camera.sessionOpen());
    EXPECT_EQ(h.raw(4, pc::GetStorageIDs).code, pc::SessionNotOpen);
    EXPECT_EQ(h.raw(0, pc::OpenSession, {8}).code, pc::OK) << "a closed session may be opened again";
    // deviceReset reports true while the body is attached. The unplug test shows it reporting
    // false once the body is gone.
    EXPECT_TRUE(h.camera.deviceReset());
    EXPECT_FALSE(h.camera.sessionOpen()) << "the class Device Reset drops the session";
}

TEST(SimPtpCamera, DeviceInfoAndStorageInfoHaveTheStandardLayout)
{
    Host h(fujifilmBody());
    ASSERT_EQ(h.raw(0, pc::GetDeviceInfo).code, pc::OK);
    // DeviceInfo is walked field by field in the standard's order. Each read moves the cursor, so
    // skipping or misreading one field shifts every later check.
    zq::ByteCursor c(zq::ByteReader(h.data, zq::Endian::Little));
    EXPECT_EQ(c.u16(), 100u) << "StandardVersion 1.00";
    EXPECT_EQ(c.u32(), 0x0Eu) << "VendorExtensionID";
    EXPECT_EQ(c.u16(), 100u);
    // A PTP string starts with a u8 count of UTF-16 units that includes the terminating zero, so
    // the description takes descUnits * 2 bytes.
    const uint8_t descUnits = c.u8();
    EXPECT_EQ(descUnits, 21u) << "20 characters and the terminating zero";
    c.skip(descUnits * 2);
    EXPECT_EQ(c.u16(), 0u) << "FunctionalMode";
    std::vector<uint16_t> ops(c.u32());
    for (uint16_t& op : ops)
        op = c.u16();
    for (uint16_t needed :
         {pc::GetDeviceInfo, pc::OpenSession, pc::GetObject, pc::GetPartialObject, pc::InitiateCapture})
        EXPECT_NE(std::find(ops.begin(), ops.end(), needed), ops.end()) << std::hex << needed;
    // Each of these arrays is a u32 count of u16 codes. The count is widened to 64 bits before
    // doubling so that a large count cannot wrap the byte length.
    for (int list = 0; list < 4; ++list) // events, properties, capture and image formats
        c.skip(uint64_t(c.u32()) * 2);
    const uint8_t makerUnits = c.u8();
    EXPECT_EQ(makerUnits, 9u);
    std::u16string maker;
    // Reads makerUnits - 1 units, which are the letters; the terminating zero unit is read and
    // checked separately below.
    for (int i = 0; i + 1 < makerUnits; ++i)
        maker.push_back(static_cast<char16_t>(c.u16()));
    EXPECT_EQ(maker, u"FUJIFILM");
    EXPECT_EQ(c.u16(), 0u) << "the terminating zero unit";
    EXPECT_TRUE(c.ok());

    // The session is opened only here, since GetDeviceInfo above needed none.
    h.open();
    ASSERT_EQ(h.op(pc::GetStorageIDs).code, pc::OK);
    const auto ids = u32List(h.data);
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(h.op(pc::GetStorageInfo, {ids[0]}).code, pc::OK);
    // StorageInfo in order: StorageType, FilesystemType, AccessCapability, MaxCapacity,
    // FreeSpaceInBytes, FreeSpaceInObjects. Only the first two and the capacity are checked.
    zq::ByteCursor s(zq::ByteReader(h.data, zq::Endian::Little));
    EXPECT_EQ(s.u16(), 0x0004u) << "removable RAM";
    EXPECT_EQ(s.u16(), 0x0002u) << "generic hierarchical";
    s.u16();
    EXPECT_GT(s.u64(), 0u);
    s.u64();
    s.u32();
    EXPECT_TRUE(s.ok());
    // The standard body has a single storage, and this id is not it.
    EXPECT_EQ(h.op(pc::GetStorageInfo, {0x00020001}).code, pc::InvalidStorageID);
}

TEST(SimPtpCamera, ObjectHandlesFollowTheStorageFormatAndAssociationFilters)
{
    Host h;
    SimStorage second;
    second.id = 0x00020001;
    h.camera.addStorage(second);
    // The folder sits at the root of the first storage (parent 0). Because it is an association,
    // its handle can serve as a parent filter below, while a photo's handle cannot.
    const uint32_t dcim = h.camera.addFolder(0x00010001, 0, u"DCIM");
    SimObject photo;
    photo.parent = dcim;
    photo.filename = u"A.JPG";
    const uint32_t a = h.camera.addObject(photo);
    SimObject movie;
    movie.parent = dcim;
    movie.format = pc::FmtAvi;
    const uint32_t m = h.camera.addObject(movie);
    SimObject other;
    other.storageId = 0x00020001;
    // Placed on the second storage's root, so filtering by the first storage excludes it.
    const uint32_t o = h.camera.addObject(other);
    h.open();

    struct Case {
        const char* name;
        std::vector<uint32_t> params;
        uint16_t code;
        std::vector<uint32_t> handles;
    };
    // Parameters are StorageID, ObjectFormatCode and association handle. A StorageID of 0xFFFFFFFF
    // means all storages, format 0 means any format, parent 0 means any depth, and parent
    // 0xFFFFFFFF means root objects only. Objects that set no format come back as Exif JPEG, so
    // the format filter yields a and o.
    const Case cases[] = {
        {"every storage, every object", {0xFFFFFFFF, 0, 0}, pc::OK, {dcim, a, m, o}},
        {"one storage", {0x00010001, 0, 0}, pc::OK, {dcim, a, m}},
        {"by format", {0xFFFFFFFF, pc::FmtExifJpeg, 0}, pc::OK, {a, o}},
        {"the root only", {0x00010001, 0, 0xFFFFFFFF}, pc::OK, {dcim}},
        {"one folder's children", {0xFFFFFFFF, 0, dcim}, pc::OK, {a, m}},
        {"a parent that is not an association", {0xFFFFFFFF, 0, a}, pc::InvalidParentObject, {}},
        {"a parent that does not exist", {0xFFFFFFFF, 0, 999}, pc::InvalidObjectHandle, {}},
        {"a storage that does not exist", {0x00030001, 0, 0}, pc::InvalidStorageID, {}},
    };
    // All cases share one Host and one session, and op keeps the ids rising across them. The
    // ASSERT stops the whole test at the first wrong code.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SimResult r = h.op(pc::GetObjectHandles, c.params);
        ASSERT_EQ(r.code, c.code);
        if (c.code == pc::OK) {
            EXPECT_EQ(u32List(h.data), c.handles);
            // GetNumObjects with the same filter must return the matching count as its only
            // response parameter.
            const SimResult n = h.op(pc::GetNumObjects, c.params);
            EXPECT_EQ(n.params, std::vector<uint32_t>{static_cast<uint32_t>(c.handles.size())});
        }
    }
}

TEST(SimPtpCamera, ObjectDataComesWholeInPartsOrAsThumbnail)
{
    Host h;
    SimObject big;
    // 3 MiB plus 17 bytes, so the object is not a round size.
    big.content = SimContent::generated(3 * 1024 * 1024 + 17);
    const uint32_t handle = h.camera.addObject(big);
    const Blob whole = h.camera.contentOf(handle);
    h.open();

    ASSERT_EQ(h.op(pc::GetObjectInfo, {handle}).code, pc::OK);
    // ObjectInfo starts with StorageID (u32), ObjectFormat (u16), ProtectionStatus (u16),
    // ObjectCompressedSize (u32) and ThumbFormat (u16).
    zq::ByteCursor info(zq::ByteReader(h.data, zq::Endian::Little));
    info.u32();
    EXPECT_EQ(info.u16(), pc::FmtExifJpeg);
    info.u16();
    EXPECT_EQ(info.u32(), whole.size()) << "ObjectCompressedSize";
    EXPECT_EQ(info.u16(), 0u) << "no thumbnail format without a thumbnail";

    ASSERT_EQ(h.op(pc::GetObject, {handle}).code, pc::OK);
    EXPECT_EQ(h.data, whole);

    // Parameters are handle, offset and maximum length, so the reply should be bytes 1000 through
    // 5999 of the object.
    const SimResult part = h.op(pc::GetPartialObject, {handle, 1000, 5000});
    ASSERT_EQ(part.code, pc::OK);
    EXPECT_EQ(part.params, std::vector<uint32_t>{5000}) << "the bytes sent, as the first response parameter";
    EXPECT_EQ(h.data, Blob(whole.begin() + 1000, whole.begin() + 6000));
    // The offset is 10 bytes before the end and the request asks for 5000, so only those 10 bytes
    // come back.
    const SimResult tail = h.op(pc::GetPartialObject, {handle, static_cast<uint32_t>(whole.size() - 10), 5000});
    EXPECT_EQ(tail.params, std::vector<uint32_t>{10}) << "a read past the end is cut to the end";
    // An offset one past the end is refused outright rather than returning zero bytes.
    EXPECT_EQ(h.op(pc::GetPartialObject, {handle, static_cast<uint32_t>(whole.size() + 1), 1}).code,
              pc::InvalidParameter);

    EXPECT_EQ(h.op(pc::GetThumb, {handle}).code, pc::NoThumbnailPresent);
    // Only one object exists at this point, so the next handle names nothing.
    EXPECT_EQ(h.op(pc::GetObject, {handle + 1}).code, pc::InvalidObjectHandle);

    SimObject huge;
    // 5 GiB (5 << 30 bytes) is past what ObjectCompressedSize's u32 can hold.
    huge.content = SimContent::generated(5ull << 30);
    const uint32_t hh = h.camera.addObject(huge);
    ASSERT_EQ(h.op(pc::GetObjectInfo, {hh}).code, pc::OK);
    zq::ByteCursor hi(zq::ByteReader(h.data, zq::Endian::Little));
    // Skips StorageID, ObjectFormat and ProtectionStatus (4 + 2 + 2 bytes) to land on the size
    // field.
    hi.skip(8);
    EXPECT_EQ(hi.u32(), 0xFFFFFFFFu) << "an object past 4 GiB reports the size as unknown";
    const SimResult piece = h.op(pc::GetPartialObject, {hh, 0, 4096});
    EXPECT_EQ(piece.params, std::vector<uint32_t>{4096}) << "a huge object is read without being held";
}

TEST(SimPtpCamera, CaptureAddsObjectsAndQueuesTheirEventsWithItsTransactionId)
{
    Host h;
    h.camera.setCaptureObjectsPerShot(2);
    h.open();
    // One transaction before the capture makes the capture's id 2 rather than 1, so the event
    // check cannot pass by chance on the first id.
    h.op(pc::GetStorageIDs);
    const uint32_t tid = h.next;
    ASSERT_EQ(h.op(pc::InitiateCapture, {0, 0}).code, pc::OK);
    std::vector<SimEvent> events;
    // nextEvent returns an empty optional once the queue is drained.
    while (auto e = h.camera.nextEvent())
        events.push_back(*e);
    // Two ObjectAdded events, one per object of the shot, followed by a single CaptureComplete.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, pc::EvObjectAdded);
    EXPECT_EQ(events[1].code, pc::EvObjectAdded);
    EXPECT_EQ(events[2].code, pc::EvCaptureComplete);
    for (const SimEvent& e : events)
        EXPECT_EQ(e.transactionId, tid);
    EXPECT_EQ(events[2].params, std::vector<uint32_t>{tid});
    // The first ObjectAdded parameter is the new object's handle, which this line looks up on the
    // body.
    const auto obj = h.camera.object(events[0].params.at(0));
    ASSERT_TRUE(obj);
    const Blob jpeg = h.camera.contentOf(obj->handle);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8) << "a real JPEG by default";

    // The first capture passed StorageID 0 and format 0, leaving both to the body. Here an absent
    // storage and the TIFF format are each refused.
    EXPECT_EQ(h.op(pc::InitiateCapture, {0x00090001, 0}).code, pc::InvalidStorageID);
    EXPECT_EQ(h.op(pc::InitiateCapture, {0, pc::FmtTiff}).code, pc::InvalidObjectFormatCode);
}

TEST(SimPtpCamera, SetDevicePropValueChecksTypeFormAndAccess)
{
    // Encodes a u16 little-endian; for example, 800 (0x0320) becomes {0x20, 0x03}.
    auto u16 = [](uint16_t v) { return Blob{uint8_t(v), uint8_t(v >> 8)}; };
    // Type 0xFFFF is the PTP string type. The encoding is a u8 unit count that includes the zero,
    // then UTF-16 units, which is why the last case with a count of 2 and no zero unit is refused.
    auto str = [](std::u16string t) { return *simEncodeValue(0xFFFF, SimValue::str(std::move(t))); };
    struct Case {
        const char* name;
        uint32_t prop;
        std::optional<Blob> data;
        uint16_t expect;
    };
    // The range values line up with the range descriptor checked in the next test: -2000 is on the
    // step, 500 falls between steps, and 4000 is past the top. A one-byte Blob for a two-byte
    // property is a format error, not a value error.
    const Case cases[] = {
        {"a value of the enumeration", 0x5005, u16(4), pc::OK},
        {"a value outside the enumeration", 0x5005, u16(3), pc::InvalidDevicePropValue},
        {"a range value on its step", 0x5010, u16(static_cast<uint16_t>(-2000)), pc::OK},
        {"a range value off its step", 0x5010, u16(500), pc::InvalidDevicePropValue},
        {"a range value past the maximum", 0x5010, u16(4000), pc::InvalidDevicePropValue},
        {"a read-only property", 0x5001, Blob{50}, pc::AccessDenied},
        {"a value of the wrong width", 0x5005, Blob{4}, pc::InvalidDevicePropFormat},
        {"no data phase", 0x5005, std::nullopt, pc::InvalidDevicePropFormat},
        {"a property the body lacks", 0x5099, u16(1), pc::DevicePropNotSupported},
        {"a string of the enumeration", 0x5003, str(u"3008x2000"), pc::OK},
        {"a string outside it", 0x5003, str(u"1x1"), pc::InvalidDevicePropValue},
        {"a free string", 0x501E, str(u"Ana"), pc::OK},
        {"a string without its zero unit", 0x501E, Blob{2, 'A', 0, 'B', 0}, pc::InvalidDevicePropFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        h.open();
        // The value is taken before the set so that a refused set can be shown to leave it exactly
        // as it was.
        const auto before = h.camera.propertyValue(static_cast<uint16_t>(c.prop));
        EXPECT_EQ(h.op(pc::SetDevicePropValue, {c.prop}, c.data).code, c.expect);
        if (c.expect != pc::OK) {
            EXPECT_EQ(h.camera.propertyValue(static_cast<uint16_t>(c.prop)), before)
                << "a refused value changes nothing";
        }
        // Holds for accepted values too: a change made by the host itself queues no event.
        EXPECT_EQ(h.camera.pendingEvents(), 0u) << "the host's own change is no DevicePropChanged";
    }
    Host h;
    h.open();
    // A change made on the body itself queues DevicePropChanged with the property code as its only
    // parameter, and GetDevicePropValue then returns the new value.
    h.camera.turnDial(0x500F, SimValue::num(800));
    const auto e = h.camera.nextEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, pc::EvDevicePropChanged);
    EXPECT_EQ(e->params, std::vector<uint32_t>{0x500F});
    ASSERT_EQ(h.op(pc::GetDevicePropValue, {0x500F}).code, pc::OK);
    EXPECT_EQ(h.data, u16(800));
}

TEST(SimPtpCamera, PropDescHasTheStandardLayoutForBothForms)
{
    Host h;
    h.open();
    ASSERT_EQ(h.op(pc::GetDevicePropDesc, {0x5010}).code, pc::OK);
    // The whole dataset is compared byte for byte, so any change to field order, width or form
    // shows up as a mismatch.
    const Blob range = {0x10, 0x50, 0x03, 0x00, 1, 0, 0, 0, 0, 1, 0x48, 0xF4, 0xB8, 0x0B, 0xE8, 0x03};
    EXPECT_EQ(h.data, range) << "code, INT16, get/set, default, current, range form: -3000..3000 by 1000";
    ASSERT_EQ(h.op(pc::GetDevicePropDesc, {0x500A}).code, pc::OK);
    const Blob en = {0x0A, 0x50, 0x04, 0x00, 1, 2, 0, 2, 0, 2, 2, 0, 1, 0, 2, 0};
    EXPECT_EQ(h.data, en) << "enumeration form: a u16 count, then the values";
}

TEST(SimPtpCamera, FaultsFireOnTheirOperationForTheirCount)
{
    struct Case {
        const char* name;
        SimFault fault;
        bool responded;
        uint16_t code;
        uint64_t bytes;
        bool complete;
    };
    // For a cut data phase the body sends 100 bytes and no response, and the data is marked
    // incomplete. For corruption the full 1000 bytes arrive with one byte altered. A fault aimed
    // at another operation leaves GetObject untouched.
    const Case cases[] = {
        {"a response code", SimFault::respond(pc::GetObject, pc::DeviceBusy), true, pc::DeviceBusy, 0, true},
        {"no response", SimFault::noResponse(pc::GetObject), false, pc::OK, 0, true},
        {"a cut data phase", SimFault::cutData(pc::GetObject, 100), false, pc::OK, 100, false},
        {"a corrupt data phase", SimFault::corruptData(pc::GetObject, 5), true, pc::OK, 1000, true},
        {"a fault on another operation", SimFault::respond(pc::GetThumb, pc::DeviceBusy), true, pc::OK, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        SimObject o;
        o.content = SimContent::generated(1000);
        const uint32_t handle = h.camera.addObject(o);
        h.open();
        // The fault is injected after open(), so OpenSession is not counted against it and the
        // GetObject below is the first transaction it can match.
        h.camera.inject(c.fault);
        const SimResult r = h.op(pc::GetObject, {handle});
        EXPECT_EQ(r.responded, c.responded);
        if (r.responded) {
            EXPECT_EQ(r.code, c.code);
        }
        EXPECT_EQ(h.data.size(), c.bytes);
        EXPECT_EQ(r.dataComplete, c.complete);
        if (c.fault.kind == SimFault::Kind::CorruptData) {
            const Blob whole = h.camera.contentOf(handle);
            // The corrupted byte is the one at the given offset, flipped by XOR with 0xFF; every
            // byte after it must match the object.
            EXPECT_EQ(h.data[5], whole[5] ^ 0xFF);
            EXPECT_TRUE(std::equal(h.data.begin() + 6, h.data.end(), whole.begin() + 6));
        }
        // A fault with the default count fires once, so the repeat must deliver the full object.
        const SimResult again = h.op(pc::GetObject, {handle});
        EXPECT_EQ(again.code, pc::OK) << "a fault for one time fires once";
        EXPECT_EQ(h.data.size(), 1000u);
        // Log entry 0 is the OpenSession that open() sent, so entry 1 is the first GetObject. It
        // is marked faulted only when the fault targeted GetObject.
        EXPECT_EQ(h.camera.log().at(1).faulted, c.fault.operation == pc::GetObject);
    }
}

TEST(SimPtpCamera, FaultCountsSkipsDelaysAndUnplug)
{
    Host h;
    h.open();
    // Operation 0 matches every operation, and the count is 2. skip = 1 lets the first match pass,
    // so the trace is OK, Busy, Busy, OK.
    SimFault busy = SimFault::respond(0, pc::DeviceBusy, 2);
    busy.skip = 1;
    h.camera.inject(busy);
    EXPECT_EQ(h.op(pc::GetStorageIDs).code, pc::OK) << "skipped";
    EXPECT_EQ(h.op(pc::GetStorageIDs).code, pc::DeviceBusy);
    EXPECT_EQ(h.op(pc::GetDevicePropValue, {0x5001}).code, pc::DeviceBusy) << "operation 0 matches any";
    EXPECT_EQ(h.op(pc::GetStorageIDs).code, pc::OK) << "two times, then done";

    const int64_t before = h.camera.clock().nowNs();
    // The delay moves the body's clock forward by exactly 7 s (7e9 ns), which the difference below
    // checks.
    h.camera.inject(SimFault::delay(pc::GetStorageIDs, 7'000'000'000));
    EXPECT_EQ(h.op(pc::GetStorageIDs).code, pc::OK) << "a delayed answer still answers";
    EXPECT_EQ(h.camera.clock().nowNs() - before, 7'000'000'000) << "on the body's clock";

    SimObject o;
    o.content = SimContent::generated(1000);
    const uint32_t handle = h.camera.addObject(o);
    // The log's length plus one numbers the next transaction, which is the GetObject. The body
    // sends half of the 1000-byte object and then gives no response.
    h.camera.unplugAtTransaction(h.camera.log().size() + 1);
    const SimResult cut = h.op(pc::GetObject, {handle});
    EXPECT_FALSE(cut.responded);
    EXPECT_EQ(h.data.size(), 500u) << "unplugged in the middle of the data phase";
    EXPECT_TRUE(h.camera.unplugged());
    // Once unplugged, every later transaction also goes unanswered, yet it is still logged, as the
    // final check shows.
    EXPECT_FALSE(h.op(pc::GetStorageIDs).responded);
    EXPECT_FALSE(h.camera.deviceReset()) << "nothing to reset once gone";
    const auto codes = h.camera.loggedCodes();
    EXPECT_EQ(codes.back(), pc::GetStorageIDs) << "the log keeps what was tried after the unplug";
}

} // namespace
