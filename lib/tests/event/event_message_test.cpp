// The event message's exact bytes, its size bound and the window-side verifier.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "event/event_message.h"

namespace {

using zq::EventKind;
using zq::RequestStatus;

std::vector<uint8_t> bytesOf(const zq::Bytes& b)
{
    return {b.data(), b.data() + b.size()};
}

// Each case pins the exact serialized bytes. In the first case the root offset 12 points at a
// table whose offset of 6 leads back to a 6-byte vtable at byte 6. That vtable lists one field, at
// table offset 7, so the kind byte sits at 12+7=19.
TEST(EventMessage, GoldenBytes)
{
    struct Case {
        const char* name;
        zq::Bytes message;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"opened carries only its kind, 20 bytes",
         zq::makeEventMessage(EventKind::Opened, 0, 0, 0, RequestStatus::Ok, zq::DbTable::None),
         {0x0c, 0, 0, 0, 0, 0, 0x06, 0, 0x08, 0, 0x07, 0, 0x06, 0, 0, 0, 0, 0, 0, 0x06}},
        {"all defaults leave an empty table, 12 bytes",
         zq::makeEventMessage(EventKind::CameraOpened, 0, 0, 0, RequestStatus::Ok, zq::DbTable::None),
         {0x08, 0, 0, 0, 0x04, 0, 0x04, 0, 0x04, 0, 0, 0}},
        {"all fields: 8-byte fields first keep it at 48 bytes",
         zq::makeEventMessage(EventKind::CameraStallEnded, -2, 0x0102030405060708ull, 0x1112131415161718ull,
                              RequestStatus::Unsupported, zq::DbTable{0xfe}),
         {0x14, 0,    0,    0,                                              // root offset 20
          0x10, 0,    0x1c, 0,                                              // vtable: 16 bytes, table 28 bytes
          0x05, 0,    0x08, 0,    0x0c, 0,    0x06, 0,    0x14, 0, 0x07, 0, // kind camera request status value detail
          0x10, 0,    0,    0,                                              // table: its vtable 16 bytes back
          0,                                                                // padding
          0x0d, 0x03, 0xfe,                                                 // kind, status, detail
          0xfe, 0xff, 0xff, 0xff,                                           // camera
          0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,                   // request
          0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},                 // value
    };
    // Copying into a vector lets a mismatch print every byte of both sides.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesOf(c.message), c.expected);
        EXPECT_TRUE(c.message.isInline());
    }
}

