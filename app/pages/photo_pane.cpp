// The photo page's rules and side pane (pure functions; builders on the UI thread).
#include "pages/photo_pane.h"

#include <algorithm>
#include <iterator>

#include <QBoxLayout>

#include "kit/buttons.h"
#include "kit/details.h"
#include "kit/figures.h"
#include "kit/histogram.h"
#include "kit/histogram_data.h"
#include "kit/sections.h"
#include "kit/tag_editor.h"
#include "shell/window_modes.h"
#include "ui/controls.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {

using zq::ui::utf8ToHstring;

// Walks from the open photo in strides of step and returns the first entry for which exists is
// true. Example: with [a,b,c,d], b open, step +1 and c gone, the result is 3. A step of 0, or an
// open id not in the list, gives nullopt.
std::optional<size_t> stepTarget(const std::vector<std::string>& list, const std::string& open, int step,
                                 const std::function<bool(const std::string&)>& exists)
{
    const auto at = std::find(list.begin(), list.end(), open);
    if (at == list.end() || step == 0)
        return std::nullopt;
    long i = static_cast<long>(at - list.begin());
    const long n = static_cast<long>(list.size());
    for (i += step; i >= 0 && i < n; i += step)
        if (exists(list[static_cast<size_t>(i)]))
            return static_cast<size_t>(i);
    return std::nullopt;
}

// Modes without a name fall back to "Back".
QString backButtonText(int mode)
{
    const char* name = isMode(mode) ? MODE_NAMES[static_cast<size_t>(mode)] : "Back";
    return QString::fromUtf8("←  ") + QString::fromUtf8(name);
}

// Uses the last dot, so "a.b.cr3" gives " · CR3". No dot, or a dot at the end, gives an empty
// string. Only ASCII a–z are uppercased.
QString fileExtensionUpper(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size())
        return {};
    std::string ext(name.substr(dot + 1));
    for (char& ch : ext)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return QString::fromUtf8(" · ") + utf8ToHstring(ext);
}

// For example "IMG_1 · seq 12 · 3 of 40"; the position part is omitted when the id is not in the
// list.
QString photoStatusText(const PhotoDetailRow& detail, const std::vector<std::string>& list)
{
    QString text = utf8ToHstring(zq::ui::photoNameOf(detail.cameraFilename, detail.originalPath)) +
                   QString::fromUtf8(" · seq ") + utf8ToHstring(detail.sequence);
    const auto at = std::find(list.begin(), list.end(), detail.id);
    if (at != list.end())
        text +=
            QString::fromUtf8(" · ") + QString::number(at - list.begin() + 1) + " of " + QString::number(list.size());
    return text;
}

// Example: 6000 by 4000 gives "6000 × 4000 · 24.0 MP". A zero or negative side gives an empty
// string.
QString dimensionsText(int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0)
        return {};
    return QString::number(width) + QString::fromUtf8(" × ") + QString::number(height) + QString::fromUtf8(" · ") +
           QString::number(static_cast<double>(width) * static_cast<double>(height) / 1e6, 'f', 1) + " MP";
}

// Example: 7 with "Beach" gives "#7 Beach"; a number of 0 or less gives "none" whatever the name.
QString sessionText(int64_t number, const std::string& name)
{
    if (number <= 0)
        return "none";
    QString text = "#" + QString::number(number);
    if (!name.empty())
        text += " " + utf8ToHstring(name);
    return text;
}

QString cameraText(const std::string& camera, const std::string& detail)
{
    return zq::kit::cameraLine(utf8ToHstring(camera), utf8ToHstring(detail));
}

// Drops thumbnails and keeps a single viewing copy: the first display row on disk, otherwise the
// first display row at all. The order of the other rows is kept.
std::vector<PhotoFileRow> listedFiles(const std::vector<PhotoFileRow>& files)
{
    const auto isDisplay = [](const PhotoFileRow& file) { return file.kind == "original-display"; };
    auto display = std::find_if(files.begin(), files.end(),
                                [&](const PhotoFileRow& file) { return isDisplay(file) && zq::kit::fileOnDisk(file); });
    if (display == files.end())
        display = std::find_if(files.begin(), files.end(), isDisplay);
    std::vector<PhotoFileRow> listed;
    for (auto file = files.begin(); file != files.end(); ++file)
        if (file->kind != "original-thumbnail" && (!isDisplay(*file) || file == display))
            listed.push_back(*file);
    return listed;
}

// Four cases. Unpaired: no button. Never asked: the "get" button. Asked less than patience ago: in
// progress, with no button. Otherwise: "Try again". Example: with a patience of 30 s and an ask 45
// s ago, the result is "Try again".
DisplayStrip displayStrip(bool paired, std::optional<std::chrono::steady_clock::duration> askedAgo,
                          std::chrono::seconds patience)
{
    if (!paired)
        return {QString::fromUtf8("Showing the thumbnail — this computer is not paired, so no device can be asked "
                                  "for the viewing copy."),
                {}};
    if (!askedAgo)
        return {"Showing the thumbnail.", "Get the viewing copy"};
    if (*askedAgo < patience)
        return {QString::fromUtf8("Getting the viewing copy…"), {}};
    return {"No device has served the viewing copy yet.", "Try again"};
}

