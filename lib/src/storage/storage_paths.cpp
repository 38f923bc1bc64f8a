// Storage paths: root and node under one mutex (written by open and close, copied by readers on
// any thread) and the naming rules, which are pure. The state is never destroyed, since the core
// may be closed from a static destructor.
#include "storage/storage_paths.h"

#include <mutex>

#include "base/log.h"
#include "base/platform.h"
#include "base/uuid.h"

namespace zq {

namespace {

// One instance, read and written only under its own mutex.
struct StorageContext {
    std::mutex mutex; // root, node, opened
    bool opened = false;
    String root;
    String node;
};

// The function-local static is initialised once, even when first reached from several threads.
StorageContext& storageCtx()
{
    static StorageContext& ctx = *new StorageContext;
    return ctx;
}

// ASCII letters, digits, '-', '.' and '_' are kept, and so is every byte from 0x80 up. UTF-8
// sequences therefore pass through whole.
bool keptNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c >= 0x80;
}

} // namespace

// Opening twice without a close in between trips the assertion.
void storageOpen(const String& root, const String& node)
{
    StorageContext& ctx = storageCtx();
    std::lock_guard lock(ctx.mutex);
    zq_ASSERT(ctx.opened == false);
    ctx.root = root;
    ctx.node = node;
    ctx.opened = true;
}

// Closing twice does no harm. Afterwards readers get an empty root and node.
void storageClose()
{
    StorageContext& ctx = storageCtx();
    std::lock_guard lock(ctx.mutex);
    ctx.root = String();
    ctx.node = String();
    ctx.opened = false;
}

bool storageIsOpen()
{
    StorageContext& ctx = storageCtx();
    std::lock_guard lock(ctx.mutex);
    return ctx.opened;
}

String storageRoot()
{
    StorageContext& ctx = storageCtx();
    std::lock_guard lock(ctx.mutex);
    return ctx.root;
}

String storageNodeUuid()
{
    StorageContext& ctx = storageCtx();
    std::lock_guard lock(ctx.mutex);
    return ctx.node;
}

// Every other byte becomes '_', so "a/b" gives "a_b". A part made only of dots, such as "." or
// "..", becomes "_" so it can never name a current or parent folder. Empty text stays empty.
String sanitizeNamePart(std::string_view text)
{
    std::string out(text);
    bool onlyDots = !out.empty();
    for (char& c : out) {
        if (!keptNameByte(static_cast<unsigned char>(c)))
            c = '_';
        if (c != '.')
            onlyDots = false;
    }
    return onlyDots ? String("_") : String(std::move(out));
}

String cameraFolderName(const String& cameraUuid)
{
    return String("CAM_" + sanitizeNamePart(uuidTail(cameraUuid.view())).str());
}

// With an empty root, the folder is relative to the working directory.
std::filesystem::path cameraFolderPath(const String& cameraUuid, const String& root)
{
    const std::filesystem::path folder = pathFromUtf8(cameraFolderName(cameraUuid).view());
    return root.empty() ? folder : pathFromUtf8(root.view()) / folder;
}

// The seqnum is padded to at least six digits but never cut, so 42 gives "QN_000042-" and 1234567
// keeps all seven digits. Seqnum 42 with suffix "display" and extension "JPG" gives
// "QN_000042-<tail>-display.jpg". An empty extension gives ".bin".
String photoFileName(uint64_t seqnum, const String& idUuid, const String& extension, const String& suffix)
{
    std::string name = fmt::format("QN_{:06}-", seqnum);
    name += sanitizeNamePart(uuidTail(idUuid.view())).view();
    if (!suffix.empty()) {
        name += '-';
        name += sanitizeNamePart(suffix.view()).view();
    }
    name += '.';
    name += extension.empty() ? std::string_view("bin") : sanitizeNamePart(asciiLower(extension).view()).view();
    return String(std::move(name));
}

// Only the text after the last dot counts, so "a.tar.gz" gives "gz". A name with no dot, a leading
// dot only (".hidden") or a trailing dot gives none.
String fileExtension(const String& name)
{
    const std::string_view v = name.view();
    const size_t dot = v.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == v.size())
        return String();
    return String(v.substr(dot + 1));
}

// Everything up to and including the last dot is kept, so "a.raw" becomes "a.jpg" and "a." also
// becomes "a.jpg". A name with no dot, or a leading dot only, gives an empty string.
String replaceExtension(const String& name, const String& extension)
{
    const std::string_view v = name.view();
    const size_t dot = v.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return String();
    return String(std::string(v.substr(0, dot + 1)) + extension.str());
}

// An empty name on either side counts as a match. In extension mode, the extensions are compared
// without regard to case, and a first name without an extension matches anything.
bool sameFileName(const String& first, const String& second, bool extensionOnly)
{
    if (first.empty() || second.empty())
        return true;
    if (!extensionOnly)
        return first == second;
    const String ext = fileExtension(first);
    if (ext.empty())
        return true;
    return asciiLower(ext) == asciiLower(fileExtension(second));
}

// The filename must be a real entry, not empty, "." or "..". Only its parent folder is resolved,
// and it is compared element by element with the resolved root.
bool pathInsideRoot(const std::filesystem::path& path, const String& root)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return false;
    const fs::path rootPath = root.empty() ? fs::current_path(ec) : fs::absolute(pathFromUtf8(root.view()), ec);
    if (ec)
        return false;
    const fs::path base = fs::weakly_canonical(rootPath, ec);
    if (ec)
        return false;
    // The entry itself is not resolved: removing a link removes the link, not its target.
    const fs::path folder = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
    if (ec)
        return false;
    // The folder must begin with every element of the root; it may go deeper. A folder equal to
    // the root itself passes.
    auto b = base.begin();
    auto f = folder.begin();
    for (; b != base.end(); ++b, ++f) {
        if (b->empty())
            continue; // the trailing empty element of a path ending in a separator
        if (f == folder.end() || *f != *b)
            return false;
    }
    return true;
}

} // namespace zq
