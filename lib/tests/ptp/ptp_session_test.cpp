// PtpSession against a scripted executor: refusal outside a session, transaction numbering,
// the open recovery (SessionAlreadyOpen, reset, at most three OpenSessions), a transport that
// manages the session, and the DeviceInfo retry.
#include <gtest/gtest.h>

#include "ptp/ptp_operations.h"
#include "ptp/ptp_session.h"
#include "support/log_capture.h"
#include "support/ptp_payloads.h"
#include "support/scripted_executor.h"
#include "support/test_environment.h"

namespace {

using zqtest::ScriptedExecutor;
using zqtest::ScriptedReply;

// Collects the transaction id of each command the executor received, in sending order.
std::vector<uint32_t> transactionIds(const ScriptedExecutor& ex)
{
    std::vector<uint32_t> ids;
    for (const auto& c : ex.sent())
        ids.push_back(c.transactionId);
    return ids;
}

TEST(PtpSession, RefusesEveryOperationButOpenSessionWhileClosed)
{
    zqtest::ExpectedErrors allow{"attempted outside an open session - rejected"};
    zqtest::LogCapture log;
    ScriptedExecutor ex;
    zq::PtpSession session(ex);
    // No session has been opened, so each call must fail before anything reaches the executor.
    EXPECT_FALSE(session.executeRead(0x1008, {1}));
    EXPECT_FALSE(session.execute(0x100e));
    zq::PtpBuffer data;
    data.appendU8(1);
    EXPECT_FALSE(session.executeWrite(0x1016, data, {0x5001}));
    // GetDeviceInfo goes the same road and is refused too.
    EXPECT_FALSE(zq::ptpGetDeviceInfo(session));
    // None of the refused calls reached the executor, not even the GetDeviceInfo request.
    EXPECT_TRUE(ex.sent().empty());
    // Each refusal logs one error naming the operation code in capital hex. 0x1001 is the one
    // GetDeviceInfo sends.
    EXPECT_EQ(log.count("ptp: op 0x1008 attempted outside an open session - rejected"), 1u);
    EXPECT_EQ(log.count("ptp: op 0x100E attempted outside an open session - rejected"), 1u);
    EXPECT_EQ(log.count("ptp: op 0x1016 attempted outside an open session - rejected"), 1u);
    EXPECT_EQ(log.count("ptp: op 0x1001 attempted outside an open session - rejected"), 1u);
    EXPECT_EQ(log.countLevel(ZQ_LOG_ERROR), 4u);
}

TEST(PtpSession, NumbersTransactionsFromOneInEverySession)
{
    zqtest::ExpectedErrors allow{"attempted outside an open session - rejected"};
    zqtest::LogCapture log;
    ScriptedExecutor ex;
    // Every command is answered OK, so only the session's own numbering is under test.
    ex.setHandler([](const zqtest::SentCommand&) { return ScriptedReply::ok(); });
    {
        zq::PtpSession session(ex);
        ASSERT_TRUE(session.open());
        EXPECT_TRUE(session.execute(0x100e));
        zq::PtpBuffer data;
        EXPECT_TRUE(session.executeWrite(0x1016, data, {1}));
        EXPECT_TRUE(session.executeRead(0x1004));
        session.close();
        EXPECT_FALSE(session.isOpen());
        EXPECT_FALSE(session.execute(0x100e)) << "closed again";
        ASSERT_TRUE(session.open());
        EXPECT_TRUE(session.execute(0x100e));
        // The destructor closes the open session.
    }
    // Worked ids: OpenSession (0x1002) takes 0, the three operations take 1 to 3, and CloseSession
    // (0x1003) takes 4. Reopening starts again at 0, and the destructor's CloseSession takes 2.
    EXPECT_EQ(ex.sentCodes(), (std::vector<uint16_t>{0x1002, 0x100e, 0x1016, 0x1004, 0x1003, 0x1002, 0x100e, 0x1003}));
    EXPECT_EQ(transactionIds(ex), (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 1, 2}));
    EXPECT_EQ(ex.sent()[0].params, std::vector<uint32_t>{1}) << "session id 1";
    // executeRead asks for data in, execute asks for none, and executeWrite carries its buffer
    // out.
    EXPECT_TRUE(ex.sent()[3].dataIn);
    EXPECT_FALSE(ex.sent()[1].dataIn);
    EXPECT_TRUE(ex.sent()[2].dataOut.has_value());
    EXPECT_EQ(log.countLevel(ZQ_LOG_ERROR), 1u) << "the one refused operation";
}

