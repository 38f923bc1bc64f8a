// The release file and the check. Stateless.
#include "shell/update_release.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/url.h"

namespace quorin {

namespace {

using Json = nlohmann::json;

// Reads the keys of one object; the first key present with another type than asked ends the
// whole reading, with a message naming the key.
struct Fields {
    // The object being read, the dotted prefix that names it in messages, and the shared error
    // that the first wrong type fills.
    const Json& object;
    std::string where;
    std::string& error;

    const Json* present(const char* key) const
    {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }
    bool wrong(const char* key, const char* type) const
    {
        // For example, where "stable.linux." with key "size" gives "stable.linux.size" is not a
        // size.
        error = "\"" + where + key + "\" is not " + type + ".";
        return false;
    }
    bool text(const char* key, std::string& out) const
    {
        const Json* value = present(key);
        // An absent key leaves out unchanged and is not an error.
        if (!value)
            return true;
        if (!value->is_string())
            return wrong(key, "a string");
        out = value->get<std::string>();
        return true;
    }
    bool size(const char* key, uint64_t& out) const
    {
        const Json* value = present(key);
        if (!value)
            return true;
        // Non-negative integers are accepted in any JSON number form. A float below 1.8e19, just
        // under the uint64 range, is truncated, so 12.9 becomes 12.
        if (value->is_number_unsigned()) {
            out = value->get<uint64_t>();
            return true;
        }
        if (value->is_number_integer() && value->get<int64_t>() >= 0) {
            out = static_cast<uint64_t>(value->get<int64_t>());
            return true;
        }
        if (value->is_number_float()) {
            double d = value->get<double>();
            if (d >= 0 && d < 1.8e19) {
                out = static_cast<uint64_t>(d);
                return true;
            }
        }
        return wrong(key, "a size");
    }
    // Null when absent; `ok` false when present with another type.
    const Json* child(const char* key, bool (Json::*isType)() const noexcept, const char* type, bool& ok) const
    {
        const Json* value = present(key);
        // The type test arrives as a member-function pointer such as Json::is_object and is called
        // on the value.
        if (value && !(value->*isType)()) {
            ok = wrong(key, type);
            return nullptr;
        }
        return value;
    }
};

// Decimal numbers separated by dots at the start of the text, as many as asked; what follows is
// ignored.
bool scanNumbers(std::string_view text, int32_t* parts, int count)
{
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.')
                return false;
            text.remove_prefix(1);
        }
        // from_chars accepts a minus sign, so negatives are refused after the read, and ptr ==
        // data means no digits were read. For "1.4-beta" with count 2, the parts become 1 and 4
        // and "-beta" is ignored.
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parts[i]);
        if (ec != std::errc() || ptr == text.data() || parts[i] < 0)
            return false;
        text.remove_prefix(static_cast<size_t>(ptr - text.data()));
    }
    return true;
}

bool isLowerHex(std::string_view text)
{
    // Empty text passes here; the caller's length check keeps it out.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The channel's release for this platform; false when a key has the wrong type.
bool parseChannel(const Json& root, const char* channel, VersionParts running, ReleaseRecord& out, std::string& error)
{
    bool ok = true;
    Fields top{root, "", error};
    const Json* chan = top.child(channel, &Json::is_object, "an object", ok);
    // A missing channel or platform entry means no release and is not an error; a wrong type
    // returns false with the error set.
    if (!chan)
        return ok;
    Fields inChannel{*chan, std::string(channel) + ".", error};
    const Json* entry = inChannel.child("linux", &Json::is_object, "an object", ok);
    if (!entry)
        return ok;
    Fields f{*entry, std::string(channel) + ".linux.", error};
    std::string version;
    ReleaseRecord r;
    if (!f.text("version", version) || !f.text("name", r.name) || !f.text("url", r.url) || !f.size("size", r.size) ||
        !f.text("sha256", r.sha256) || !f.text("sig", r.sig))
        return false;
    // The digest is lower-cased before the checks below, so upper-case hex in the file still
    // validates.
    for (char& c : r.sha256)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const Json* changes = f.child("changes", &Json::is_array, "an array", ok);
    if (!ok)
        return false;
    if (changes) {
        for (const Json& item : *changes) {
            // Change items that are not objects are skipped, and so are items whose version lacks
            // two leading numbers. A wrong type inside an item fails the whole file.
            if (!item.is_object())
                continue;
            Fields c{item, f.where + "changes[].", error};
            ReleaseChange change;
            if (!c.text("version", change.version))
                return false;
            const Json* notes = c.child("notes", &Json::is_array, "an array", ok);
            if (!ok)
                return false;
            int32_t mm[2] = {};
            if (!scanNumbers(change.version, mm, 2))
                continue;
            if (notes)
                for (const Json& note : *notes)
                    if (note.is_string())
                        change.notes.push_back(note.get<std::string>());
            // Only major and minor are compared: running 1.2.x keeps a "1.3" or "2.0" group but
            // drops "1.2.5". A group left without string notes is dropped too.
            bool above = mm[0] != static_cast<int64_t>(running.major) ? mm[0] > static_cast<int64_t>(running.major)
                                                                      : mm[1] > static_cast<int64_t>(running.minor);
            if (above && !change.notes.empty())
                r.changes.push_back(std::move(change));
        }
    }
    int32_t parts[3] = {};
    // Without a three-number version, a URL and 64 lower-case hex digits, the channel offers no
    // release but is still not an error, and out stays as it was.
    if (!scanNumbers(version, parts, 3) || r.url.empty() || r.sha256.size() != 64 || !isLowerHex(r.sha256))
        return true;
    r.major = parts[0];
    r.minor = parts[1];
    r.patch = parts[2];
    r.valid = true;
    out = std::move(r);
    return true;
}

bool newer(const ReleaseRecord& a, const ReleaseRecord& b)
{
    if (a.major != b.major)
        return a.major > b.major;
    if (a.minor != b.minor)
        return a.minor > b.minor;
    return a.patch > b.patch;
}

} // namespace

