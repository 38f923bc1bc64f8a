// zq_sync_peer: one library of an account as a program, so that a test runs two of them against the
// test server (the core is one per process). Opens the core with the virtual camera on the folders
// and server it is given, prints "ready", then reads one command a line on stdin and answers each
// with one line on stdout (a scan or an import answers once queued): "ok", "refused" (the core took no request), "failed <status>" or
// "timeout". The core's log goes to --log. Main thread only; the event callback hands RequestDone
// to it under a mutex.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "api/request_builders.h"
#include "event/event_message.h"
#include "sync/sync_engine.h"
#include "transport/transport_context.h"
#include "zqlib.h"

namespace {

using namespace std::chrono_literals;

// RequestDone statuses and camera openings, as the event thread delivers them.
struct Events {
    // Guards done and camerasOpened; changed wakes the waiters in answer and in main.
    std::mutex mutex;
    std::condition_variable changed;
    // Maps each request id to its RequestDone status; answer erases an entry once read.
    std::map<uint64_t, zq::RequestStatus> done;
    int camerasOpened = 0;

    // Runs on the core's event thread. Unparsable messages and kinds other than RequestDone and
    // CameraOpened return without waking anyone.
    static void listen(void* user, const uint8_t* data, size_t size)
    {
        auto* self = static_cast<Events*>(user);
        const auto fields = zq::readEvent(std::span<const uint8_t>(data, size));
        if (!fields)
            return;
        std::lock_guard lock(self->mutex);
        if (fields->kind == zq::EventKind::RequestDone)
            self->done[fields->request] = fields->status;
        else if (fields->kind == zq::EventKind::CameraOpened)
            ++self->camerasOpened;
        else
            return;
        self->changed.notify_all();
    }
};

struct Log {
    std::mutex mutex;
    std::ofstream out;

    static void write(void* user, ZqLogLevel level, int64_t micros, int32_t thread, const char* text)
    {
        auto* self = static_cast<Log*>(user);
        // Levels 0 to 3 map to names; any other level prints "?".
        static const char* names[] = {"INFO", "WARNING", "ERROR", "DEBUG"};
        const char* name = level >= 0 && level <= 3 ? names[level] : "?";
        std::lock_guard lock(self->mutex);
        // One line per call: micros, thread, level, text. The flush keeps the file complete if the
        // process is killed.
        self->out << micros << ' ' << thread << ' ' << name << ' ' << text << '\n';
        self->out.flush();
    }
};

struct Args {
    std::string server, token, node, name, data, photos, log;
    int level = 2;
    double scale = 1.0;
    bool camera = true;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: zq_sync_peer --data DIR --photos DIR --node UUID [--name NAME] [--server URL --token T]\n"
                 "                    [--level N] [--scale F] [--log FILE] [--no-camera]\n"
                 "commands, one a line: inject PATH | rate PHOTO N | cull PHOTO 0|1 | tag PHOTO TAG |\n"
                 "  untag PHOTO TAG | session NAME [TAG...] | delete PHOTO | free PHOTO | erase PHOTO |\n"
                 "  scan FOLDER | import FOLDER [in-place] | level N |\n"
                 "  display PHOTO [SECONDS] | original PHOTO | stop [PHOTO] | holders PHOTO | resync | quit\n");
    // Exit status 2 marks bad arguments, apart from 1 for a failed open.
    return 2;
}

std::optional<Args> parse(int argc, char** argv)
{
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --no-camera is the only flag without a value; every other option consumes the next
        // argument.
        if (arg == "--no-camera") {
            a.camera = false;
            continue;
        }
        // An option at the end without its value, or any unknown option, fails the whole parse.
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        if (arg == "--server")
            a.server = value;
        else if (arg == "--token")
            a.token = value;
        else if (arg == "--node")
            a.node = value;
        else if (arg == "--name")
            a.name = value;
        else if (arg == "--data")
            a.data = value;
        else if (arg == "--photos")
            a.photos = value;
        else if (arg == "--log")
            a.log = value;
        else if (arg == "--level")
            a.level = std::stoi(value);
        else if (arg == "--scale")
            a.scale = std::stod(value);
        else
            return std::nullopt;
    }
    // --data, --photos and --node are required, the level must be 0 to 4, and the scale must be
    // positive.
    if (a.data.empty() || a.photos.empty() || a.node.empty() || a.level < 0 || a.level > 4 || a.scale <= 0)
        return std::nullopt;
    return a;
}