TEST(EventMessage, FieldsReadBack)
{
    struct Case {
        const char* name;
        zq::EventFields fields;
    };
    const Case cases[] = {
        {"all defaults", {}},
        {"request done for id 1 with Ok carries kind and request only",
         {EventKind::RequestDone, 0, 1, RequestStatus::Ok, 0, zq::DbTable::None}},
        {"record event", {EventKind::RecordUpdated, 0, 0, RequestStatus::Ok, 123456789012ull, zq::DbTable::Photos}},
        {"every field at its widest",
         {EventKind::CameraStallEnded, INT32_MIN, UINT64_MAX, RequestStatus::Unsupported, UINT64_MAX,
          zq::DbTable{255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zq::EventFields& f = c.fields;
        // The argument order differs from the EventFields order: value comes before request here.
        // So the fields are passed by name, not position.
        const zq::Bytes message = zq::makeEventMessage(f.kind, f.camera, f.value, f.request, f.status, f.detail);
        // 48 bytes is the all-fields size from the golden test, so no combination of values may
        // exceed it.
        EXPECT_LE(message.size(), 48u);
        const zq::Event* event = zq::verifyEvent(message.data(), message.size());
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->kind(), f.kind);
        EXPECT_EQ(event->request(), f.request);
        // readEvent returns an optional, which compares equal to f only when it holds fields
        // matching every member.
        EXPECT_EQ(zq::readEvent(message.span()), f);
    }
    const zq::Bytes done = zq::makeEventMessage(EventKind::RequestDone, 0, 0, 1, RequestStatus::Ok, zq::DbTable::None);
    EXPECT_EQ(done.size(), 32u) << "only kind and request are written (request padded to 8 bytes)";
}

// A message of `size` bytes copied to an aligned buffer, then changed by the test.
struct Buffer {
    // 64 bytes fits the largest 48-byte message. The 8-byte alignment keeps the 8-byte fields
    // aligned, so an unchanged copy passes the pointer verifier.
    alignas(8) uint8_t bytes[64] = {};
    size_t size = 0;
    Buffer(const zq::Bytes& b)
    {
        std::memcpy(bytes, b.data(), b.size());
        size = b.size();
    }
};

TEST(EventMessage, VerifierRefusesMalformedBuffers)
{
    const zq::Bytes full =
        zq::makeEventMessage(EventKind::RequestDone, 3, 9, 7, RequestStatus::Failed, zq::DbTable::Cameras);
    const zq::Bytes opened = zq::makeEventMessage(EventKind::Opened, 0, 0, 0, RequestStatus::Ok, zq::DbTable::None);
    struct Case {
        const char* name;
        Buffer buffer;
        void (*change)(Buffer&);
        bool valid;
    };
    // The opened message has its vtable at byte 6 and table at 12. Byte 6 is the vtable size, byte
    // 10 the kind entry and byte 12 the table's offset back to the vtable. In the "past the end"
    // case, kind offset 0x20 puts the field at 12+32=44 in a 20-byte message. In the "before the
    // buffer" case, offset 0x40 puts the vtable at 12-64.
    const Case cases[] = {
        {"unchanged full message is valid", full, [](Buffer&) {}, true},
        {"11 bytes are too short for any message", opened, [](Buffer& b) { b.size = 11; }, false},
        {"root offset 0", opened, [](Buffer& b) { b.bytes[0] = 0; }, false},
        {"root offset past the end", opened, [](Buffer& b) { b.bytes[0] = 0x40; }, false},
        {"root table not 4-byte aligned", opened, [](Buffer& b) { b.bytes[0] = 0x0d; }, false},
        {"vtable offset points before the buffer", opened, [](Buffer& b) { b.bytes[12] = 0x40; }, false},
        {"odd vtable size", opened, [](Buffer& b) { b.bytes[6] = 0x05; }, false},
        {"vtable longer than the buffer", opened, [](Buffer& b) { b.bytes[6] = 0x30; }, false},
        {"kind field past the end", opened, [](Buffer& b) { b.bytes[10] = 0x20; }, false},
        // The full message's table is at 20 and its vtable at 4: entries from byte 8 on.
        {"request field not 8-byte aligned", full, [](Buffer& b) { b.bytes[12] = 0x10; }, false},
        {"camera field not 4-byte aligned", full, [](Buffer& b) { b.bytes[10] = 0x09; }, false},
        {"value field past the end", full, [](Buffer& b) { b.bytes[16] = 0x18; }, false},
        {"vtable listing fewer fields is valid", full, [](Buffer& b) { b.bytes[4] = 0x08; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b = c.buffer;
        c.change(b);
        // The pointer verifier and readEvent must agree on every case, so neither path accepts a
        // buffer the other refuses.
        EXPECT_EQ(zq::verifyEvent(b.bytes, b.size) != nullptr, c.valid);
        EXPECT_EQ(zq::readEvent({b.bytes, b.size}).has_value(), c.valid);
    }
    EXPECT_EQ(zq::verifyEvent(nullptr, 20), nullptr);
    // The flatbuffers verifier asserts on sizes it cannot address; such a size is refused before
    // a byte is read.
    Buffer huge(opened);
    // The buffer really holds 64 bytes, so only a check on the size itself, before any read, can
    // keep this call within the array.
    EXPECT_EQ(zq::verifyEvent(huge.bytes, size_t(0x7fffffff)), nullptr);
}

TEST(EventMessage, ShortVtableReadsMissingFieldsAsZero)
{
    Buffer b(zq::makeEventMessage(EventKind::RequestDone, 3, 9, 7, RequestStatus::Failed, zq::DbTable::Cameras));
    b.bytes[4] = 0x08; // the vtable now lists kind and camera only
    const auto fields = zq::readEvent({b.bytes, b.size});
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->kind, EventKind::RequestDone);
    EXPECT_EQ(fields->camera, 3);
    // Fields past the shortened vtable read as zero or their zero-valued enums. They do not read
    // as the 7, Failed, 9 and Cameras that were written.
    EXPECT_EQ(fields->request, 0u);
    EXPECT_EQ(fields->status, RequestStatus::Ok);
    EXPECT_EQ(fields->value, 0u);
    EXPECT_EQ(fields->detail, zq::DbTable::None);
}

TEST(EventMessage, MisalignedStartIsRefusedByThePointerVerifierButReadByCopy)
{
    const zq::Bytes message =
        zq::makeEventMessage(EventKind::RecordDeleted, 0, 42, 0, RequestStatus::Ok, zq::DbTable::Photos);
    alignas(8) uint8_t storage[64] = {};
    // Starting one byte past an 8-aligned address misaligns the table and every multi-byte field.
    // readEvent still recovers the values because it reads from a copy.
    std::memcpy(storage + 1, message.data(), message.size());
    EXPECT_EQ(zq::verifyEvent(storage + 1, message.size()), nullptr);
    const auto fields = zq::readEvent({storage + 1, message.size()});
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->value, 42u);
    EXPECT_EQ(fields->detail, zq::DbTable::Photos);
}

} // namespace
