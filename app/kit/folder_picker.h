// Choosing a folder: the desktop's folder dialog, opened without blocking the window, behind a
// seam that tests replace. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace zq::kit {

// Called once: the chosen folder's path (UTF-8), or nothing when the user cancelled.
using FolderChosen = std::function<void(std::optional<std::string> folder)>;
// Opens a picker over `parent`, suggesting `start`; returns at once.
using FolderPicker = std::function<void(QWidget* parent, const std::string& start, FolderChosen chosen)>;

// Replaces the picker (tests); an empty one restores the dialog. Returns the old one.
FolderPicker setFolderPicker(FolderPicker picker);

void pickFolder(QWidget* parent, const std::string& start, FolderChosen chosen);

} // namespace zq::kit