TEST(PtpSession, OpenRecoversAsFarAsThreeOpenSessions)
{
    const std::string alreadyOpen = "ptp: OpenSession returned SessionAlreadyOpen - issuing CloseSession and retrying";
    const std::string failed = "ptp: OpenSession failed - resetting device and retrying";
    const ScriptedReply ok = ScriptedReply::ok();
    const ScriptedReply busy = ScriptedReply::refused(0x2019);
    const ScriptedReply already = ScriptedReply::refused(0x201E);
    const ScriptedReply lost = ScriptedReply::failure();
    // Queued replies answer the first commands in order, and the default OK handler answers the
    // rest. Reset answers are queued the same way. Cases without one still see the reset lead to a
    // retry.
    struct Case {
        const char* name;
        std::vector<ScriptedReply> replies;
        std::vector<bool> resetAnswers;
        bool opens;
        std::vector<uint16_t> codes;
        std::vector<uint32_t> ids;
        size_t alreadyWarnings;
        size_t failedWarnings;
        int resets;
    } cases[] = {
        {"answered at once", {ok}, {}, true, {0x1002}, {0}, 0, 0, 0},
        {"a session left open is closed and opened again",
         {already, ok, ok},
         {},
         true,
         {0x1002, 0x1003, 0x1002},
         {0, 1, 0},
         1,
         0,
         0},
        {"an unanswered CloseSession is not looked at",
         {already, lost, ok},
         {},
         true,
         {0x1002, 0x1003, 0x1002},
         {0, 1, 0},
         1,
         0,
         0},
        {"a refusal is retried after a reset", {busy, ok}, {}, true, {0x1002, 0x1002}, {0, 0}, 0, 1, 1},
        {"no answer is retried after a reset", {lost, ok}, {}, true, {0x1002, 0x1002}, {0, 0}, 0, 1, 1},
        {"refused twice gives up after one retry", {busy, busy}, {}, false, {0x1002, 0x1002}, {0, 0}, 0, 1, 1},
        {"a reset that cannot help ends it", {lost}, {false}, false, {0x1002}, {0}, 0, 1, 1},
        {"already open, then refused, then ok after the reset",
         {already, ok, busy, ok},
         {},
         true,
         {0x1002, 0x1003, 0x1002, 0x1002},
         {0, 1, 0, 0},
         1,
         1,
         1},
        {"never a fourth OpenSession",
         {already, ok, already, already, ok},
         {},
         false,
         {0x1002, 0x1003, 0x1002, 0x1002},
         {0, 1, 0, 0},
         1,
         1,
         1},
    };
    // A failed open is followed by one refused operation.
    zqtest::ExpectedErrors allow{"attempted outside an open session - rejected"};
    // Worked case 'never a fourth OpenSession': SessionAlreadyOpen brings a CloseSession and a
    // second open with id 0. The second SessionAlreadyOpen counts as a failure, so the device is
    // reset and a third open is sent. When that one fails as well, the session gives up and the
    // fifth reply is never used.
    for (const Case& c : cases) {
        zqtest::LogCapture log;
        ScriptedExecutor ex;
        for (const auto& r : c.replies)
            ex.push(r);
        for (bool a : c.resetAnswers)
            ex.pushResetAnswer(a);
        ex.setHandler([](const zqtest::SentCommand&) { return ScriptedReply::ok(); });
        zq::PtpSession session(ex);
        EXPECT_EQ(session.open(), c.opens) << c.name;
        EXPECT_EQ(ex.sentCodes(), c.codes) << c.name;
        EXPECT_EQ(transactionIds(ex), c.ids) << c.name;
        EXPECT_EQ(log.count(alreadyOpen), c.alreadyWarnings) << c.name;
        EXPECT_EQ(log.count(failed), c.failedWarnings) << c.name;
        EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), c.alreadyWarnings + c.failedWarnings) << c.name;
        EXPECT_EQ(ex.resets(), c.resets) << c.name;
        EXPECT_EQ(session.isOpen(), c.opens) << c.name;
        if (c.opens) {
            const size_t before = ex.sent().size();
            // However long the recovery took, the first operation after an open is numbered 1.
            EXPECT_TRUE(session.execute(0x100e)) << c.name;
            EXPECT_EQ(ex.sent().at(before).transactionId, 1u) << c.name << ": the first id after an open";
        } else {
            // The only error expected is from this refused operation; the recovery itself logs
            // warnings only.
            EXPECT_FALSE(session.execute(0x100e)) << c.name << ": a failed open leaves the session closed";
            EXPECT_EQ(log.countLevel(ZQ_LOG_ERROR), 1u) << c.name;
        }
    }
}

