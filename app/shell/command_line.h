// The window's command line: the two console answers, the virtual-camera flag and the photos
// named to hand to it. Stateless; the start-up thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorin {

// The arguments after the program name, as given.
std::vector<std::string> argumentsAfterProgram(int argc, char** argv);

// The text "--version" or "--help" asks for ("--version" wins); nothing when neither is given
// exactly as written.
std::optional<std::string> consoleAnswer(std::span<const std::string> arguments);

// Writes the whole text to standard output. Nothing is printed when there is no standard output
// (closed, or a pipe whose reader has gone); false then.
bool writeConsole(const std::string& text);

bool wantsVirtualCamera(std::span<const std::string> arguments);
// Every argument that is not an option (shorter than two characters or not starting with "--"),
// in order: photos to hand to the virtual camera.
std::vector<std::string> photoArguments(std::span<const std::string> arguments);

} // namespace quorin
