// The standard operations against a scripted executor: what each sends, its result shape, the
// lists that tell a failure from an empty card, data into a sink, and response bytes that stay
// put while a caller runs further transactions.
#include <gtest/gtest.h>

#include <functional>

#include "ptp/ptp_operations.h"
#include "support/log_capture.h"
#include "support/ptp_payloads.h"
#include "support/scripted_executor.h"

namespace {

using zqtest::Blob;
using zqtest::ScriptedExecutor;
using zqtest::ScriptedReply;

// An open session over a transport that manages it, so only the operations are recorded.
struct Fixture {
    // Declared before session, so it is constructed first; session takes it in its default member
    // initializer.
    ScriptedExecutor ex;
    zq::PtpSession session{ex};
    Fixture()
    {
        // Set before open(): the tests below count every entry in sent() as one operation, so
        // open() must add none of its own.
        ex.setTraits({.managesSession = true});
        session.open();
    }
};

// Deterministic, non-constant bytes. Byte i is the low 8 bits of i*31+7, so i=0 gives 7, i=1 gives
// 38, and i=9 gives 286-256=30. A payload shifted or cut by even one byte no longer compares
// equal.
Blob pattern(size_t n)
{
    Blob b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

// Each of these three operations hands back whatever response code the camera gave, not just OK.
// It gives no value when there is no response at all.
TEST(PtpOperations, ResponseCodeOperationsSendTheirParametersAndGiveAnyCode)
{
    struct Case {
        const char* name;
        std::function<std::optional<uint16_t>(zq::PtpSession&)> run;
        uint16_t code;
        std::vector<uint32_t> params;
    } cases[] = {
        {"OpenSession", [](zq::PtpSession& s) { return zq::ptpOpenSession(s, 7); }, 0x1002, {7}},
        {"CloseSession", [](zq::PtpSession& s) { return zq::ptpCloseSession(s); }, 0x1003, {}},
        {"InitiateCapture",
         [](zq::PtpSession& s) { return zq::ptpInitiateCapture(s, 0x10001, 0x3801); },
         0x100E,
         {0x10001, 0x3801}},
    };
    for (const Case& c : cases) {
        // 0x2001 and a second code both come back verbatim, so the caller, not the operation,
        // decides what counts as success.
        for (uint16_t answer : {uint16_t(0x2001), uint16_t(0x2019)}) {
            Fixture f;
            // A reply with only a code and no data phase, even when the code is 0x2001.
            f.ex.push(ScriptedReply::refused(answer));
            EXPECT_EQ(c.run(f.session), answer) << c.name;
            ASSERT_EQ(f.ex.sent().size(), 1u) << c.name;
            EXPECT_EQ(f.ex.sent()[0].code, c.code) << c.name;
            EXPECT_EQ(f.ex.sent()[0].params, c.params) << c.name;
            // None of these requests asks for a data phase from the camera.
            EXPECT_FALSE(f.ex.sent()[0].dataIn) << c.name;
        }
        // A fresh fixture, so the failure case starts with an empty script and an empty send log.
        Fixture f;
        f.ex.push(ScriptedReply::failure());
        EXPECT_FALSE(c.run(f.session)) << c.name << ": no response";
    }
}

// GetObjectInfo yields a record only when the code is OK, a data phase came, and the dataset
// parses to its last byte. Every other reply gives nullopt, yet the request sent is the same in
// all five cases.
TEST(PtpOperations, RecordsComeOnlyFromAnOkResponseThatReadsCompletely)
{
    zq::PtpObjectInfo info;
    info.filename = "IMG_0001.JPG";
    info.objectCompressedSize = 1234;
    const Blob good = zqtest::objectInfoPayload(info);
    ScriptedReply noData = ScriptedReply::ok(good);
    noData.withData = false;
    // The cut-short case drops only the final byte of a valid dataset. A parser that tolerated a
    // missing tail would wrongly report found.
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool found;
    } cases[] = {
        {"OK with the dataset", ScriptedReply::ok(good), true},
        {"OK with the dataset cut short", ScriptedReply::ok(Blob(good.begin(), good.end() - 1)), false},
        {"a refusal, even with data",
         [&] {
             ScriptedReply r = ScriptedReply::ok(good);
             // Same data as the good case but with a non-OK code, so only the code decides the
             // miss.
             r.code = 0x2009;
             return r;
         }(),
         false},
        {"OK without a data phase", noData, false},
        {"no response", ScriptedReply::failure(), false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.ex.push(c.reply);
        // Handle 0x42 must travel as the single parameter, as checked below.
        const auto got = zq::ptpGetObjectInfo(f.session, 0x42);
        EXPECT_EQ(got.has_value(), c.found) << c.name;
        if (got) {
            EXPECT_EQ(got->filename, info.filename) << c.name;
            EXPECT_EQ(got->objectCompressedSize, 1234u) << c.name;
        }
        ASSERT_EQ(f.ex.sent().size(), 1u) << c.name;
        EXPECT_EQ(f.ex.sent()[0].code, 0x1008) << c.name;
        EXPECT_EQ(f.ex.sent()[0].params, std::vector<uint32_t>{0x42}) << c.name;
        // The data phase is requested whatever the reply turns out to be.
        EXPECT_TRUE(f.ex.sent()[0].dataIn) << c.name;
    }
}

// GetStorageIDs and GetObjectHandles share one rule: only a counted list that fits its bytes is an
// answer. A camera's empty list becomes an empty vector, while every unreadable reply becomes
// nullopt.
TEST(PtpOperations, AListThatCouldNotBeReadIsNeverAnEmptyCard)
{
    ScriptedReply noData = ScriptedReply::ok();
    noData.withData = false;
    // In the damaged case the first four bytes read little-endian as a count of 3, but only one
    // 4-byte element follows, so the list is rejected with a warning. An empty payload lacks even
    // the count and is rejected silently.
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<std::vector<uint32_t>> want;
        size_t warnings;
    } cases[] = {
        {"the camera says the list is empty", ScriptedReply::ok(zqtest::u32ArrayPayload({})), std::vector<uint32_t>{},
         0},
        {"a list of two", ScriptedReply::ok(zqtest::u32ArrayPayload({0x10001, 0x20001})),
         std::vector<uint32_t>{0x10001, 0x20001}, 0},
        {"a count past the bytes is damage", ScriptedReply::ok({3, 0, 0, 0, 1, 0, 0, 0}), std::nullopt, 1},
        {"an empty payload has no count", ScriptedReply::ok({}), std::nullopt, 0},
        {"OK without a data phase", noData, std::nullopt, 0},
        {"the camera refused", ScriptedReply::refused(0x2013), std::nullopt, 0},
        {"no response", ScriptedReply::failure(), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // Captured per case, so only this case's warnings are counted.
        zqtest::LogCapture log;
        Fixture storage;
        storage.ex.push(c.reply);
        EXPECT_EQ(zq::ptpGetStorageIDs(storage.session), c.want) << "GetStorageIDs: " << c.name;
        EXPECT_EQ(storage.ex.sent().at(0).code, 0x1004);

        // Each operation gets its own fixture and its own copy of the reply.
        Fixture handles;
        handles.ex.push(c.reply);
        EXPECT_EQ(zq::ptpGetObjectHandles(handles.session, 0x10001, 0, 0xFFFFFFFF), c.want)
            << "GetObjectHandles: " << c.name;
        EXPECT_EQ(handles.ex.sent().at(0).code, 0x1007);
        // 0xFFFFFFFF is passed through unchanged as the third parameter.
        EXPECT_EQ(handles.ex.sent().at(0).params, (std::vector<uint32_t>{0x10001, 0, 0xFFFFFFFF}));
        // Both operations read the same reply, so a damaged list yields one warning from each: a 1
        // in the table means 2 here.
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), 2 * c.warnings) << c.name;
    }
}

