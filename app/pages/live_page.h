// The Live page: the newest captures on the stage and in a filmstrip that is updated in place,
// the selection that follows the newest frame or holds one, the header's tethered line, the
// status line and the preview pane of the selected frame. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include "pages/page.h"
#include "rows/query_rows.h"
#include "ui/controls.h"
#include "ui/panels.h"
#include "ui/text.h"

namespace zq::ui {
class Border;
class Button;
class StackPanel;
class TextBlock;
} // namespace zq::ui

namespace quorin {

class LivePage : public Page {
public:
    explicit LivePage(PageContext& context);

    void show() override;
    void enter() override;
    bool keyDown(const KeyDecision& decision) override;
    void tick() override;
    FrameKeep keeps() const override;
    void themeChanged() override;

    // The header's status line and the stage's time line, painted every second.
    void paintLiveStatus();
    void liveDisplayStatus(const LiveFrameRow& row);
    void buildLiveStrip(const std::vector<LiveFrameRow>& rows);
    void pickLiveFrame(const std::string& id);
    void stepLiveFrame(int step);

    // How many of the newest captures the strip keeps, and how far before the newest it reaches.
    void setCapturesKept(int frames) { m_capturesKept = frames; }
    void setReachHours(int hours) { m_reachHours = hours; }

    using FrameElements = std::vector<std::pair<std::string, QPointer<zq::ui::Border>>>;
    const std::vector<LiveFrameRow>& rows() const { return m_rows; }
    // The strip's frames by photo id, oldest first.
    const FrameElements& frames() const { return m_frames; }
    const std::string& selectedId() const { return m_selectedId; }
    bool followsNewest() const { return m_followsNewest; }
    int newCaptures() const { return m_newCaptures; }
    // Frames built since the page was made (a repaint that builds none is cheap).
    int framesBuilt() const { return m_framesBuilt; }
    // Why the last paint could not read the library; empty when it could.
    const std::string& queryError() const { return m_queryError; }
    zq::ui::StackPanel* previewPanel() const { return m_previewPanel; }
    zq::ui::TextBlock* statusText() const { return m_statusText; }
    zq::ui::Button* showLatest() const { return m_showLatest; }

private:
    zq::ui::Border* buildLiveFrame(const LiveFrameRow& row);
    // The selected frame's row as last painted; none when nothing is selected.
    const LiveFrameRow* selectedRow() const;

    PageContext& m_context;
    std::vector<LiveFrameRow> m_rows;
    FrameElements m_frames;
    std::string m_selectedId, m_newestId, m_askedId, m_queryError;
    bool m_followsNewest = true;
    bool m_paneBuilt = false;
    int m_newCaptures = 0;
    int m_framesBuilt = 0;
    int m_capturesKept = 0;
    int m_reachHours = 0;
    int64_t m_lastCaptureAt = 0;
    QPointer<zq::ui::StackPanel> m_previewPanel;
    QPointer<zq::ui::TextBlock> m_statusText;
    QPointer<zq::ui::Button> m_showLatest;
};

} // namespace quorin
