// Where the window keeps things on this computer: the executable's folder, the XDG folders, the
// user's private folders, and the shell's log line. Stateless; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "zqlib.h"

namespace quorin {

// The folder of the running executable, read from /proc/self/exe (never argv[0] or the current
// folder, which the starter chooses). Empty when the link cannot be read.
std::filesystem::path executableFolder();

// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither is set to an absolute path.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME, else $HOME/.config; empty likewise.
std::filesystem::path configHome();
// The XDG pictures folder (user-dirs.dirs), else $HOME/Pictures; empty when there is no home.
std::filesystem::path picturesHome();
// $XDG_RUNTIME_DIR when it is set to an absolute path; empty otherwise.
std::filesystem::path runtimeHome();

// Creates the folder with its parents when missing and makes the last component 0700. True only
// when it is then a real folder (not a link) owned by this user that no one else can enter.
bool makePrivateFolder(const std::filesystem::path& folder);

// A line of the window's own: to standard error, and to the core's log when it is open. Never
// hand it a token.
void shellLog(ZqLogLevel level, std::string_view text);

} // namespace quorin