std::string ReleaseRecord::versionText() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

bool releaseNewer(const ReleaseRecord& release, VersionParts running)
{
    const int64_t a[3] = {release.major, release.minor, release.patch};
    const int64_t b[3] = {running.major, running.minor, running.patch};
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i])
            return a[i] > b[i];
    return false;
}

bool isDevelopmentBuild(std::string_view productVersion)
{
    return productVersion.find("-g") != std::string_view::npos;
}

ReleaseCheck parseReleaseFile(std::string_view text, VersionParts running, bool developmentBuild)
{
    ReleaseCheck check;
    // Parsed without exceptions, so malformed JSON comes back discarded.
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        check.error = RELEASE_FILE_UNREADABLE;
        return check;
    }
    std::optional<ReleaseRecord> best;
    // Beta is read only for development builds. Stable is read first, and a later channel must be
    // strictly newer, so stable wins when the versions are equal.
    for (const char* channel : {"stable", "beta"}) {
        if (std::strcmp(channel, "beta") == 0 && !developmentBuild)
            break;
        ReleaseRecord record;
        // A wrong type in either channel ends the check with ok false, even when the other channel
        // held a release.
        if (!parseChannel(root, channel, running, record, check.error))
            return check;
        if (!record.valid || !releaseNewer(record, running))
            continue;
        if (!best || newer(record, *best))
            best = std::move(record);
    }
    if (best)
        check.release = std::move(*best);
    // ok is true even when no channel offers a newer valid release; the release then stays
    // default.
    check.ok = true;
    return check;
}

std::string releasesUrl()
{
    const char* value = std::getenv("QUORIN_RELEASES_URL");
    if (value) {
        size_t length = std::strlen(value);
        // An empty value, or one of 2048 characters or more, falls back to the default address.
        if (length >= 1 && length <= 2047)
            return value;
    }
    return DEFAULT_RELEASES_URL;
}

ReleaseCheck checkReleases(const UpdateNet& net, VersionParts running, bool developmentBuild)
{
    ReleaseCheck check;
    // An address in net overrides both the environment and the default, and only https is
    // accepted.
    std::string url = net.url.empty() ? releasesUrl() : net.url;
    auto parsed = zq::parseUrl(url);
    if (!parsed || parsed->scheme != "https") {
        check.error = "The release address is not an https address.";
        return check;
    }
    zq::HttpClientOptions options;
    options.caFile = net.caFile;
    // The caller's abort flag is handed to the client, so setting it can end the request.
    options.abort = net.abort;
    auto client = zq::makeHttpClient(options);
    if (!client) {
        check.error = "No HTTP client could be made.";
        return check;
    }
    auto reply = client->get(url, "");
    if (!reply) {
        check.error = "The release server could not be reached.";
        return check;
    }
    if (reply->status < 200 || reply->status > 299) {
        check.error = "The release server answered with status " + std::to_string(reply->status) + ".";
        return check;
    }
    const auto& body = reply->body;
    return parseReleaseFile({reinterpret_cast<const char*>(body.data()), body.size()}, running, developmentBuild);
}

} // namespace quorin
