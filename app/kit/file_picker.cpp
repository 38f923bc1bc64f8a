// The files picker seam and its dialog (UI thread).
#include "kit/file_picker.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace zq::kit {
namespace {

// Builds the name filter from the extensions, so {".jpg", ".png"} gives "Photos (*.jpg *.png)",
// and starts the dialog in the user's Pictures folder.
void dialogPicker(QWidget* parent, const QStringList& extensions, FilesChosen chosen)
{
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*") + extension;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    auto* dialog = new QFileDialog(parent, QStringLiteral("Add photos"), pictures,
                                   QStringLiteral("Photos (") + patterns.join(' ') + QStringLiteral(")"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // The dialog deletes itself when it closes. Both connections use the dialog as their context,
    // so they go with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Either signal ends the choice; the other never follows once the dialog has closed.
    auto answer = std::make_shared<FilesChosen>(std::move(chosen));
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [answer](const QStringList& paths) {
        std::vector<std::string> files;
        for (const QString& path : paths)
            files.push_back(path.toStdString());
        // std::exchange empties the shared callback before calling it, so `chosen` runs at most
        // once and is released after that call.
        if (*answer)
            std::exchange(*answer, nullptr)(std::move(files));
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [answer] {
        if (*answer)
            std::exchange(*answer, nullptr)({});
    });
    // open() shows the dialog window-modal and returns at once; the answer arrives later through
    // the signals.
    dialog->open();
}

FilesPicker& currentPicker()
{
    // Empty until setFilesPicker installs one; while it is empty, pickFiles falls back to the
    // dialog.
    static FilesPicker picker;
    return picker;
}

} // namespace

FilesPicker setFilesPicker(FilesPicker picker)
{
    // Hands back the previous picker so a caller can put it back afterwards.
    return std::exchange(currentPicker(), std::move(picker));
}

void pickFiles(QWidget* parent, const QStringList& extensions, FilesChosen chosen)
{
    // A picker that is set takes over entirely; an empty std::function means the desktop dialog.
    if (currentPicker())
        currentPicker()(parent, extensions, std::move(chosen));
    else
        dialogPicker(parent, extensions, std::move(chosen));
}

} // namespace zq::kit
