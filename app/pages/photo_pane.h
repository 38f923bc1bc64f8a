// The photo page's rules and side pane: stepping through the list it was opened from past photos
// that left the library, the header's status text, the viewing-copy strip's four states, the
// facts, the Files card (with an original left in the photographer's own folder) and the pane's
// content key. Pure functions and builders; the photo page (photo_page.h) owns the state on the UI
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "rows/query_rows.h"

class QWidget;

namespace zq::ui {
class Border;
class Button;
class CheckBox;
class StackPanel;
class TextBlock;
} // namespace zq::ui

namespace quorin {

// The index of the photo a step lands on: from the open photo's place, in the step's direction,
// past photos that `exists` says left the library. None when the open photo is not in the list
// (the buttons are disabled then, and the keys do what they say: nothing) or the step runs off.
std::optional<size_t> stepTarget(const std::vector<std::string>& list, const std::string& open, int step,
                                 const std::function<bool(const std::string&)>& exists);

// The header's back button: an arrow and the name of the mode the page closes back to.
QString backButtonText(int mode);

// " · " and the upper-cased extension, or empty.
QString fileExtensionUpper(std::string_view name);
// Name, " · seq ", sequence, and " · i of n" when the photo is in the list.
QString photoStatusText(const PhotoDetailRow& detail, const std::vector<std::string>& list);
QString dimensionsText(int64_t width, int64_t height);
QString sessionText(int64_t number, const std::string& name);
QString cameraText(const std::string& camera, const std::string& detail);
// The files the Files card lists, in order: no thumbnail, and one viewing copy however many the
// library records (the one on this computer when there is one).
std::vector<PhotoFileRow> listedFiles(const std::vector<PhotoFileRow>& files);

// The viewing-copy strip: its text and its button's label (empty: hidden).
struct DisplayStrip {
    QString text, button;
    bool operator==(const DisplayStrip&) const = default;
};
DisplayStrip displayStrip(bool paired, std::optional<std::chrono::steady_clock::duration> askedAgo,
                          std::chrono::seconds patience);

// The strip under the photo page's stage while it shows the thumbnail: what it shows, the button
// that asks for the viewing copy, and the toggle that asks for every opened photo's.
class DisplayStripView {
public:
    // Placed in the stage panel's column just above `below` (the filmstrip); collapsed at first.
    DisplayStripView(QWidget* stagePanel, QWidget* below);

    void onAsk(std::function<void()> ask);
    void onAlways(std::function<void(bool on)> always);
    // The toggle shows only when paired, checked as `always`.
    void paint(const DisplayStrip& strip, bool paired, bool always);
    void collapse();

    zq::ui::Border* strip() const { return m_strip; }
    zq::ui::TextBlock* text() const { return m_text; }
    zq::ui::Button* button() const { return m_button; }
    zq::ui::CheckBox* toggle() const { return m_toggle; }

private:
    zq::ui::Border* m_strip = nullptr;
    zq::ui::TextBlock* m_text = nullptr;
    zq::ui::TextBlock* m_buttonText = nullptr;
    zq::ui::Button* m_button = nullptr;
    zq::ui::CheckBox* m_toggle = nullptr;
    std::function<void()> m_ask;
    std::function<void(bool)> m_always;
};

// The original's card when the original is not among the photo's files: status and the detail of
// "Transfer the original here" (empty: no action).
struct OriginalCard {
    QString status, actionDetail;
    bool operator==(const OriginalCard&) const = default;
};
OriginalCard originalCard(const PhotoDetailRow& detail);

// Everything the side pane shows but the rating and the culling mark, which only the stage shows.
std::string photoPaneKey(const PhotoDetailRow& detail, const std::vector<PhotoFileRow>& files,
                         const std::vector<PhotoTagAddableRow>& addable, bool histogram, bool paired);

// What the pane's controls do.
struct PhotoPaneActions {
    std::function<void(const std::string&tag)> addTag, removeTag;
    std::function<void(const std::string& path)> showFile;
    std::function<void()> transferHere, freeSpace, remove, deleteAll;
};
// Fills the pane with the Photo, Files and Manage cards.
void buildPhotoPane(zq::ui::StackPanel* pane, const PhotoDetailRow& detail, const std::vector<PhotoFileRow>& files,
                    const std::optional<PhotoHistogramRow>& histogram,
                    const std::vector<std::vector<std::string>>& addable, bool paired, bool focusTag,
                    const PhotoPaneActions& actions);

} // namespace quorin
