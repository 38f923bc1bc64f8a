// The folder picker seam and its dialog (UI thread).
#include "kit/folder_picker.h"

#include <QFileDialog>
#include <QPointer>

namespace zq::kit {
namespace {

void dialogPicker(QWidget* parent, const std::string& start, FolderChosen chosen)
{
    // The dialog opens at `start` and has no name filter.
    auto* dialog = new QFileDialog(parent, QStringLiteral("Choose the photo folder"), QString::fromStdString(start));
    dialog->setFileMode(QFileDialog::Directory);
    // Directory mode with ShowDirsOnly lists only folders, so fileSelected reports a folder path.
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Either signal ends the choice; the other never follows once the dialog has closed.
    auto answer = std::make_shared<FolderChosen>(std::move(chosen));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer](const QString& path) {
        if (*answer)
            std::exchange(*answer, nullptr)(path.toStdString());
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [answer] {
        if (*answer)
            std::exchange(*answer, nullptr)(std::nullopt);
    });
    // open() returns at once; the answer arrives through the signals.
    dialog->open();
}

FolderPicker& currentPicker()
{
    // Empty until setFolderPicker installs one.
    static FolderPicker picker;
    return picker;
}

} // namespace

FolderPicker setFolderPicker(FolderPicker picker)
{
    return std::exchange(currentPicker(), std::move(picker));
}

void pickFolder(QWidget* parent, const std::string& start, FolderChosen chosen)
{
    // An empty picker means the desktop dialog.
    if (currentPicker())
        currentPicker()(parent, start, std::move(chosen));
    else
        dialogPicker(parent, start, std::move(chosen));
}

} // namespace zq::kit