std::u16string widen(const std::string& text)
{
    // Test paths are ASCII; anything else is refused by the answer "refused" below.
    std::u16string out;
    for (const unsigned char c : text) {
        // Each ASCII byte maps to one UTF-16 unit; any byte of 0x80 or above empties the result
        // instead of passing a partial path.
        if (c >= 0x80)
            return {};
        out.push_back(c);
    }
    return out;
}

class Peer {
public:
    explicit Peer(Events& events) : m_events(events) {}

    // The answer line for one command.
    std::string run(const std::string& line)
    {
        // The first word is the verb and the rest, split on whitespace, are its arguments, so a
        // name containing spaces cannot be passed.
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        // A missing argument reads as an empty string.
        const auto arg = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
        // A missing or non-numeric argument gives -1, which the rate and level checks turn into
        // "unknown".
        const auto number = [&](size_t i) {
            try {
                return std::stoi(arg(i));
            } catch (const std::exception&) {
                return -1;
            }
        };

        if (verb == "inject")
            return answer(zq::sendInjectPhoto(1, widen(arg(0))), 120s); // a big file is slow under sanitizers
        if (verb == "rate" && number(1) >= 0)
            return answer(zq::sendSetRating(arg(0), static_cast<uint8_t>(number(1))));
        if (verb == "cull")
            return answer(zq::sendSetCull(arg(0), arg(1) == "1"));
        if (verb == "tag")
            return answer(zq::sendAddPhotoTag(arg(0), arg(1)));
        if (verb == "untag")
            return answer(zq::sendRemovePhotoTag(arg(0), arg(1)));
        // "session NAME TAG..." needs a name; every later word is a tag.
        if (verb == "session" && !words.empty())
            return answer(
                zq::sendStartCaptureSession(arg(0), std::vector<std::string>(words.begin() + 1, words.end())));
        if (verb == "delete")
            return answer(zq::sendRemovePhoto(arg(0)));
        if (verb == "free")
            return answer(zq::sendFreePhotoFiles(arg(0)));
        if (verb == "erase")
            return answer(zq::sendDeletePhotoFiles(arg(0)));
        if (verb == "scan")
            return answer(zq::sendScanFiles(arg(0), false));
        // Only a second word of exactly "in-place" asks for an in-place import.
        if (verb == "import")
            return answer(zq::sendImportFiles(arg(0), std::vector<std::string>{}, false, "", arg(1) == "in-place"));
        if (verb == "level" && number(0) >= 0)
            return answer(zq::sendSetSyncLevel(static_cast<uint8_t>(number(0))));
        // Without a seconds word the duration is 0.
        if (verb == "display")
            return answer(zq::sendWantDisplay(arg(0), static_cast<uint32_t>(words.size() > 1 ? number(1) : 0)));
        if (verb == "original")
            return answer(zq::sendWantDownload(arg(0)));
        if (verb == "stop") // without a photo: every download
            return answer(zq::sendStopDownloads(arg(0)));
        if (verb == "holders")
            return answer(zq::sendCheckPhotoHolders(arg(0)));
        if (verb == "resync")
            return answer(zq::sendResync(), 120s);
        // Unknown verbs, and commands that fail their argument checks, answer "unknown" without
        // sending anything.
        return "unknown";
    }

private:
    std::string answer(uint64_t request, std::chrono::seconds timeout = 30s)
    {
        // A request id of 0 means the core queued nothing.
        if (request == 0)
            return "refused";
        std::unique_lock lock(m_events.mutex);
        // The predicate is checked under the mutex, so a RequestDone delivered before the wait
        // began is still seen. The timeout defaults to 30s; inject and resync pass 120s.
        if (!m_events.changed.wait_for(lock, timeout, [&] { return m_events.done.count(request) > 0; }))
            return "timeout";
        const zq::RequestStatus status = m_events.done[request];
        // Erased once read so the map does not grow over a long run.
        m_events.done.erase(request);
        // A failed status is printed as its number, for example "failed 3".
        return status == zq::RequestStatus::Ok ? "ok" : "failed " + std::to_string(static_cast<int>(status));
    }

