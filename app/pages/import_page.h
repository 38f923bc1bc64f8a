// The Import page: the sources (the tethered camera's card, cards in card readers, folders), which
// one is chosen and when each is read; what it holds is its list (import_list.h), the import in
// progress its run (import_run.h), and the elements its view (import_view.h). The page hands the
// view's gestures to them and sends the requests that read, stop and forget sources. The page and
// its parts belong to the UI thread; the drive watch scans on a thread of its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>

#include "kit/card_volumes_data.h"
#include "kit/filter_box.h"
#include "pages/import_list.h"
#include "pages/import_rules.h"
#include "pages/import_run.h"
#include "pages/import_view.h"
#include "pages/page.h"
#include "pages/session_card.h"

class QWidget;

namespace zq::ui {
class Timer;
}

namespace quorin {

class Dialog;
class DriveWatch;

struct ImportSeams {
    zq::kit::CardSystem cards = zq::kit::CardSystem::linux();
    std::chrono::milliseconds watchInterval{2000};
};

class ImportPage : public Page {
public:
    // Dialogs open over `window`; the drive watch starts at once. `sessionCard` is the card's state
    // the window shares with the other page that shows the card (null: the page keeps its own).
    ImportPage(PageContext& context, QWidget* window, SessionCardState* sessionCard = nullptr, ImportSeams seams = {});
    ~ImportPage() override;

    void show() override;
    void leave() override;
    void tick() override;
    FrameKeep keeps() const override;
    void themeChanged() override;

    // One drive watch: takes the last scan's cards and asks for the next scan.
    void watchDrives();
    void addImportFolder();
    void selectSource(const std::string& key);
    void forgetFolder();
    void readAgain();
    void stopReading();
    void stopImport();
    void setImportFilter(ImportChipKind kind, const std::string& value);
    void setSort(int sort);
    void setGrid(bool grid);
    void tapObject(const std::string& key, bool shift);
    void importSelected();
    void importAllNew();
    // Opens the import dialog for these keys (empty: every new object); false when it did not open.
    bool askImport(std::vector<std::string> keys);

    const std::vector<ImportSourceEntry>& sources() const { return m_sources; }
    const std::string& sourceKey() const { return m_shown.key; }
    bool reading() const { return m_shown.reading; }
    const std::set<std::string>& sourcesRead() const { return m_sourcesRead; }
    const std::vector<CardVolume>& cardVolumes() const { return m_cardVolumes; }
    zq::kit::FilterBox& filter() { return m_filter; }
    const ImportList& list() const { return m_list; }
    const ImportRun& run() const { return m_runner.run(); }
    const ImportView& view() const { return m_view; }
    Dialog* dialog() const { return m_runner.dialog(); }

private:
    void repaint();
    void postRepaint();
    void askThumbnails(const std::vector<std::string>& keys);
    std::optional<ImportCamera> currentCamera() const;
    std::optional<int32_t> cameraDevice() const;
    bool isCardVolume(const std::string& key) const;

    PageContext& m_context;
    QPointer<QWidget> m_window;
    ImportSeams m_seams;
    std::unique_ptr<DriveWatch> m_watch;
    zq::ui::Timer* m_watchTimer = nullptr;

    std::vector<CardVolume> m_cardVolumes;
    // Sources read, or asked to be read, in this run of the program.
    std::set<std::string> m_sourcesRead;
    std::vector<ImportSourceEntry> m_sources;
    ImportShownSource m_shown;
    // A folder just picked, until the core has said whether it takes it.
    std::string m_pickedFolder;
    bool m_repaintPosted = false;

    zq::kit::FilterBox m_filter;
    ImportList m_list;
    ImportRunner m_runner;
    ImportView m_view;
};

} // namespace quorin
