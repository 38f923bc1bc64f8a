// Opening a file, a folder or a web address with the desktop's default handler (xdg-open), and
// showing a file selected in the file manager. The seams and the calls are UI-thread only.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <QStringList>

namespace zq::kit {

// The argument list for xdg-open, or nothing for a text that is neither an absolute path nor an
// http(s) address (the handler would otherwise run whatever scheme or option it names).
std::optional<QStringList> shellOpenArguments(std::string_view target);

// Starts the program with the argument list (never through a shell); `failed` runs on the UI
// thread when it could not start or ended with a failure, as xdg-open does when it finds no
// program for the target.
using Launcher =
    std::function<void(const QString& program, const QStringList& arguments, std::function<void()> failed)>;
// Replaces the launcher (tests); an empty one restores the process launcher. Returns the old one.
Launcher setLauncher(Launcher launcher);

// Opens the target with the desktop's handler; `unopened` runs on the UI thread when nothing
// could open it, at once for a target that is neither an absolute path nor an http(s) address.
void shellOpen(std::string_view target, std::function<void()> unopened = {});

// The file:// address of an absolute path, percent-encoded; nothing for any other text.
std::optional<QString> fileUri(std::string_view path);

// Asks the file manager on the session bus to show the items selected (ShowItems of
// org.freedesktop.FileManager1); `failed` runs on the UI thread when none took the call.
using ShowItemsCall = std::function<void(const QStringList& uris, std::function<void()> failed)>;
// Replaces the call (tests); an empty one restores the session bus. Returns the old one.
ShowItemsCall setShowItemsCall(ShowItemsCall call);

// Shows the file selected in the file manager; where no file manager answers the call, opens the
// file's folder with xdg-open. `unshown` runs (on the UI thread) when neither could be asked, and
// for a path that is not absolute.
void showInFileManager(std::string_view path, std::function<void()> unshown = {});

} // namespace zq::kit
