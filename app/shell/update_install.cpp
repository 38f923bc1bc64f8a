// The install helper. Stateless; runs in a process of its own but for launchUpdateHelper.
#include "shell/update_install.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/mapped_file.h"
#include "shell/install_record.h"
#include "shell/shell_paths.h"

// Passed to posix_spawn so the started program inherits this process's environment.
extern char** environ;

namespace quorin {

namespace fs = std::filesystem;

namespace {

// Waits until the process has ended or the limit has passed.
void waitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    // Zero or a negative pid names no single process, so there is nothing to wait for.
    if (pid <= 0)
        return;
    // A pidfd becomes readable when the process ends, which lets poll wait for exit without being
    // its parent.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return; // gone already (or not ours to watch: then the limit is all we could give it)
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // A ready pidfd (the process ended) or a real poll error ends the wait. EINTR, or a
        // timeout, loops, and the loop then breaks on the deadline.
        if (n != 0 && !(n < 0 && errno == EINTR))
            break;
    }
    ::close(fd);
}

bool syncFolder(const fs::path& folder)
{
    // fsync on the folder makes the renames done in it durable before anything depends on them.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

fs::path logPath(const fs::path& package)
{
    fs::path log = package;
    // Only the last extension is replaced, so pkg.tar.gz gives pkg.tar.log next to the package.
    log.replace_extension(".log");
    return log;
}

void logLine(const fs::path& log, const std::string& text)
{
    // The log is opened for appending on each call. If it cannot be opened, the line is simply not
    // written.
    std::ofstream out(log, std::ios::app);
    std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    // The stamp is UTC, in the form year-month-dayThour:minute:secondZ.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    out << stamp << ' ' << text << '\n';
}

bool parseNumber(const std::string& text, int64_t max, int64_t& out)
{
    // At most ten digits, so the value cannot overflow int64_t before the max check. There is no
    // sign, and leading zeros are accepted: "007" gives 7.
    if (text.empty() || text.size() > 10)
        return false;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n > max)
        return false;
    out = n;
    return true;
}

} // namespace

bool HelperRequest::operator==(const HelperRequest& other) const
{
    // Releases compare by version text, hash and signature only; other ReleaseRecord fields are
    // not compared.
    return root == other.root && package == other.package && release.versionText() == other.release.versionText() &&
           release.sha256 == other.release.sha256 && release.sig == other.release.sig && waitFor == other.waitFor;
}

std::vector<std::string> helperArguments(const HelperRequest& request)
{
    // The order must match the indexes that parseHelperArguments reads: option, root, package,
    // version, hash, signature, pid.
    return {
        APPLY_UPDATE_OPTION,    request.root.string(), request.package.string(),       request.release.versionText(),
        request.release.sha256, request.release.sig,   std::to_string(request.waitFor)};
}

std::optional<HelperRequest> parseHelperArguments(std::span<const std::string> arguments)
{
    if (arguments.size() != 7 || arguments[0] != APPLY_UPDATE_OPTION)
        return std::nullopt;
    HelperRequest request;
    request.root = arguments[1];
    request.package = arguments[2];
    if (!request.root.is_absolute() || !request.package.is_absolute())
        return std::nullopt;
    const std::string& version = arguments[3];
    int64_t parts[3] = {};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = i < 2 ? version.find('.', start) : version.size();
        if (end == std::string::npos || !parseNumber(version.substr(start, end - start), INT32_MAX, parts[i]))
            return std::nullopt;
        start = end + 1;
    }
    request.release.major = static_cast<int32_t>(parts[0]);
    request.release.minor = static_cast<int32_t>(parts[1]);
    request.release.patch = static_cast<int32_t>(parts[2]);
    request.release.sha256 = arguments[4];
    request.release.sig = arguments[5];
    // Every release field was filled from the arguments, so the record is marked valid.
    request.release.valid = true;
    int64_t pid = 0;
    if (!parseNumber(arguments[6], INT32_MAX, pid))
        return std::nullopt;
    // A pid of 0 makes waitForExit return at once.
    request.waitFor = static_cast<pid_t>(pid);
    return request;
}

fs::path installRootFromRecord(const fs::path& recordPath)
{
    // Only a path ending in "current" counts: .../quorin/app/current gives .../quorin/app; any
    // other name gives an empty path.
    if (recordPath.filename() != "current")
        return {};
    return recordPath.parent_path();
}

