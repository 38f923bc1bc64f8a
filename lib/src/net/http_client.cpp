// zq::HttpClient over libcurl: one easy handle driven by a multi handle of its own, so that the
// connection cache outlives each call and an abort or a stall is seen within one short poll. A
// client and everything in one exchange belong to the thread that calls it, one thread at a time.
#include "net/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <sys/mman.h>

#include "base/log.h"
#include "base/string.h"
#include "net/url.h"

namespace zq {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "zqlib/1.0";
constexpr long kMaxRedirects = 5;
// Header lines of one exchange (every response of a redirect chain together).
constexpr uint64_t kMaxHeaderBytes = 1ull << 20;
// A non-2xx body that getToSink reads only to drop it.
constexpr uint64_t kMaxDroppedBody = kHttpMaxJsonReply;
// How long one wait on the sockets lasts at most: the abort flag and the stall clock are looked
// at this often even when nothing moves.
constexpr int kPollMs = 50;

bool curlReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

enum class Reply {
    Text,  // POST: the body as text, any status
    Bytes, // GET into memory, any status
    Sink,  // GET: a 2xx body to the sink, any other dropped
};

struct Slist {
    curl_slist* list = nullptr;
    ~Slist() { curl_slist_free_all(list); }
    bool add(const std::string& line)
    {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next)
            return false;
        list = next;
        return true;
    }
};

// One call: what goes out, what came back, and where it stopped. libcurl's callbacks reach it
// through their user pointer, on the calling thread.
struct Exchange {
    const char* method = "GET";
    std::string_view url;
    Reply reply = Reply::Bytes;
    uint64_t replyCap = kHttpMaxMemoryBody;
    bool followsRedirects = false;
    const HttpProgress* progress = nullptr;       // a GET's body
    const HttpProgress* uploadProgress = nullptr; // a POST's streamed body
    const HttpSink* sink = nullptr;
    const std::atomic<bool>* abort = nullptr;
    const std::atomic<bool>* stop = nullptr; // the client's own, for this exchange alone

    // A streamed upload.
    const HttpSource* source = nullptr;
    uint64_t uploadSize = 0;
    uint64_t handed = 0;
    bool streamsUpload = false;
    bool sourceFailed = false;

    // The response now being read; a redirect or an interim status starts another.
    int32_t status = 0;
    bool hasLocation = false;
    bool chunked = false;
    std::optional<uint64_t> contentLength;
    bool headersDone = false;
    bool skipBody = false; // a redirect libcurl follows: its body is nobody's
    uint64_t headerBytes = 0;
    uint64_t bodyBytes = 0;
    std::string text;
    std::vector<uint8_t> bytes;

    // Where it stopped, when a callback stopped it.
    bool aborted = false;
    bool tooLarge = false;

    // Stall clock: runs from the moment a connection is ready.
    bool connected = false;
    Clock::time_point lastActivity{};
    curl_off_t lastUp = 0;
    curl_off_t lastDown = 0;

    bool abortRequested() const
    {
        return (abort && abort->load(std::memory_order_relaxed)) || (stop && stop->load(std::memory_order_relaxed));
    }
    void touch() { lastActivity = Clock::now(); }
    uint64_t progressTotal() const { return chunked ? 0 : contentLength.value_or(0); }
    bool keepsBody() const { return reply != Reply::Sink || (status >= 200 && status < 300); }
};

// Content-Length as digits only; anything else is no length at all. A number past 64 bits is
// kept as the largest: libcurl then reads to the close, and the body must not pass for whole.
std::optional<uint64_t> parseLength(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    if (value.empty())
        return std::nullopt;
    uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    }
    return n;
}