// On OK the sink gets the whole object in one call. A non-OK code still comes back as a value but
// delivers nothing, even when data arrived. No response gives nullopt.
TEST(PtpOperations, ObjectDataGoesToTheSinkOnceAndOnlyWhenOk)
{
    using Op = std::function<std::optional<uint16_t>(zq::PtpSession&, const zq::PtpChunkSink&)>;
    const std::pair<const char*, Op> ops[] = {
        {"GetObject", [](zq::PtpSession& s, const zq::PtpChunkSink& k) { return zq::ptpGetObject(s, 5, k); }},
        {"GetThumb", [](zq::PtpSession& s, const zq::PtpChunkSink& k) { return zq::ptpGetThumb(s, 5, k); }},
    };
    const Blob data = pattern(3000);
    for (const auto& [name, op] : ops) {
        Fixture f;
        std::vector<Blob> chunks;
        // Copies each span it is given, so the number of calls and their bytes can be checked
        // after the operation returns.
        const zq::PtpChunkSink sink = [&](std::span<const uint8_t> b) { chunks.emplace_back(b.begin(), b.end()); };
        f.ex.push(ScriptedReply::ok(data));
        // 3000 patterned bytes, pushed as one OK reply.
        EXPECT_EQ(op(f.session, sink), 0x2001) << name;
        ASSERT_EQ(chunks.size(), 1u) << name;
        EXPECT_EQ(chunks[0], data) << name;
        EXPECT_EQ(f.ex.sent()[0].params, std::vector<uint32_t>{5}) << name;

        // The same open session carries on with a refusal and then a failure. chunks is cleared so
        // that only those two calls are observed.
        chunks.clear();
        ScriptedReply refused = ScriptedReply::ok(data);
        refused.code = 0x2009;
        f.ex.push(refused);
        EXPECT_EQ(op(f.session, sink), 0x2009) << name;
        f.ex.push(ScriptedReply::failure());
        EXPECT_FALSE(op(f.session, sink)) << name;
        // Neither the 0x2009 reply, though it carried data, nor the missing response reached the
        // sink.
        EXPECT_TRUE(chunks.empty()) << name;
    }
}