TEST(PtpSession, ATransportThatManagesTheSessionIsNeverSentOpenOrClose)
{
    ScriptedExecutor ex;
    // With managesSession set, neither OpenSession nor CloseSession reaches the executor, yet
    // operations are still numbered from 1.
    ex.setTraits({.managesSession = true});
    ex.setHandler([](const zqtest::SentCommand&) { return ScriptedReply::ok(); });
    zq::PtpSession session(ex);
    ASSERT_TRUE(session.open());
    EXPECT_TRUE(session.open()) << "open again is a no-op";
    EXPECT_TRUE(session.execute(0x100e));
    EXPECT_TRUE(session.execute(0x100e));
    // Close still marks the session closed, even though nothing is sent.
    session.close();
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(ex.sentCodes(), (std::vector<uint16_t>{0x100e, 0x100e}));
    EXPECT_EQ(transactionIds(ex), (std::vector<uint32_t>{1, 2}));
}

TEST(PtpSession, ParametersPastTheFifthAreDropped)
{
    ScriptedExecutor ex;
    ex.setTraits({.managesSession = true});
    ex.setHandler([](const zqtest::SentCommand&) { return ScriptedReply::ok(); });
    zq::PtpSession session(ex);
    ASSERT_TRUE(session.open());
    // Of seven parameters only the first five are sent. A vector argument is cut the same way, and
    // no parameters sends an empty list.
    EXPECT_TRUE(session.execute(0x9001, {1, 2, 3, 4, 5, 6, 7}));
    const std::vector<uint32_t> many = {9, 8, 7, 6, 5, 4};
    EXPECT_TRUE(session.executeRead(0x9002, many));
    EXPECT_TRUE(session.execute(0x9003));
    EXPECT_EQ(ex.sent()[0].params, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ex.sent()[1].params, (std::vector<uint32_t>{9, 8, 7, 6, 5}));
    EXPECT_TRUE(ex.sent()[2].params.empty());
}