bool applyUpdate(const HelperRequest& request, const HelperSeams& seams, std::string& error)
{
    // The new version is unpacked into versions/<version>.new, renamed to versions/<version>, and
    // then the current link is swapped through current.new.
    const fs::path versions = request.root / "versions";
    const std::string name = request.release.versionText();
    const fs::path target = versions / name;
    const fs::path fresh = versions / (name + ".new");
    std::error_code ec;

    // The package may have changed since it was checked: check it again, and unpack the very
    // bytes that were checked.
    zq::MappedFile file = zq::MappedFile::open(request.package.string());
    if (!file.isOpen()) {
        error = "The package cannot be read: " + file.error();
        return false;
    }
    zq::Sha256 hash;
    auto bytes = file.bytes();
    // The mapped bytes are hashed in kUpdatePiece slices; the last slice takes whatever is left.
    for (size_t at = 0; at < bytes.size(); at += kUpdatePiece)
        hash.update(bytes.subspan(at, std::min(kUpdatePiece, bytes.size() - at)));
    // A package that fails either check is never tried again.
    if (hash.hexDigest().str() != request.release.sha256) {
        error = DOWNLOAD_NOT_VERIFIED;
        // The mapping is released before the package file is removed.
        file = {};
        fs::remove(request.package, ec);
        return false;
    }
    auto signature = decodeBase64(request.release.sig);
    if (!signature || !signatureValid(bytes, *signature, seams.keys)) {
        error = DOWNLOAD_NOT_SIGNED;
        file = {};
        fs::remove(request.package, ec);
        return false;
    }

    // The release file's version is not signed: what is installed, and under which name, is the
    // version the signed package records. A package that names another, or an older one, would
    // install the wrong program or roll this one back.
    std::string reason;
    if (!packageHoldsRelease(bytes, request.release, seams.limits, reason)) {
        error = reason;
        file = {};
        fs::remove(request.package, ec);
        return false;
    }
    if (!releaseNewer(request.release, seams.running)) {
        error = "The package holds version " + name + ", which is not newer than the running one.";
        file = {};
        fs::remove(request.package, ec);
        return false;
    }

    // What an interrupted run left behind goes first.
    fs::create_directories(versions, ec);
    // Errors are ignored here; the exists check below catches a copy that could not be removed.
    fs::remove_all(fresh, ec);
    fs::remove(request.root / "current.new", ec);
    if (fs::exists(fresh, ec)) {
        error = "An earlier unpacked copy cannot be removed.";
        return false;
    }
    // A half-unpacked copy may fill the disk that the old version is about to run from.
    auto giveUp = [&] {
        std::error_code removeError;
        fs::remove_all(fresh, removeError);
        return false;
    };
    if (!unpackTar(bytes, fresh, seams.limits, error, seams.unpacked))
        return giveUp();
    struct stat st {};
    const fs::path executable = fresh / EXECUTABLE_NAME;
    // lstat makes a symlink named quorin fail. The file must be regular and carry the owner's
    // execute bit, 0100.
    if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0100) == 0) {
        error = "The package holds no executable named quorin.";
        return giveUp();
    }
    // A copy of the same version that is not current (from an earlier attempt) is replaced.
    if (fs::exists(target, ec)) {
        // If current already points at this version folder, it stays; only a stray copy is
        // removed.
        if (sameFolder(target, request.root / "current")) {
            error = "That version is already the current one.";
            return giveUp();
        }
        fs::remove_all(target, ec);
    }
    // The rename moves the folder in one step within versions, and the sync makes it durable
    // before current is switched.
    if (::rename(fresh.c_str(), target.c_str()) != 0 || !syncFolder(versions)) {
        error = "The new version cannot be put in place: " + std::string(std::strerror(errno));
        return giveUp();
    }
    const fs::path link = request.root / "current.new";
    // The link is relative to root. Renaming it over current swaps the link in one step, so a
    // reader sees either the old target or the new one.
    if (::symlink(("versions/" + name).c_str(), link.c_str()) != 0 ||
        ::rename(link.c_str(), (request.root / "current").c_str()) != 0) {
        error = "The current version cannot be switched: " + std::string(std::strerror(errno));
        fs::remove(link, ec);
        // No giveUp here: fresh has already become target, and current still names the old
        // version.
        return false;
    }
    syncFolder(request.root);
    return true;
}

int runUpdateHelper(const HelperRequest& request, const HelperSeams& seams)
{
    const fs::path log = logPath(request.package);
    // The installer waits for the old process so that it is not running while current changes.
    waitForExit(request.waitFor, seams.waitLimit);
    logLine(log, "Installing " + request.release.versionText() + " into " + request.root.string());
    std::string error;
    bool ok = applyUpdate(request, seams, error);
    logLine(log, ok ? "Installed; starting it." : "Not installed: " + error + " Starting the version that ran.");
    // Whatever current now names is started whether or not the install worked, so a failed update
    // restarts the version that ran.
    const fs::path executable = request.root / "current" / EXECUTABLE_NAME;
    bool started = seams.start ? seams.start(executable) : spawnDetached(executable, {});
    if (!started)
        logLine(log, "The program could not be started.");
    // Returns 0 only when the install worked and the program started; otherwise 1.
    return ok && started ? 0 : 1;
}

