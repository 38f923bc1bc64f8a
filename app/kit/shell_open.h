// Opening a file, a folder or a web address with the desktop's default handler (xdg-open). The
// launcher seam and the calls are UI-thread only.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <QStringList>

namespace zq::kit {

// The argument list for xdg-open, or nothing for a text that is neither an absolute path nor an
// http(s) address (the handler would otherwise run whatever scheme or option it names).
std::optional<QStringList> shellOpenArguments(std::string_view target);

// Starts the program detached with the argument list (never through a shell); true when started.
using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
// Replaces the launcher (tests); an empty one restores QProcess::startDetached. Returns the old one.
Launcher setLauncher(Launcher launcher);

// The result is not reported to the user: a failure shows nothing.
void shellOpen(std::string_view target);

} // namespace zq::kit
