// Choosing photo files: the desktop's file dialog for several files, opened without blocking the
// window, behind a seam that tests replace. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QStringList>

class QWidget;

namespace zq::kit {

// Called once: the chosen files' paths (UTF-8) in the dialog's order, empty when cancelled.
using FilesChosen = std::function<void(std::vector<std::string> files)>;
// Opens a picker over `parent` offering files with these extensions (".jpg"...); returns at once.
using FilesPicker = std::function<void(QWidget* parent, const QStringList& extensions, FilesChosen chosen)>;

// Replaces the picker (tests); an empty one restores the dialog. Returns the old one.
FilesPicker setFilesPicker(FilesPicker picker);

void pickFiles(QWidget* parent, const QStringList& extensions, FilesChosen chosen);

} // namespace zq::kit