bool headerIs(std::string_view line, std::string_view name, std::string_view& value)
{
    if (line.size() <= name.size() || line[name.size()] != ':' || !asciiStartsWithNoCase(line, name))
        return false;
    value = line.substr(name.size() + 1);
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& x = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    x.touch();
    x.headerBytes += n;
    if (x.headerBytes > kMaxHeaderBytes) {
        x.tooLarge = true;
        return 0;
    }
    const std::string_view line(data, n);
    std::string_view value;
    if (line.starts_with("HTTP/")) {
        // A new response (an interim 1xx or the next hop of a redirect): nothing of the last one
        // belongs to the answer.
        const size_t space = line.find(' ');
        int32_t status = 0;
        if (space != std::string_view::npos && line.size() >= space + 4) {
            for (size_t i = space + 1; i < space + 4; ++i)
                status = line[i] >= '0' && line[i] <= '9' ? status * 10 + (line[i] - '0') : -1000;
        }
        x.status = status > 0 ? status : 0;
        x.hasLocation = x.chunked = x.headersDone = x.skipBody = false;
        x.contentLength.reset();
        x.bodyBytes = 0;
        x.text.clear();
        x.bytes.clear();
    } else if (headerIs(line, "content-length", value)) {
        x.contentLength = parseLength(value);
    } else if (headerIs(line, "transfer-encoding", value)) {
        x.chunked = value.find("chunked") != std::string_view::npos;
    } else if (headerIs(line, "location", value)) {
        x.hasLocation = true;
    } else if (line == "\r\n" || line == "\n") {
        x.headersDone = true;
        x.skipBody = x.followsRedirects && x.hasLocation &&
                     (x.status == 301 || x.status == 302 || x.status == 303 || x.status == 307 || x.status == 308);
    }
    return n;
}

// Large bodies fault their pages in 2 MB at a time: in 4 KB pages a 200 MB body spends most of
// its time in page faults.
void adviseHugePages(const void* data, size_t size)
{
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (start + huge - 1) & ~(huge - 1);
    const uintptr_t end = (start + size) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Room for `more` bytes of a reply body. The announced length is reserved up front, never past
// the reply's cap: the reservation is address space only, so a lying header costs no memory until
// bytes arrive, and a true one never pays for growing (fresh pages and a copy of what came).
template <typename Buffer> void makeRoom(Buffer& buffer, size_t more, uint64_t announced, uint64_t cap)
{
    const uint64_t needed = buffer.size() + more;
    if (needed <= buffer.capacity())
        return;
    uint64_t want = 0;
    if (buffer.empty())
        want = announced;
    else
        want = announced > needed ? announced : 2 * static_cast<uint64_t>(buffer.capacity());
    want = std::min<uint64_t>(std::max(want, needed), cap);
    buffer.reserve(static_cast<size_t>(want));
    if (buffer.capacity() >= (size_t(8) << 20))
        adviseHugePages(buffer.data(), buffer.capacity());
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& x = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    x.touch();
    if (x.abortRequested()) {
        x.aborted = true;
        return 0;
    }
    if (x.skipBody)
        return n;
    const auto piece = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), n);
    if (!x.keepsBody()) {
        x.bodyBytes += n;
        if (x.bodyBytes > kMaxDroppedBody) {
            x.tooLarge = true;
            return 0;
        }
        return n;
    }
    if (x.reply == Reply::Sink) {
        if (!(*x.sink)(piece))
            return 0;
    } else {
        const uint64_t announced = x.chunked ? 0 : x.contentLength.value_or(0);
        if (announced > x.replyCap || n > x.replyCap - x.bodyBytes) {
            x.tooLarge = true;
            return 0;
        }
        if (x.reply == Reply::Text) {
            makeRoom(x.text, n, announced, x.replyCap);
            x.text.append(data, n);
        } else {
            makeRoom(x.bytes, n, announced, x.replyCap);
            x.bytes.insert(x.bytes.end(), piece.begin(), piece.end());
        }
    }
    x.bodyBytes += n;
    if (x.progress && *x.progress)
        (*x.progress)(x.bodyBytes, x.progressTotal());
    return n;
}