// The strip starts collapsed. It is inserted into the stage panel's box layout just before
// `below`, or appended when `below` is null or not in the layout; it is not inserted at all if the
// layout is not a QBoxLayout.
DisplayStripView::DisplayStripView(QWidget* stagePanel, QWidget* below)
{
    using namespace zq::ui;
    m_strip = new Border(stagePanel);
    m_strip->setPadding(Thickness(8, 4, 8, 4));
    m_strip->setCornerRadius(CornerRadius(4));
    auto* row = new StackPanel(Orientation::Horizontal);
    row->setSpacing(12);
    m_text = new TextBlock;
    m_text->setStyle(themeStyle("CaptionTextBlockStyle"));
    m_text->setWrapping(TextWrapping::Wrap);
    row->add(m_text);
    m_buttonText = new TextBlock;
    m_button = new Button(m_buttonText);
    // The button and the checkbox forward to callbacks set later by onAsk and onAlways; before
    // those are set, clicks do nothing.
    m_button->onClick([this] {
        if (m_ask)
            m_ask();
    });
    row->add(m_button);
    m_toggle = new CheckBox("Always get the viewing copy");
    m_toggle->onClick([this](bool on) {
        if (m_always)
            m_always(on);
    });
    row->add(m_toggle);
    m_strip->setChild(row);
    m_strip->setCollapsed(true);
    auto* column = qobject_cast<QBoxLayout*>(stagePanel->layout());
    const int at = column != nullptr && below != nullptr ? column->indexOf(below) : -1;
    if (column != nullptr)
        column->insertWidget(at < 0 ? column->count() : at, m_strip);
}

void DisplayStripView::onAsk(std::function<void()> ask)
{
    m_ask = std::move(ask);
}

void DisplayStripView::onAlways(std::function<void(bool on)> always)
{
    m_always = std::move(always);
}

void DisplayStripView::paint(const DisplayStrip& strip, bool paired, bool always)
{
    m_text->setText(strip.text);
    m_buttonText->setText(strip.button);
    // An empty button text hides the button; the toggle is hidden while unpaired.
    m_button->setCollapsed(strip.button.isEmpty());
    m_toggle->setCollapsed(!paired);
    m_toggle->setChecked(always);
    // Set at each paint: the brush follows the theme.
    m_strip->setBackground(zq::ui::themeBrush("SubtleFillColorSecondaryBrush"));
    m_strip->setCollapsed(false);
}

void DisplayStripView::collapse()
{
    m_strip->setCollapsed(true);
}

// An empty actionDetail means no transfer action is offered. Any state not matched here, including
// unknown ones, gets the "Not on this computer" card.
OriginalCard originalCard(const PhotoDetailRow& detail)
{
    const std::string& state = detail.originalState;
    if (state == "gone")
        return {"Deleted from every device", {}};
    if (state == "downloading") {
        QString status = QString::fromUtf8("Coming to this computer · ") + zq::ui::byteSize(detail.originalBytesDone);
        // The total is appended only when it is known (greater than 0).
        if (detail.originalBytes > 0)
            status += " of " + zq::ui::byteSize(detail.originalBytes);
        return {status, {}};
    }
    if (state == "failed")
        return {"Could not be kept", "Asks again for the file the last try could not keep."};
    if (state == "waiting")
        return {"Waiting for a device that holds it", {}};
    return {"Not on this computer", "Asks a device that holds it to send it. It arrives once one is online."};
}

// Values are separated by 0x1f and each file is ended by 0x1e, so neighbouring values cannot run
// together into an equal key. Rating and mark are left out: they are painted on the stage, not in
// the pane.
std::string photoPaneKey(const PhotoDetailRow& detail, const std::vector<PhotoFileRow>& files,
                         const std::vector<PhotoTagAddableRow>& addable, bool histogram, bool paired)
{
    std::string key = histogram ? "h" : "-";
    key += paired ? "p" : "-";
    for (const PhotoTagAddableRow& row : addable)
        key += row.tag + '\x1f';
    const PhotoDetailRow& d = detail;
    for (const std::string& field :
         {d.id, d.cameraFilename, std::to_string(d.capturedAt), std::to_string(d.importedAt), std::to_string(d.width),
          std::to_string(d.height), d.sequence, d.make, d.camera, d.cameraDetail, d.displayPath, d.thumbnailPath,
          d.originalPath, d.tags, std::to_string(d.sessionNumber), d.sessionName, d.originalState,
          std::to_string(d.originalBytesDone), std::to_string(d.originalBytes)})
        key += field + '\x1f';
    for (const PhotoFileRow& file : files)
        key += file.kind + '\x1f' + std::to_string(file.byteSize) + '\x1f' + file.path + '\x1f' +
               (zq::kit::fileOnDisk(file) ? "1" : "0") + (file.leftInPlace ? "r" : "") + '\x1e';
    return key;
}

