// Request verification: what passes, what is refused, and how absent fields read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "messages/request_message.h"

namespace {

using zq::RequestBody;
using Fbb = flatbuffers::FlatBufferBuilder;

// Puts an already built body into a Request root with the given union type and camera and finishes
// the buffer. The body offset must come from the same builder `fbb`, because a flatbuffers offset
// only has meaning inside the builder that made it.
zq::Bytes finish(Fbb& fbb, flatbuffers::Offset<void> body, RequestBody type, int32_t camera = 0)
{
    zq::RequestBuilder root(fbb);
    root.add_body(body);
    root.add_camera(camera);
    root.add_body_type(type);
    fbb.Finish(root.Finish());
    return zq::Bytes(fbb.GetBufferPointer(), fbb.GetSize());
}

// Runs the body lambda on a fresh builder and finishes it around the result. 256 is only the
// builder's starting size; a flatbuffers builder grows as the body needs.
zq::Bytes build(std::function<flatbuffers::Offset<void>(Fbb&)> body, RequestBody type, int32_t camera = 0)
{
    Fbb fbb(256);
    return finish(fbb, body(fbb), type, camera);
}

std::vector<uint8_t> vec(const zq::Bytes& b)
{
    return {b.data(), b.data() + b.size()};
}

zq::Bytes bytes(const std::vector<uint8_t>& v)
{
    return zq::Bytes(v.data(), v.size());
}

// Position of the first occurrence of `needle` in the message, to aim a change at a field.
size_t find(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle)
{
    // Written as `i + needle.size() <= hay.size()` rather than a subtraction, so a needle longer
    // than the message ends the loop at once instead of wrapping the unsigned bound.
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (std::memcmp(hay.data() + i, needle.data(), needle.size()) == 0)
            return i;
    // A needle that is missing fails the test but still returns 0, so the caller's write lands
    // inside the buffer and not past its end.
    ADD_FAILURE() << "needle not found";
    return 0;
}

// Stores `x` little-endian, as flatbuffers keeps its offsets and lengths. For example, 1000
// (0x3E8) becomes E8 03 00 00 at `at`..`at + 3`.
void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Built once and kept in a function-local static. Each case mutates a vector copy, so the shared
// message is never changed.
const zq::Bytes& setRatingMessage()
{
    static const zq::Bytes m = build(
        [](Fbb& fbb) {
            const auto photo = fbb.CreateString("0190c0de-0000-7000-8000-000000000001");
            zq::SetRatingBuilder b(fbb);
            b.add_photo(photo);
            b.add_rating(4);
            return b.Finish().Union();
        },
        RequestBody::SetRating);
    return m;
}

// Camera 1 and two handles. The first handle's low byte 0x11 directly follows the vector's count,
// which lets the count be found and rewritten below.
const zq::Bytes& importCardMessage()
{
    static const zq::Bytes m = build(
        [](Fbb& fbb) {
            const uint32_t handles[] = {0x11111111, 0x22222222};
            const auto h = fbb.CreateVector(handles, 2);
            zq::ImportCardObjectsBuilder b(fbb);
            b.add_handles(h);
            return b.Finish().Union();
        },
        RequestBody::ImportCardObjects, 1);
    return m;
}

TEST(RequestVerify, AcceptedAndRefusedBuffers)
{
    struct Case {
        const char* name;
        zq::Bytes message;
        bool valid;
        uint8_t type;
    };
    std::vector<uint8_t> noNul = vec(setRatingMessage());
    // The photo string's last character sits just before its terminating 0.
    noNul[find(noNul, {'0', '0', '1', 0}) + 3] = 'x';
    std::vector<uint8_t> longString = vec(setRatingMessage());
    // The photo string has 36 characters, so its length prefix reads 36. Raising the prefix to
    // 1000 makes the string run past the end of the message.
    putLe32(longString, find(longString, {36, 0, 0, 0}), 1000);
    std::vector<uint8_t> longVector = vec(importCardMessage());
    // The handle count 2 is raised to 0x3fffffff. At 4 bytes per handle that claims close to 4 GiB
    // of elements.
    putLe32(longVector, find(longVector, {2, 0, 0, 0, 0x11}), 0x3fffffff);
    std::vector<uint8_t> rootPastEnd = vec(setRatingMessage());
    // The root offset at byte 0 is set to the message size, so the root table would begin exactly
    // at the end of the buffer.
    putLe32(rootPastEnd, 0, static_cast<uint32_t>(rootPastEnd.size()));
    std::vector<uint8_t> rootZero = vec(setRatingMessage());
    putLe32(rootZero, 0, 0);
    std::vector<uint8_t> rootMisaligned = vec(setRatingMessage());
    // Adding 2 keeps the root offset inside the buffer but moves the root table off its 4-byte
    // alignment.
    rootMisaligned[0] += 2;
    // Root table at 4 whose vtable is the root offset itself: [4][0]; the table is 4 bytes long.
    std::vector<uint8_t> eightByteTrick = {4, 0, 0, 0, 4, 0, 0, 0};

    // Every refused buffer must report type 0 from `requestBodyType`. A root whose body is absent
    // still reports the type stored in the root, here 13.
    const Case cases[] = {
        {"set rating", setRatingMessage(), true, 13},
        {"set rating without its body", build([](Fbb&) { return flatbuffers::Offset<void>(); }, RequestBody::SetRating),
         true, 13},
        {"type 35 passes and is left for dispatch to refuse",
         build([](Fbb& fbb) { return flatbuffers::Offset<void>(fbb.EndTable(fbb.StartTable())); },
               static_cast<RequestBody>(35)),
         true, 35},
        {"no body at all", build([](Fbb&) { return flatbuffers::Offset<void>(); }, RequestBody::NONE), true, 0},
        {"string without its terminating 0", bytes(noNul), false, 0},
        {"string longer than the buffer", bytes(longString), false, 0},
        {"handle vector longer than the buffer", bytes(longVector), false, 0},
        {"root offset past the end", bytes(rootPastEnd), false, 0},
        {"root offset 0", bytes(rootZero), false, 0},
        {"root table not 4-byte aligned", bytes(rootMisaligned), false, 0},
        {"11 bytes", zq::Bytes(setRatingMessage().data(), 11), false, 0},
        {"8 bytes whose vtable overlaps the root offset", bytes(eightByteTrick), false, 0},
        {"empty", zq::Bytes(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `verifyRequest` and `requestBodyType` are checked against the same expectation in every
        // case, so they pass and refuse the same buffers.
        EXPECT_EQ(zq::verifyRequest(c.message) != nullptr, c.valid);
        const zq::RequestBodyType t = zq::requestBodyType(c.message);
        EXPECT_EQ(t.valid, c.valid);
        EXPECT_EQ(t.type, c.type);
    }
}

TEST(RequestVerify, MisalignedScalarInAMemberTableIsRefused)
{
    // A WantDisplay whose `seconds` (uint32) is moved to an odd table offset.
    const zq::Bytes good = build(
        [](Fbb& fbb) {
            zq::WantDisplayBuilder b(fbb);
            b.add_seconds(0x0a0b0c0d);
            return b.Finish().Union();
        },
        RequestBody::WantDisplay);
    ASSERT_TRUE(zq::verifyRequest(good));
    std::vector<uint8_t> v = vec(good);
    // The member's vtable is [size 8][table size][photo 0][seconds 4]: find it and shift seconds.
    const size_t vt = find(v, {8, 0, 8, 0, 0, 0, 4, 0});
    // Byte 6 of the member vtable is the low byte of the `seconds` slot. Setting it to 5 moves the
    // uint32 to an odd offset inside its table.
    v[vt + 6] = 5;
    EXPECT_FALSE(zq::verifyRequest(bytes(v)));
}

TEST(RequestVerify, AbsentFieldsReadAsTheirDefaults)
{
    // `CreateSetSetting` with only defaults leaves the optional `raw` unset. An unset optional
    // scalar reads as an empty optional, which the next message tells apart from 0.
    const zq::Bytes withoutRaw =
        build([](Fbb& fbb) { return zq::CreateSetSetting(fbb).Union(); }, RequestBody::SetSetting, 2);
    const zq::Request* r = zq::verifyRequest(withoutRaw);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->camera(), 2);
    ASSERT_TRUE(r->body_as_SetSetting());
    EXPECT_FALSE(r->body_as_SetSetting()->raw().has_value());
    EXPECT_EQ(r->body_as_Capture(), nullptr) << "the typed cast of another member is null";

    // Adding `raw` explicitly as 0 stores it, so the field reads as an engaged optional holding 0
    // rather than as absent.
    const zq::Bytes rawZero = build(
        [](Fbb& fbb) {
            zq::SetSettingBuilder b(fbb);
            b.add_raw(0);
            return b.Finish().Union();
        },
        RequestBody::SetSetting);
    ASSERT_TRUE(zq::verifyRequest(rawZero));
    EXPECT_EQ(zq::verifyRequest(rawZero)->body_as_SetSetting()->raw(), std::optional<uint64_t>(0));

    // The builder never sets `count`, so reading it yields the schema's default, which the test
    // expects to be 1.
    const zq::Bytes control = build([](Fbb& fbb) { return zq::ControlVirtualCamerasBuilder(fbb).Finish().Union(); },
                                    RequestBody::ControlVirtualCameras);
    ASSERT_TRUE(zq::verifyRequest(control));
    EXPECT_EQ(zq::verifyRequest(control)->body_as_ControlVirtualCameras()->count(), 1u);
}

} // namespace