    Events& m_events;
};

} // namespace

int main(int argc, char** argv)
{
    const auto args = parse(argc, argv);
    if (!args)
        return usage();

    Events events;
    Log log;
    // Opened for appending, so a peer restarted on the same --log keeps earlier lines. Without
    // --log the core gets no log function at all.
    if (!args->log.empty())
        log.out.open(args->log, std::ios::app);

    // The schedule runs faster; the guards against a stalled peer keep their real lengths, since a
    // loaded machine under sanitizers can pause a process for longer than a scaled guard.
    const zq::SyncTimings real;
    zq::SyncClients clients;
    clients.timings = real.scaled(args->scale);
    clients.timings.httpConnect = real.httpConnect;
    clients.timings.httpSendStall = real.httpSendStall;
    clients.timings.httpReceiveStall = real.httpReceiveStall;
    clients.timings.wsConnect = real.wsConnect;
    clients.timings.wsSend = real.wsSend;
    clients.timings.wsIdle = real.wsIdle;
    // Both timing settings are applied before zqOpen starts the core.
    zq::syncSetClients(clients);
    zq::TransportTimings transport;
    transport.pollIntervalNs = 20'000'000; // an injected photo is taken in at once
    zq::transportSetTimings(transport);

    ZqOptions options{};
    options.appName = "Quorin";
    // The options point into the strings of args, which live until main returns and so outlive
    // zqClose.
    options.dataDir = args->data.c_str();
    options.photoDir = args->photos.c_str();
    options.logFn = args->log.empty() ? nullptr : &Log::write;
    options.logUser = &log;
    options.eventFn = &Events::listen;
    options.eventUser = &events;
    // An empty server, token or name is passed as null rather than as an empty string.
    options.serverUrl = args->server.empty() ? nullptr : args->server.c_str();
    options.token = args->token.empty() ? nullptr : args->token.c_str();
    options.nodeUuid = args->node.c_str();
    options.nodeName = args->name.empty() ? nullptr : args->name.c_str();
    options.syncLevel = static_cast<uint8_t>(args->level);
    // Without the camera, no transport backend is started.
    options.transportFlags = args->camera ? ZQ_TRANSPORT_VIRTUAL_CAMERA : ZQ_TRANSPORT_NO_BACKENDS;
    if (!zqOpen(&options)) {
        std::cout << "open failed" << std::endl;
        return 1;
    }
    if (args->camera) {
        std::unique_lock lock(events.mutex);
        // With a camera, "ready" waits up to 30 seconds for the core to report one opened.
        if (!events.changed.wait_for(lock, 30s, [&] { return events.camerasOpened > 0; })) {
            // The mutex is released before zqClose because the event callback takes the same
            // mutex.
            lock.unlock();
            std::cout << "no camera" << std::endl;
            zqClose();
            return 1;
        }
    }
    // std::endl flushes, so the driving test sees each line at once.
    std::cout << "ready" << std::endl;

    Peer peer(events);
    std::string line;
    // End of input ends the loop as quit does; empty lines get no answer.
    while (std::getline(std::cin, line)) {
        if (line == "quit")
            break;
        if (line.empty())
            continue;
        std::cout << peer.run(line) << std::endl;
    }
    // The core closes before "bye" is printed, so that line marks a finished shutdown.
    zqClose();
    std::cout << "bye" << std::endl;
    return 0;
}
