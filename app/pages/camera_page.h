// The Camera page: the cameras tethered during this run (the tethered one first), where its photos
// go, its settings or, for a camera not plugged in, its facts, the session card, the header's
// camera state with Focus, Capture and "Add photos…", the card-mode banner, and the newest photo
// of the session on the stage. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "pages/camera_rules.h"
#include "pages/page.h"
#include "pages/page_frame.h"
#include "pages/session_card.h"
#include "rows/query_rows.h"

namespace zq::ui {
class StackPanel;
class TextBlock;
} // namespace zq::ui

namespace quorin {

// What the page needs of the window beyond the page context.
struct CameraPageHooks {
    SessionCardState* sessionCard = nullptr; // shared with the other page that shows the card
    CameraRun* run = nullptr;                // kept by the window for the run
    // Paints a frame row on the stage with its viewing-copy line (the Live page's).
    std::function<void(const LiveFrameRow&)> displayOnStage;
    // Opens the Import page on this source ("camera:" + camera id) with nothing selected.
    std::function<void(const std::string& sourceKey)> seeInImport;
    // The window the file picker opens over.
    QWidget* window = nullptr;
    // When the window was made, in microseconds since 1970.
    int64_t startedAt = 0;
};

class CameraPage : public Page {
public:
    CameraPage(PageContext& context, CameraPageHooks hooks);

    void show() override;
    void tick() override;
    FrameKeep keeps() const override;
    void themeChanged() override;

    // Forces the card column to rebuild on the next paint, and posts that paint.
    void rebuildCamera();
    // Opens the photo picker; the chosen files go to the tethered camera as new captures.
    void addPhotoFiles();

    const std::string& chosenId() const { return m_choice.chosenId; }
    void choose(const std::string& cameraId);
    const std::string& selectedId() const { return m_selectedId; }
    const std::string& cardKey() const { return m_cardKey; }
    // Card column rebuilds since the page was made (a repaint that changes nothing builds none).
    int cardsBuilt() const { return m_cardsBuilt; }
    bool commandPending() const { return m_commandPending; }
    // Why the last paint could not read the library; empty when it could.
    const std::string& queryError() const { return m_queryError; }
    zq::ui::TextBlock* secondStatus() const { return m_secondStatus; }
    zq::ui::TextBlock* stageCaption() const { return m_stageCaption; }
    // The session card's "Started … ago" line, kept current by the clock's tick.
    zq::ui::TextBlock* sessionStarted() const { return m_sessionStarted; }

private:
    void paintHeaderActions(int32_t device, bool live);
    void paintSessionStarted();
    void paintBanner(bool cardMode, const std::optional<std::string>& target, int32_t device);
    void buildCards(const std::vector<CameraListRow>& listed, const std::string& tetheredId,
                    const std::optional<size_t>& chosen, uint64_t newPhotos, const zq::QueryRows& current,
                    const zq::QueryRows& sessions, const zq::QueryRows& addable,
                    const std::vector<zq::kit::CameraPropertyView>& properties, int32_t device, bool live,
                    bool focusTags);

    PageContext& m_context;
    CameraPageHooks m_hooks;
    SessionCardState m_ownCard; // when the window shares none
    CameraRun m_ownRun;
    CameraChoice m_choice;
    std::string m_cardKey, m_barKey, m_bannerKey;
    bool m_built = false;
    bool m_forceRebuild = false;
    bool m_commandPending = false;
    // The last Capture sent, so that one the camera refused is said rather than read as "Ready".
    uint64_t m_captureRequest = 0;
    int m_cardsBuilt = 0;
    std::string m_selectedId;
    std::string m_queryError;
    PageFrame::PanelKind m_lastPanel = PageFrame::PanelKind::Message;
    QPointer<zq::ui::StackPanel> m_bar, m_statusArea;
    QPointer<zq::ui::TextBlock> m_secondStatus, m_stageCaption, m_sessionStarted;
    std::optional<SessionRow> m_currentSession;
};

} // namespace quorin