TEST(PtpSession, DeviceInfoIsRetriedOnceAfterAReset)
{
    zq::PtpDeviceInfo info;
    info.model = "Body";
    // A well-formed DeviceInfo payload for a body named 'Body'.
    const zqtest::Blob good = zqtest::deviceInfoPayload(info);
    const std::string warning = "ptp: GetDeviceInfo failed - resetting device and retrying";
    struct Case {
        const char* name;
        std::vector<ScriptedReply> replies;
        bool resetAnswer;
        bool found;
        size_t requests;
    } cases[] = {
        {"read at once", {ScriptedReply::ok(good)}, true, true, 1},
        {"a damaged first answer is read again", {ScriptedReply::ok({1, 2}), ScriptedReply::ok(good)}, true, true, 2},
        {"a refused first answer is read again",
         {ScriptedReply::refused(0x2019), ScriptedReply::ok(good)},
         true,
         true,
         2},
        {"two failures give nothing", {ScriptedReply::failure(), ScriptedReply::failure()}, true, false, 2},
        {"a reset that cannot help stops", {ScriptedReply::failure()}, false, false, 1},
    };
    // The two-byte payload does not read as DeviceInfo, so it counts as a failure, just like a
    // refusal or no answer.
    for (const Case& c : cases) {
        zqtest::LogCapture log;
        ScriptedExecutor ex;
        ex.setTraits({.managesSession = true});
        for (const auto& r : c.replies)
            ex.push(r);
        ex.pushResetAnswer(c.resetAnswer);
        zq::PtpSession session(ex);
        ASSERT_TRUE(session.open());
        const auto got = session.getDeviceInfo();
        EXPECT_EQ(got.has_value(), c.found) << c.name;
        if (got) {
            EXPECT_EQ(got->model, zq::String("Body")) << c.name;
        }
        EXPECT_EQ(ex.sent().size(), c.requests) << c.name;
        // A warning and a reset follow any failed first request, which is exactly when a second
        // request was sent or nothing was found.
        EXPECT_EQ(log.count(warning), c.requests > 1 || !c.found ? 1u : 0u) << c.name;
        EXPECT_EQ(ex.resets(), c.requests > 1 || !c.found ? 1 : 0) << c.name;
    }
}

TEST(PtpSession, AStreamedReadTakesWholeWhatATransportThatCannotStreamGives)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool sinkAgrees;
        bool responds;
        size_t pieces;
    };
    const Case cases[] = {
        {"the payload in one piece", ScriptedReply::ok({1, 2, 3}), true, true, 1},
        {"a refused payload is no response", ScriptedReply::ok({1, 2, 3}), false, false, 1},
        {"a refusal brings no piece", ScriptedReply::refused(0x2019), true, true, 0},
        {"no transaction, no piece", ScriptedReply::failure(), true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExecutor ex;
        // The default OK handler answers the open, so the reply queued below goes to the streamed
        // read.
        ex.setHandler([](const zqtest::SentCommand&) { return ScriptedReply::ok(); });
        zq::PtpSession session(ex);
        ASSERT_TRUE(session.open());
        ex.push(c.reply);
        std::vector<zqtest::Blob> pieces;
        // The sink copies every piece and answers as the case says; returning false declines the
        // payload.
        const zq::PtpPieceSink sink = [&](std::span<const uint8_t> b) {
            pieces.emplace_back(b.begin(), b.end());
            return c.sinkAgrees;
        };
        const uint32_t params[] = {7};
        const auto response = session.executeReadStreamed(0x1009, params, sink);
        // A declined payload turns an answered transaction into no response. A refused operation
        // still returns its response, but it brings no piece.
        ASSERT_EQ(response.has_value(), c.responds);
        if (response) {
            // The payload went to the sink, so the response carries no data of its own.
            EXPECT_FALSE(response->hasData());
        }
        ASSERT_EQ(pieces.size(), c.pieces);
        if (c.pieces == 1) {
            EXPECT_EQ(pieces[0], (zqtest::Blob{1, 2, 3}));
        }
        // Whatever the outcome, the command was sent asking for data in.
        EXPECT_TRUE(ex.sent().back().dataIn);
    }
}

TEST(PtpSession, EventsComeFromTheExecutorUnchanged)
{
    ScriptedExecutor ex;
    // Only the first of the five parameter slots is in use.
    ex.pushEvent({.code = 0x4002, .params = {7, 0, 0, 0, 0}, .paramCount = 1});
    zq::PtpSession session(ex);
    const auto e = session.readEvent(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 0x4002);
    EXPECT_EQ(e->params[0], 7u);
    // The single queued event was consumed, so the next read finds none.
    EXPECT_FALSE(session.readEvent(0));
}

} // namespace