void buildPhotoPane(zq::ui::StackPanel* pane, const PhotoDetailRow& detail, const std::vector<PhotoFileRow>& files,
                    const std::optional<PhotoHistogramRow>& histogram,
                    const std::vector<std::vector<std::string>>& addable, bool paired, bool focusTag,
                    const PhotoPaneActions& actions)
{
    using namespace zq::ui;
    using zq::kit::metadataBlock;
    StackPanel* photo = zq::kit::titledCard(pane, "Photo");
    photo->setSpacing(4);
    photo->add(zq::kit::histogramStrip(histogram ? zq::kit::histogramFromRow(*histogram) : std::nullopt, true));
    photo->add(metadataBlock("Camera", cameraText(detail.camera, detail.cameraDetail), false));
    photo->add(metadataBlock("Original name", utf8ToHstring(detail.cameraFilename), false));
    // A capture time below 1 is shown as an empty value; the same rule applies to the import time.
    photo->add(
        metadataBlock("Captured at", detail.capturedAt >= 1 ? dateTimeText(detail.capturedAt) : QString(), false));
    photo->add(
        metadataBlock("Imported at", detail.importedAt >= 1 ? dateTimeText(detail.importedAt) : QString(), false));
    photo->add(metadataBlock("Dimensions", dimensionsText(detail.width, detail.height), false));
    photo->add(metadataBlock("Session", sessionText(detail.sessionNumber, detail.sessionName), false));
    photo->add(zq::kit::photoTags(splitUnits(detail.tags), addable, focusTag, true, actions.addTag, actions.removeTag));
    photo->add(metadataBlock("UUID", utf8ToHstring(detail.id), true));

    StackPanel* filesCard = zq::kit::titledCard(pane, "Files");
    filesCard->setSpacing(8);
    bool hasOriginal = false, hasDisplay = false, heldHere = false;
    // Computed over every file, thumbnails included, before listedFiles filters them out; any file
    // held here offers freeing space.
    for (const PhotoFileRow& file : files)
        heldHere = heldHere || zq::kit::fileHeldHere(file);
    for (const PhotoFileRow& file : listedFiles(files)) {
        hasOriginal = hasOriginal || file.kind == "original";
        hasDisplay = hasDisplay || file.kind == "original-display";
        const bool held = zq::kit::fileOnDisk(file);
        // The original's extension comes from the camera filename, or from the path when that name
        // is empty.
        const QString title =
            file.kind == "original-display"
                ? QString("Viewing copy")
                : "Original" + fileExtensionUpper(file.cameraFilename.empty() ? file.path : file.cameraFilename);
        QString note = held ? "On this computer" : "Not on this computer";
        if (held && file.leftInPlace)
            note = "In your own folder, where it was imported from";
        filesCard->add(zq::kit::statusCard(title, byteSize(file.byteSize), held, note));
        // Offered only for files on disk, never for the viewing copy, and only when the action was
        // given. The path is copied into the closure.
        if (held && file.kind != "original-display" && actions.showFile) {
            const std::string path = file.path;
            filesCard->add(zq::kit::manageAction("Show in the file manager", "Opens its folder with the file selected.",
                                                 false, [show = actions.showFile, path] { show(path); }));
        }
    }
    // With no original row, a card is built from the detail's state instead. The transfer action
    // needs the card's detail text, pairing and the action to be set.
    if (!hasOriginal) {
        const OriginalCard card = originalCard(detail);
        filesCard->add(
            zq::kit::statusCard("Original" + fileExtensionUpper(detail.cameraFilename), QString(), false, card.status));
        if (!card.actionDetail.isEmpty() && paired && actions.transferHere)
            filesCard->add(
                zq::kit::manageAction("Transfer the original here", card.actionDetail, false, actions.transferHere));
    }
    if (!hasDisplay)
        filesCard->add(zq::kit::statusCard("Viewing copy", QString(), false, "Not on this computer"));

    StackPanel* manage = zq::kit::titledCard(pane, "Manage");
    if (heldHere)
        manage->add(zq::kit::manageAction("Free up space on this computer",
                                          "Deletes this computer's copies of its files. The photo stays in the "
                                          "library, and on your other devices.",
                                          false, actions.freeSpace));
    manage->add(zq::kit::manageAction("Remove from library",
                                      "Takes it out of the library on every device. Its files stay on disk.", false,
                                      actions.remove));
    manage->add(zq::kit::manageAction("Delete photo and its files",
                                      "Every copy, on every device. No copy will exist anywhere; cannot be undone.",
                                      true, actions.deleteAll));
}

} // namespace quorin