bool spawnDetached(const fs::path& executable, const std::vector<std::string>& arguments)
{
    // argv[0] is the executable's path. The strings in all stay alive until posix_spawn has
    // returned.
    std::vector<std::string> all;
    all.push_back(executable.string());
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    // POSIX_SPAWN_SETSID starts the child in a session of its own. The pid is not waited for.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, executable.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

bool launchUpdateHelper(const fs::path& executable, const HelperRequest& request, std::string& error)
{
    // An empty root or executable is refused before any spawn is tried.
    if (request.root.empty() || executable.empty() || !spawnDetached(executable, helperArguments(request))) {
        error = INSTALLER_NOT_STARTED;
        return false;
    }
    return true;
}

bool launchUpdateHelper(const fs::path& root, const fs::path& package, const ReleaseRecord& release, std::string& error)
{
    const fs::path folder = executableFolder();
    // The helper is the running executable itself, and it is given this process's pid so that it
    // waits for this process to end.
    return launchUpdateHelper(folder.empty() ? fs::path() : folder / EXECUTABLE_NAME,
                              HelperRequest{root, package, release, ::getpid()}, error);
}

bool installForUser(const fs::path& sourceFolder, const fs::path& dataHome, const fs::path& binFolder,
                    const std::string& version, std::string& error)
{
    if (sourceFolder.empty() || dataHome.empty() || !dataHome.is_absolute() || binFolder.empty() ||
        !binFolder.is_absolute() || version.empty()) {
        error = "There is no data folder to install into.";
        return false;
    }
    // The layout matches applyUpdate: app/versions/<version>, with app/current as a relative link
    // to it.
    const fs::path root = dataHome / "quorin" / "app";
    const fs::path versions = root / "versions";
    const fs::path target = versions / version;
    const fs::path fresh = versions / (version + ".new");
    std::error_code ec;
    // A copy running from the target folder would be removed under itself, so it is refused.
    if (sameFolder(sourceFolder, target)) {
        error = "This copy is the installed one already.";
        return false;
    }
    fs::create_directories(versions, ec);
    fs::remove_all(fresh, ec);
    // A copy that is not put in place is a whole program's worth of disk that nothing else removes.
    auto refuse = [&](std::string reason) {
        error = std::move(reason);
        std::error_code removeError;
        fs::remove_all(fresh, removeError);
        return false;
    };
    // copy_symlinks copies links as links instead of the files they point to.
    fs::copy(sourceFolder, fresh, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return refuse("The program could not be copied: " + ec.message());
    if (sameFolder(target, root / "current"))
        return refuse("That version is already the current one.");
    fs::remove_all(target, ec);
    const fs::path link = root / "current.new";
    fs::remove(link, ec);
    if (::rename(fresh.c_str(), target.c_str()) != 0 || !syncFolder(versions) ||
        ::symlink(("versions/" + version).c_str(), link.c_str()) != 0 ||
        ::rename(link.c_str(), (root / "current").c_str()) != 0)
        return refuse("The program could not be put in place: " + std::string(std::strerror(errno)));
    syncFolder(root);
    const fs::path record = dataHome / "quorin" / "install.json";
    {
        std::ofstream out(record.string() + ".new", std::ios::binary | std::ios::trunc);
        out << installRecordText(root / "current");
        if (!out.flush()) {
            error = "The install record could not be written.";
            return false;
        }
    }
    if (::rename((record.string() + ".new").c_str(), record.c_str()) != 0) {
        error = "The install record could not be written.";
        return false;
    }
    fs::create_directories(binFolder, ec);
    const fs::path launcher = binFolder / EXECUTABLE_NAME;
    const fs::path launcherNew = binFolder / "quorin.new";
    fs::remove(launcherNew, ec);
    // The launcher points through current, so later updates change what it runs without touching
    // it. The rename replaces an old launcher in one step.
    if (::symlink((root / "current" / EXECUTABLE_NAME).c_str(), launcherNew.c_str()) != 0 ||
        ::rename(launcherNew.c_str(), launcher.c_str()) != 0) {
        error = "The launcher could not be made in " + binFolder.string() + ".";
        return false;
    }
    return true;
}

} // namespace quorin
