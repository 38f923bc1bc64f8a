// The pieced download every maker's transfer runs through, against a scripted camera: which pieces
// it asks for, when it asks again, how it ends (whole, refused, stalled, short, too large), and
// that each piece reaches the sink as a view of the object, let go before the buffer moves or goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <new>

#include "camera/ptp/device/ptp_download.h"
#include "ptp/ptp_session.h"
#include "support/log_capture.h"
#include "support/piece_recorder.h"

namespace {

using namespace zqtest;
using End = zq::PtpDownloadEnd;

// The again callback below retries only BUSY or a missing code, so REFUSED is the code that ends a
// download.
constexpr uint16_t OK = 0x2001, BUSY = 0x2019, REFUSED = 0x2002;

// One answer of the scripted camera: its code, how many bytes it sends (-1: what was asked; more
// than asked is allowed), in how many spans, and whether it says the object ends.
struct Step {
    std::optional<uint16_t> code = OK;
    int64_t bytes = -1;
    int spans = 1;
    bool last = false;
};

// One request the download made: where it starts and how many bytes it asks for; the defaulted
// comparison lets a whole list of them be checked at once.
struct Asked {
    uint64_t offset;
    uint32_t length;
    bool operator==(const Asked&) const = default;
};

// Position-dependent bytes, so a piece taken from the wrong offset compares unequal; the i / 251
// term keeps the sequence from repeating every 256 bytes.
Blob pattern(size_t n)
{
    Blob b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// Offsets advance by the bytes kept, not by the length asked: 10000 in 4096-byte pieces asks 0,
// 4096, then 8192 for 1808, and a busy piece that sent 100 bytes asks again from 100. failedBefore
// counts failures of the same piece in a row, giving {0, 1, 0}. OK with no bytes before the end is
// Stalled; hitting maxRequests is Short; crossing maxBytes is TooLarge with the 4096 already kept.
TEST(PtpDownload, PiecesRetriesAndEnds)
{
    struct Case {
        const char* name;
        zq::PtpPiecedDownload plan;
        size_t objectBytes;
        std::vector<Step> script; // the steps after it answer as the first default Step does
        End end;
        size_t kept;
        std::vector<Asked> asked; // empty: not checked
        std::vector<int> again;   // failedBefore of each call of `again`
    };
    // With ends false the size is only a hint, and the download keeps asking until the body marks
    // its last piece; a pieceBytes of 0 asks for the whole object in one request.
    auto plan = [](std::optional<uint64_t> size, uint32_t piece, bool ends = true) {
        zq::PtpPiecedDownload p;
        p.handle = 9;
        p.size = size;
        p.pieceBytes = piece;
        p.ends = ends;
        return p;
    };
    // Ten bytes in 4-byte pieces, allowed only maxRequests requests.
    auto bounded = [&](uint64_t maxRequests) {
        zq::PtpPiecedDownload p = plan(10, 4);
        p.maxRequests = maxRequests;
        return p;
    };
    // Unknown size with no end from it, stopped only by maxBytes or the body's last mark.
    auto capped = [&](uint64_t maxBytes) {
        zq::PtpPiecedDownload p = plan(std::nullopt, 4096, false);
        p.limits.maxBytes = maxBytes;
        return p;
    };
    const Case cases[] = {
        {"pieces up to the size, the last one shorter",
         plan(10000, 4096),
         10000,
         {},
         End::Whole,
         10000,
         {{0, 4096}, {4096, 4096}, {8192, 1808}},
         {}},
        {"bytes beyond what was asked are dropped",
         plan(10000, 4096),
         10000,
         {{OK, 5000}, {OK, 5000, 3}},
         End::Whole,
         10000,
         {{0, 4096}, {4096, 4096}, {8192, 1808}},
         {}},
        {"a busy piece is asked again while the maker says so",
         plan(10000, 4096),
         10000,
         {{BUSY, 0}, {std::nullopt, 0}, {OK}, {BUSY, 0}},
         End::Whole,
         10000,
         {{0, 4096}, {0, 4096}, {0, 4096}, {4096, 4096}, {4096, 4096}, {8192, 1808}},
         {0, 1, 0}},
        {"a refusal the maker does not retry ends it",
         plan(10000, 4096),
         10000,
         {{OK}, {REFUSED, 0}},
         End::Refused,
         4096,
         {},
         {0}},
        {"bytes of a refused piece are kept for the next ask",
         plan(10000, 4096),
         10000,
         {{BUSY, 100}},
         End::Whole,
         10000,
         {{0, 4096}, {100, 4096}, {4196, 4096}, {8292, 1708}},
         {0}},
        {"OK with nothing short of the end is a stall",
         plan(10000, 4096),
         10000,
         {{OK}, {OK, 0}},
         End::Stalled,
         4096,
         {},
         {}},
        {"the request bound leaves it short", bounded(3), 10, {{OK, 1}, {OK, 1}, {OK, 1}}, End::Short, 3, {}, {}},
        {"past the byte limit", capped(5000), 100000, {}, End::TooLarge, 4096, {}, {}},
        {"the body's last piece ends an object of unknown size",
         plan(std::nullopt, 4096, false),
         5000,
         {{OK}, {OK, -1, 1, true}},
         End::Whole,
         5000,
         {{0, 4096}, {4096, 4096}},
         {}},
        {"a size given only as a hint asks past it",
         plan(100, 4096, false),
         5000,
         {{OK}, {OK, -1, 1, true}},
         End::Whole,
         5000,
         {{0, 4096}, {4096, 4096}},
         {}},
        {"one request for the whole object, shorter than claimed",
         plan(20000, 0),
         12000,
         {{OK, 12000, 4}},
         End::Short,
         12000,
         {},
         {}},
        {"one request for the whole object, longer than claimed",
         plan(1000, 0),
         12000,
         {{OK, 12000, 4}},
         End::Whole,
         12000,
         {},
         {}},
        {"an object of size 0 asks for nothing", plan(0, 4096), 0, {}, End::Whole, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Blob object = pattern(c.objectBytes);
        std::deque<Step> script(c.script.begin(), c.script.end());
        std::vector<Asked> asked;
        std::vector<int> again;
        zq::PtpPiecedDownload p = c.plan;
        // Records failedBefore for each call and asks again only for BUSY or a missing code.
        p.again = [&](std::optional<uint16_t> code, int failedBefore) {
            again.push_back(failedBefore);
            return code == BUSY || !code;
        };
        // The camera sends the object's bytes from the offset asked, as the script says.
        const auto request = [&](uint64_t offset, uint32_t length, const zq::PtpPieceSink& keep) {
            asked.push_back({offset, length});
            // Once the script runs out, each answer is a default Step: OK with every byte asked.
            const Step step = script.empty() ? Step{} : script.front();
            if (!script.empty())
                script.pop_front();
            const uint64_t want = step.bytes < 0 ? length : static_cast<uint64_t>(step.bytes);
            const uint64_t from = std::min<uint64_t>(offset, object.size());
            const uint64_t n = std::min<uint64_t>(want, object.size() - from);
            // Splits the n bytes into spans of n / spans, at least 1: 5000 bytes over 3 spans go
            // as 1666, 1666, 1666 and 2, and what passes the 4096 asked is dropped by the
            // download.
            const uint64_t span = std::max<uint64_t>(1, n / static_cast<uint64_t>(step.spans));
            for (uint64_t at = 0; at < n; at += span) {
                const uint64_t len = std::min(span, n - at);
                // keep returning false is how the download tells the camera side to stop
                // mid-answer.
                if (!keep(std::span<const uint8_t>(object.data() + from + at, len)))
                    break;
            }
            return zq::PtpPieceAnswer{step.code, step.last};
        };
        PieceRecorder pieces(object);
        const zq::PtpDownloadResult got = zq::ptpDownloadInPieces(p, request, pieces.sink());
        EXPECT_EQ(got.end, c.end);
        EXPECT_EQ(got.data.size(), c.kept);
        EXPECT_TRUE(std::equal(got.data.begin(), got.data.end(), object.begin()))
            << "what was kept is the object's beginning";
        EXPECT_EQ(pieces.received(), got.data.size()) << "every byte kept handed on once";
        // Only a download that kept bytes has to end with the empty let-go piece.
        if (!got.data.empty()) {
            EXPECT_TRUE(pieces.endedWithLetGo());
        }
        if (!c.asked.empty()) {
            EXPECT_EQ(asked, c.asked);
        }
        EXPECT_EQ(again, c.again);
    }
}

// The sink throws only on non-empty pieces, so the let-go piece still goes through; the download
// turns the exception into NoMemory, logs the handle, and answers keep with false.
TEST(PtpDownload, MemoryRunningOutIsAFailedDownloadNotALostCamera)
{
    LogCapture log;
    zq::PtpPiecedDownload plan;
    plan.handle = 0x2A;
    const Blob object = pattern(1000);
    bool stopped = false;
    const auto request = [&](uint64_t, uint32_t, const zq::PtpPieceSink& keep) {
        stopped = !keep(std::span<const uint8_t>(object));
        return zq::PtpPieceAnswer{OK, true};
    };
    // The piece's hashing or writing could not get the memory it needed.
    const zq::DownloadPieceSink failing = [](std::span<const uint8_t> piece) {
        if (!piece.empty())
            throw std::bad_alloc();
    };
    const zq::PtpDownloadResult got = zq::ptpDownloadInPieces(plan, request, failing);
    EXPECT_EQ(got.end, End::NoMemory);
    EXPECT_TRUE(stopped) << "the transfer is told to stop";
    EXPECT_EQ(log.count("ptp: object 0x0000002a did not fit in memory - not downloaded"), 1u);
}

// The device's buffers are reused from object to object: a shorter object after a longer one must
// come out as itself alone, and a download that fails gives its buffer back.
TEST(PtpDownload, APooledBufferHoldsOnlyTheNextObject)
{
    // Downloads draw their buffers from this pool once plan.buffers points at it.
    zq::BufferPool pool(64 << 20, 3'600'000'000);
    const auto download = [&](const Blob& object, bool stall) {
        zq::PtpPiecedDownload plan;
        plan.handle = 7;
        plan.size = object.size();
        plan.pieceBytes = 4096;
        plan.buffers = &pool;
        const auto request = [&](uint64_t offset, uint32_t length, const zq::PtpPieceSink& keep) {
            // A stalled run answers OK with no bytes and no last mark after the first piece, which
            // the download ends as Stalled.
            const uint64_t n = stall && offset > 0 ? 0 : std::min<uint64_t>(length, object.size() - offset);
            keep(std::span<const uint8_t>(object.data() + offset, n));
            return zq::PtpPieceAnswer{OK, false};
        };
        PieceRecorder pieces(object);
        return zq::ptpDownloadInPieces(plan, request, pieces.sink());
    };
    Blob longer = pattern(100000);
    Blob shorter = pattern(30000);
    for (uint8_t& b : shorter)
        b = static_cast<uint8_t>(~b);

    // Holds the first object's buffer address so the second download can be shown to reuse it.
    const uint8_t* first = nullptr;
    {
        zq::PtpDownloadResult got = download(longer, false);
        ASSERT_EQ(got.end, End::Whole);
        // takeBytes moves the bytes out; when they go at the end of the block the buffer returns
        // to the pool, which keptBuffers then counts.
        const zq::Bytes bytes = got.takeBytes();
        first = bytes.data();
        EXPECT_TRUE(std::equal(longer.begin(), longer.end(), bytes.data(), bytes.data() + bytes.size()));
    }
    ASSERT_EQ(pool.keptBuffers(), 1u) << "the object's bytes went back with their last copy";
    {
        zq::PtpDownloadResult got = download(shorter, false);
        ASSERT_EQ(got.end, End::Whole);
        const zq::Bytes bytes = got.takeBytes();
        // The reused buffer holds exactly 30000 bytes of the shorter object and none of the longer
        // one's tail.
        EXPECT_EQ(bytes.data(), first) << "the same buffer, not a fresh one";
        EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), bytes.data(), bytes.data() + bytes.size()));
    }
    {
        // The longer object stalls this time; the failed download's buffer still goes back,
        // leaving one kept.
        const zq::PtpDownloadResult got = download(longer, true);
        EXPECT_EQ(got.end, End::Stalled);
    }
    EXPECT_EQ(pool.keptBuffers(), 1u) << "a failed download gives its buffer back";
}

} // namespace