// The upload in pieces of at most kHttpUploadPiece: a piece never spans two calls' worth of
// progress, so each completed piece is reported once, at its end.
size_t onUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto& x = *static_cast<Exchange*>(user);
    if (x.abortRequested()) {
        x.aborted = true;
        return CURL_READFUNC_ABORT;
    }
    const uint64_t total = x.uploadSize;
    if (x.handed >= total)
        return 0;
    const uint64_t pieceEnd = std::min<uint64_t>(total, (x.handed / kHttpUploadPiece + 1) * kHttpUploadPiece);
    const auto want = static_cast<size_t>(std::min<uint64_t>(size * count, pieceEnd - x.handed));
    const std::optional<size_t> got =
        *x.source ? (*x.source)(x.handed, std::span(reinterpret_cast<uint8_t*>(buffer), want)) : std::nullopt;
    // A body shorter than announced cannot be sent: the server would wait for the rest.
    if (!got || *got == 0 || *got > want) {
        x.sourceFailed = true;
        return CURL_READFUNC_ABORT;
    }
    const size_t n = *got;
    x.handed += n;
    x.touch();
    if (x.handed == pieceEnd && x.uploadProgress && *x.uploadProgress)
        (*x.uploadProgress)(x.handed, total);
    return n;
}

int onTransferInfo(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow)
{
    auto& x = *static_cast<Exchange*>(user);
    if (x.abortRequested()) {
        x.aborted = true;
        return 1;
    }
    if (downNow != x.lastDown || upNow != x.lastUp) {
        x.lastDown = downNow;
        x.lastUp = upNow;
        x.touch();
    }
    return 0;
}

// Called once a connection (new or reused) is ready and before the request goes: the stall clock
// starts here, so a slow connect is the connect timeout's to judge.
int onConnected(void* user, char*, char*, int, int)
{
    auto& x = *static_cast<Exchange*>(user);
    x.connected = true;
    x.touch();
    return CURL_PREREQFUNC_OK;
}

// The failure word of the step an exchange stopped in.
const char* failureWord(CURLcode code, const Exchange& x)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
        // Our scheme check ran before; here a redirect went where it may not, or too often.
        return x.status != 0 ? "no response" : "no status";
    case CURLE_URL_MALFORMAT:
        return "bad URL";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
        return "connect failed";
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
        return "open request failed";
    case CURLE_WEIRD_SERVER_REPLY:
        return "no status";
    case CURLE_GOT_NOTHING:
        return "no response";
    default:
        break;
    }
    if (!x.connected)
        return "connect failed";
    if (x.sourceFailed)
        return "body unreadable";
    if (x.streamsUpload && x.handed < x.uploadSize)
        return "send failed";
    if (x.status == 0)
        return "no response";
    return "read failed";
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient(HttpClientOptions options, CURLM* multi, CURL* easy)
        : m_options(std::move(options)), m_multi(multi), m_easy(easy)
    {
    }

    ~CurlHttpClient() override
    {
        curl_easy_cleanup(m_easy);
        curl_multi_cleanup(m_multi);
    }

    std::optional<HttpResponse> postJson(std::string_view url, std::string_view body, std::string_view token) override
    {
        Exchange x;
        x.method = "POST";
        x.url = url;
        x.reply = Reply::Text;
        x.replyCap = kHttpMaxJsonReply;
        std::vector<std::string> lines{"Content-Type: application/json", "Accept: application/json"};
        if (!token.empty())
            lines.push_back("Authorization: Bearer " + std::string(token));
        lines.push_back("Expect:");
        if (!headerTextsSafe(x, token, {}, {}))
            return std::nullopt;
        const auto request = [&](CURL* easy) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        };
        if (!run(x, lines, request))
            return std::nullopt;
        return HttpResponse{x.status, String(std::move(x.text))};
    }

    std::optional<HttpResponse> postStreamWithProgress(std::string_view url, uint64_t size, const HttpSource& source,
                                                       std::string_view contentType, std::string_view token,
                                                       std::span<const HttpHeader> headers,
                                                       const HttpProgress& progress) override
    {
        Exchange x;
        x.method = "POST";
        x.url = url;
        x.reply = Reply::Text;
        x.uploadProgress = &progress;
        x.source = &source;
        x.uploadSize = size;
        x.streamsUpload = true;
        if (!headerTextsSafe(x, token, contentType, headers))
            return std::nullopt;
        std::vector<std::string> lines;
        // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
        lines.push_back(contentType.empty() ? std::string("Content-Type;")
                                            : "Content-Type: " + std::string(contentType));
        if (!token.empty())
            lines.push_back("Authorization: Bearer " + std::string(token));
        for (const HttpHeader& h : headers)
            lines.push_back(h.value.empty() ? std::string(h.name) + ";"
                                            : std::string(h.name) + ": " + std::string(h.value));
        lines.push_back("Accept:");
        lines.push_back("Expect:");
        const auto request = [&](CURL* easy) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &onUpload);
            curl_easy_setopt(easy, CURLOPT_READDATA, &x);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kHttpUploadPiece));
        };
        if (!run(x, lines, request))
            return std::nullopt;
        return HttpResponse{x.status, String(std::move(x.text))};
    }

    std::optional<HttpBytesResponse> getWithProgress(std::string_view url, std::string_view token,
                                                     const HttpProgress& progress) override
    {
        Exchange x;
        x.url = url;
        x.reply = Reply::Bytes;
        x.progress = &progress;
        x.followsRedirects = true;
        if (!get(x, token))
            return std::nullopt;
        return HttpBytesResponse{x.status, Bytes(std::move(x.bytes))};
    }

    std::optional<HttpStreamResponse> getToSink(std::string_view url, std::string_view token, const HttpSink& sink,
                                                const HttpProgress& progress) override
    {
        Exchange x;
        x.url = url;
        x.reply = Reply::Sink;
        x.sink = &sink;
        x.progress = &progress;
        x.followsRedirects = true;
        if (!get(x, token))
            return std::nullopt;
        return HttpStreamResponse{x.status, x.keepsBody() ? x.bodyBytes : 0};
    }