// GetPartialObject trims the received bytes to the count in the response's first parameter, never
// beyond what arrived. {4096} gives 4096, no parameter gives all 100000, {200000} stops at 100000,
// and {0, 77} gives 0 because only the first parameter counts.
TEST(PtpOperations, PartialObjectIsCutToTheBytesTheCameraSaysItSent)
{
    const Blob data = pattern(100000);
    struct Case {
        const char* name;
        std::vector<uint32_t> params;
        size_t want;
    } cases[] = {
        {"cut to the first parameter", {4096}, 4096},
        {"no parameter: everything", {}, 100000},
        {"a parameter past the payload never reads past it", {200000}, 100000},
        {"a zero parameter gives nothing", {0, 77}, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The scripted payload always starts at byte 0 of data, so each expected result is a
        // prefix of it.
        f.ex.push(ScriptedReply::ok(data, c.params));
        Blob got;
        int calls = 0;
        // Offset 8192 and length 100000 are sent as given; the trim comes from the response, not
        // from these arguments.
        EXPECT_EQ(zq::ptpGetPartialObject(f.session, 9, 8192, 100000,
                                          [&](std::span<const uint8_t> b) {
                                              ++calls;
                                              got.assign(b.begin(), b.end());
                                          }),
                  0x2001)
            << c.name;
        // The sink runs exactly once in every case, including the one that delivers zero bytes.
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(got, Blob(data.begin(), data.begin() + c.want)) << c.name;
        EXPECT_EQ(f.ex.sent()[0].code, 0x101B);
        EXPECT_EQ(f.ex.sent()[0].params, (std::vector<uint32_t>{9, 8192, 100000}));
    }
}

// A response's payload must stay intact after later transactions on the same session reuse the
// receive path.
TEST(PtpOperations, ResponseBytesStayPutWhileACallerRunsMoreTransactions)
{
    const Blob first = pattern(5000);
    const Blob second(5000, 0xEE);

    // A driver walking the records of one response runs another transaction in between.
    {
        Fixture f;
        f.ex.push(ScriptedReply::ok(first));
        f.ex.push(ScriptedReply::ok(second));
        // a is still held when b is read, so a buffer given to a must not be handed out again for
        // b.
        const auto a = f.session.executeRead(0x9101);
        ASSERT_TRUE(a);
        const auto b = f.session.executeRead(0x9102);
        ASSERT_TRUE(b);
        // Checked only after the second transaction has run.
        EXPECT_EQ(Blob(a->payload().begin(), a->payload().end()), first);
        EXPECT_EQ(Blob(b->payload().begin(), b->payload().end()), second);
    }
    // A sink that asks the camera for more while it still holds the object's bytes.
    {
        Fixture f;
        // Replies are consumed in push order: the first for GetObject, the second for the
        // GetObjectInfo issued inside the sink.
        f.ex.push(ScriptedReply::ok(first));
        zq::PtpObjectInfo info;
        info.filename = "B.JPG";
        f.ex.push(ScriptedReply::ok(zqtest::objectInfoPayload(info)));
        bool checked = false;
        // The nested call runs while bytes still points at the GetObject payload. The comparison
        // after it shows that payload was not overwritten.
        zq::ptpGetObject(f.session, 1, [&](std::span<const uint8_t> bytes) {
            const auto other = zq::ptpGetObjectInfo(f.session, 2);
            ASSERT_TRUE(other);
            EXPECT_EQ(Blob(bytes.begin(), bytes.end()), first);
            checked = true;
        });
        // ASSERT_TRUE inside the lambda only returns from the lambda, so this flag proves the sink
        // ran to its end.
        EXPECT_TRUE(checked);
    }
}

// Buffers from take() return to the pool when the last holder lets go. The pool hands the same
// buffer out again, reset but with its grown capacity kept, and never hands out one that a caller
// still holds.
TEST(PtpOperations, ReceiveBuffersAreReusedOnlyWhenNobodyHoldsThem)
{
    zq::PtpReceiveBuffers pool;
    const zq::PtpBuffer* firstAddress = nullptr;
    {
        auto a = pool.take();
        a->appendBytes(pattern(4096));
        // Recorded so the next take() can be compared by address after a goes out of scope.
        firstAddress = a.get();
    }
    auto reused = pool.take();
    EXPECT_EQ(reused.get(), firstAddress);
    // A reset buffer reports size 12, not 0.
    EXPECT_EQ(reused->size(), 12u) << "cleared";
    EXPECT_GE(reused->capacity(), 4096u) << "its capacity kept";
    reused->appendBytes(pattern(10));
    // A second owner that outlives reused, so once reused is reset the buffer still has one
    // holder.
    std::shared_ptr<const zq::PtpBuffer> held = reused;
    reused.reset();
    auto fresh = pool.take();
    // The pool must pass over the held buffer and give a different one.
    EXPECT_NE(fresh.get(), held.get());
    // The held bytes are untouched by taking fresh.
    EXPECT_EQ(Blob(held->payload().begin(), held->payload().end()), pattern(10));
}

// The value is encoded by its DataType and sent as the data phase. A value that cannot be encoded
// fails before any request is sent.
TEST(PtpOperations, SetDevicePropValueSendsTheEncodedValueOrNothing)
{
    {
        Fixture f;
        f.ex.push(ScriptedReply::refused(0x2001));
        EXPECT_EQ(zq::ptpSetDevicePropValue(f.session, 0x5005, zq::PtpValue{uint64_t(0x1234), zq::PTP_DT_UINT16}),
                  0x2001);
        ASSERT_EQ(f.ex.sent().size(), 1u);
        EXPECT_EQ(f.ex.sent()[0].code, 0x1016);
        EXPECT_EQ(f.ex.sent()[0].params, std::vector<uint32_t>{0x5005});
        // UINT16 0x1234 goes out little-endian as 0x34, 0x12.
        EXPECT_EQ(f.ex.sent()[0].dataOut, (Blob{0x34, 0x12}));
        EXPECT_FALSE(f.ex.sent()[0].dataIn);
    }
    {
        Fixture f;
        f.ex.push(ScriptedReply::refused(0x2001));
        // An integer payload tagged as STR does not encode, so the result is nullopt.
        EXPECT_FALSE(zq::ptpSetDevicePropValue(f.session, 0x5005, zq::PtpValue{uint64_t(1), zq::PTP_DT_STR}));
        EXPECT_TRUE(f.ex.sent().empty()) << "a value that does not encode is not sent";
    }
}

TEST(PtpOperations, PropValueIsDecodedWithTheCallersDataType)
{
    Fixture f;
    f.ex.push(ScriptedReply::ok({0xFE, 0xFF}));
    // The two bytes read little-endian as 0xFFFE, which as INT16 is -2.
    EXPECT_EQ(zq::ptpGetDevicePropValue(f.session, 0x5010, zq::PTP_DT_INT16),
              (zq::PtpValue{int64_t(-2), zq::PTP_DT_INT16}));
    EXPECT_EQ(f.ex.sent()[0].code, 0x1015);
    // The caller's DataType is used only to decode the reply locally.
    EXPECT_EQ(f.ex.sent()[0].params, std::vector<uint32_t>{0x5010}) << "the DataType is not sent";
}

// Builds a little-endian description dataset: property code, DataType, a zero byte, the value
// bytes twice, and a closing zero byte. value is written raw, so its length must match the
// DataType's width.
Blob propDesc(uint16_t code, uint16_t type, const Blob& value)
{
    zqtest::ByteWriter w(zq::Endian::Little);
    w.u16(code).u16(type).u8(0).bytes(value).bytes(value).u8(0);
    return w.take();
}

// ptpReadUnsignedProp first checks that the property is in the device's supported list. It then
// fetches the description (0x1014) for the DataType and then the value (0x1015). Only unsigned
// types yield a number.
TEST(PtpOperations, UnsignedPropReadsThroughItsDescription)
{
    zq::PtpDeviceInfo info;
    info.devicePropertiesSupported = {0x5001, 0xD303};
    struct Case {
        const char* name;
        uint16_t code;
        std::vector<ScriptedReply> replies;
        std::optional<uint64_t> want;
        std::vector<uint16_t> sent;
    } cases[] = {
        {"a UINT32 shutter count",
         0xD303,
         {ScriptedReply::ok(propDesc(0xD303, zq::PTP_DT_UINT32, {1, 0, 0, 0})), ScriptedReply::ok({0x39, 0x30, 0, 0})},
         12345,
         {0x1014, 0x1015}},
        {"a UINT8 value",
         0x5001,
         {ScriptedReply::ok(propDesc(0x5001, zq::PTP_DT_UINT8, {1})), ScriptedReply::ok({0xFF})},
         255,
         {0x1014, 0x1015}},
        {"a signed DataType gives nothing",
         0x5001,
         {ScriptedReply::ok(propDesc(0x5001, zq::PTP_DT_INT16, {1, 0})), ScriptedReply::ok({1, 0})},
         std::nullopt,
         {0x1014, 0x1015}},
        {"a property the camera does not list sends nothing", 0x5003, {}, std::nullopt, {}},
        {"no description, no value request", 0xD303, {ScriptedReply::refused(0x200A)}, std::nullopt, {0x1014}},
        {"a value that does not read",
         0xD303,
         {ScriptedReply::ok(propDesc(0xD303, zq::PTP_DT_UINT32, {1, 0, 0, 0})), ScriptedReply::ok({1, 2})},
         std::nullopt,
         {0x1014, 0x1015}},
    };
    // For the shutter count, the bytes 0x39, 0x30, 0, 0 read little-endian as 0x3039 = 12345.
    // 0x5003 is absent from devicePropertiesSupported, so nothing is sent. A refused description
    // stops before the value request. Two bytes are too few for a UINT32.
    for (const Case& c : cases) {
        Fixture f;
        for (const auto& r : c.replies)
            f.ex.push(r);
        EXPECT_EQ(zq::ptpReadUnsignedProp(f.session, info, c.code), c.want) << c.name;
        EXPECT_EQ(f.ex.sentCodes(), c.sent) << c.name;
        // Both requests carry only the property code.
        for (const auto& s : f.ex.sent())
            EXPECT_EQ(s.params, std::vector<uint32_t>{c.code}) << c.name;
    }
}

} // namespace
