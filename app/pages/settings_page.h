// The settings page: every setting the photographer can change, in ten cards, with a filter box
// and jump buttons in the side pane and the count of shown sections in the header. Each control
// acts at once. Built afresh at every show; the filter text and the folder message survive a
// rebuild and go when the page closes. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "db/library_queries.h"
#include "pages/page.h"
#include "shell/update_model.h"

class QWidget;

namespace zq::ui {
class Border;
class Button;
class Element;
class ProgressBar;
class TextBlock;
class TextBox;
} // namespace zq::ui

namespace quorin {

enum class PhotoFolderRefusal;

// What the photo folder setting says of a folder it did not take.
inline constexpr const char* PHOTO_FOLDER_MISSING = "That folder does not exist.";
inline constexpr const char* PHOTO_FOLDER_NOT_A_FOLDER = "That is a file, not a folder.";
inline constexpr const char* PHOTO_FOLDER_NOT_WRITABLE = "Quorin cannot save files in that folder.";
inline constexpr const char* PHOTO_FOLDER_IN_LIBRARY = "That folder is inside Quorin’s own library folder.";
inline constexpr const char* PHOTO_FOLDER_NOT_STORED = "The setting could not be saved; the photo folder is unchanged.";
inline constexpr const char* PHOTO_FOLDER_NOT_STARTED =
    "Quorin could not start on that folder, so it keeps saving photos in the old one.";
const char* photoFolderText(PhotoFolderRefusal refusal);

// The filter as it is matched: every UTF-16 unit lower-cased on its own, then spaces and tabs
// taken off both ends.
QString settingsQuery(const QString& filter);
// "10 settings" for the empty query, else "3 of 10 settings".
QString settingsCountText(int matched, int total, bool queryEmpty);
// The no-match line quotes the filter exactly as typed.
QString settingsNoMatchText(const QString& filter);

// What the page asks of the window it sits in.
struct SettingsHooks {
    QWidget* window = nullptr;  // the parent of the folder picker
    std::function<int()> theme; // the theme in use: 0 follow the computer, 1 light, 2 dark
    std::function<void(int)> applyTheme;
    std::function<void()> rebuild; // shows the page again in place
    std::function<void()> close;   // back to the mode, or to the photo open under the page
    // A Live feed number or the viewing-copy choice changed; the pages that use them follow.
    std::function<void(const char* setting, int value)> numberChanged;
    std::function<void(bool on)> alwaysDisplayChanged;
    // The Updates card's content for the updater's state now, and its button's action.
    std::function<UpdateCard()> updateCard;
    std::function<void(UpdateAction)> updateAction;
};

// The photos still coming down to this computer, from the transfer_states rows (state, direction,
// photos): every unfinished state of the "down" direction.
int64_t photosStillDownloading(const zq::QueryRows& rows);

class SettingsPage : public Page {
public:
    struct Section {
        QString title;
        QPointer<zq::ui::Border> card;
    };

    SettingsPage(PageContext& context, SettingsHooks hooks);

    void show() override;
    void leave() override;
    FrameKeep keeps() const override { return {}; }

    // Applies the filter to the built page: cards, highlights, jump buttons, count, no-match line.
    void filterSettings();
    // Opens the folder picker and returns at once; the choice is handled when it comes.
    void choosePhotoFolder();

    const QString& filter() const { return m_filter; }
    const std::vector<Section>& sections() const { return m_sections; }
    const std::vector<QPointer<zq::ui::Button>>& jumps() const { return m_jumps; }
    zq::ui::TextBox* filterBox() const { return m_filterBox; }
    zq::ui::TextBlock* noMatch() const { return m_noMatch; }
    zq::ui::Button* backButton() const { return m_back; }
    // The Updates card's button; null when the state offers none.
    zq::ui::Button* updateButton() const { return m_updateButton; }
    // The running download's line and bar, painted in place; null unless the card shows a download.
    zq::ui::TextBlock* updateProgressText() const { return m_updateProgressText; }
    zq::ui::ProgressBar* updateProgressBar() const { return m_updateProgressBar; }
    void paintDownloadProgress(uint64_t received, uint64_t total);
    void paintVerifying();
    // The refusal or failure of the last folder choice; empty after a good one.
    const QString& folderMessage() const { return m_folderMessage; }

private:
    void addSection(const QString& title, zq::ui::Element* content);
    zq::ui::Element* photoFolderGroup();
    zq::ui::Element* appearanceGroup();
    zq::ui::Element* sessionsGroup();
    zq::ui::Element* flagGroup(const QString& title, const QString& explanation, const QString& label,
                               const char* setting, bool on);
    zq::ui::Element* transfersGroup();
    zq::ui::Element* liveFeedGroup();
    zq::ui::Element* updatesGroup();
    zq::ui::Element* aboutGroup();
    void buildPane();
    void photoFolderChosen(const std::string& folder);

    PageContext& m_context;
    SettingsHooks m_hooks;
    bool m_shown = false;
    QString m_filter;
    QString m_folderMessage;
    std::vector<Section> m_sections;
    std::vector<QPointer<zq::ui::Button>> m_jumps;
    QPointer<zq::ui::TextBox> m_filterBox;
    QPointer<zq::ui::TextBlock> m_noMatch;
    QPointer<zq::ui::Button> m_back;
    QPointer<zq::ui::Button> m_updateButton;
    QPointer<zq::ui::TextBlock> m_updateProgressText;
    QPointer<zq::ui::ProgressBar> m_updateProgressBar;
    // The page that asked for a folder may be closed or rebuilt when the answer comes.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quorin