private:
    bool get(Exchange& x, std::string_view token)
    {
        if (!headerTextsSafe(x, token, {}, {}))
            return false;
        const std::string bearer(token);
        const auto request = [&](CURL* easy) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
            // The bearer goes through libcurl's own authentication, which (unlike a header of
            // ours) it does not send to a host a redirect names.
            if (!bearer.empty()) {
                curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
                curl_easy_setopt(easy, CURLOPT_XOAUTH2_BEARER, bearer.c_str());
            }
        };
        return run(x, {"Accept:"}, request);
    }

    // Texts that become header lines: a line break or NUL would end the header or forge another.
    bool headerTextsSafe(const Exchange& x, std::string_view token, std::string_view contentType,
                         std::span<const HttpHeader> headers)
    {
        bool safe = !hasLineBreakOrNul(token) && !hasLineBreakOrNul(contentType);
        for (const HttpHeader& h : headers)
            safe = safe && !h.name.empty() && h.name.find_first_of(": \t") == std::string_view::npos &&
                   !hasLineBreakOrNul(h.name) && !hasLineBreakOrNul(h.value);
        if (!safe)
            logFormat(ZQ_LOG_WARNING,
                      "http: {} {} refused: a header or the token holds a line break, NUL or a bad name", x.method,
                      logExcerpt(x.url));
        return safe;
    }

    template <typename Request> bool run(Exchange& x, const std::vector<std::string>& lines, const Request& request)
    {
        const auto parsed = parseUrl(x.url);
        if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
            logFormat(ZQ_LOG_WARNING, "http: {} {} failed: bad URL (error {})", x.method, logExcerpt(x.url),
                      static_cast<int>(CURLE_URL_MALFORMAT));
            return false;
        }
        if (!urlAllowed(*parsed)) {
            logFormat(ZQ_LOG_WARNING,
                      "http: {} {} refused: plain http goes only to this computer; other hosts need https", x.method,
                      logExcerpt(x.url));
            return false;
        }
        x.abort = m_options.abort.get();
        x.stop = stopFlag();
        if (x.abortRequested()) {
            logFormat(ZQ_LOG_INFO, "http: {} {} not started: the exchange was stopped", x.method, logExcerpt(x.url));
            return false;
        }

        Slist headers;
        for (const std::string& line : lines)
            if (!headers.add(line))
                return failed(x, CURLE_OUT_OF_MEMORY, "open request failed");

        // A reset keeps the connection cache (it lives in the multi handle) and clears every
        // option of the last call.
        CURL* easy = m_easy;
        curl_easy_reset(easy);
        const std::string url(x.url);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Never from https down to plain http.
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, parsed->secure ? "https" : "http,https");
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.timings.httpConnect.count()));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_options.caFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, m_options.caFile.c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        // A proxy from the environment has no business with this computer's own servers.
        if (isLoopbackHost(parsed->host))
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kHttpUploadPiece));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &x);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onConnected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &x);
        request(easy);

        const CURLcode code = perform(x);
        if (x.aborted) {
            logFormat(ZQ_LOG_INFO, "http: {} {} stopped: the exchange was aborted", x.method, logExcerpt(x.url));
            return false;
        }
        if (code != CURLE_OK)
            return failed(x, code, failureWord(code, x));
        if (x.status == 0)
            return failed(x, code, "no status");
        return true;
    }

    // Drives the transfer until it is done, aborted or stalled.
    CURLcode perform(Exchange& x)
    {
        if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK)
            return CURLE_FAILED_INIT;
        CURLcode result = CURLE_OK;
        bool done = false;
        while (!done) {
            int running = 0;
            if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_easy) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done)
                break;
            if (x.abortRequested()) {
                x.aborted = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (x.connected) {
                const bool sending = x.streamsUpload && x.handed < x.uploadSize;
                const auto stall = sending ? m_options.timings.httpSendStall : m_options.timings.httpReceiveStall;
                if (Clock::now() - x.lastActivity > stall) {
                    result = CURLE_OPERATION_TIMEDOUT;
                    break;
                }
            }
            if (curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
        // Removing a handle mid-transfer closes its connection; a finished one stays cached.
        curl_multi_remove_handle(m_multi, m_easy);
        if (result == CURLE_OK && x.headersDone && x.status != 0) {
            // libcurl takes a body that ends at the close for whole when it could not read the
            // length.
            const bool hasBody = x.status >= 200 && x.status != 204 && x.status != 304 && !x.skipBody;
            if (hasBody && !x.chunked && x.contentLength && x.bodyBytes < *x.contentLength)
                return CURLE_PARTIAL_FILE;
            return CURLE_OK;
        }
        if (result == CURLE_OK)
            return x.status == 0 ? CURLE_GOT_NOTHING : CURLE_PARTIAL_FILE;
        if (x.tooLarge)
            return CURLE_FILESIZE_EXCEEDED;
        return result;
    }

    bool failed(const Exchange& x, CURLcode code, const char* word)
    {
        logFormat(ZQ_LOG_WARNING, "http: {} {} failed: {} (error {})", x.method, logExcerpt(x.url), word,
                  static_cast<int>(code));
        return false;
    }

    HttpClientOptions m_options;
    CURLM* m_multi;
    CURL* m_easy;
};

} // namespace

HttpSource spanSource(std::span<const uint8_t> bytes)
{
    return [bytes](uint64_t offset, std::span<uint8_t> into) -> std::optional<size_t> {
        if (offset > bytes.size())
            return std::nullopt;
        const size_t n = std::min<size_t>(into.size(), bytes.size() - static_cast<size_t>(offset));
        if (n > 0)
            std::memcpy(into.data(), bytes.data() + offset, n);
        return n;
    };
}

std::unique_ptr<HttpClient> makeHttpClient(HttpClientOptions options)
{
    if (!curlReady())
        return nullptr;
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    if (!multi || !easy) {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        return nullptr;
    }
    return std::make_unique<CurlHttpClient>(std::move(options), multi, easy);
}

} // namespace zq
