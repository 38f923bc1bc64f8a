// The frame every page is painted into: the mode bar, the header (title, status dot and text,
// the page's controls), the three page areas (the page scroller, the stage, the message panel),
// the action bar and the side pane, with one body, band and pane panel per page slot.
// UI thread only.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include <QString>
#include <QWidget>

#include "pages/page.h"

class QLabel;
class QPushButton;

namespace zq::ui {
class Border;
class Button;
class ScrollViewer;
class StackPanel;
class TextBlock;
} // namespace zq::ui

namespace quorin {

class PageFrame : public QWidget {
public:
    explicit PageFrame(QWidget* parent = nullptr);

    // The mode bar's buttons report here.
    void onModeChosen(std::function<void(int mode)> chosen);
    void onSettingsChosen(std::function<void()> chosen);
    void onPaneButton(std::function<void()> pressed);
    // The dot on the Settings button and its tooltip say whether an update is waiting.
    void setUpdateBadge(bool shown);
    bool updateBadgeShown() const;
    QPushButton* settingsButton() const { return m_settingsButton; }

    // Checks the slot's mode button and shows only that slot's body, band and pane panels.
    void highlightMode(int slot);
    void togglePane(bool open);
    // Which of the three page areas shows.
    enum class PanelKind { Page, Stage, Message };
    // While a paint runs only its last choice reaches the widgets (showing the stage again
    // would walk every filmstrip frame).
    void showPanel(PanelKind panel);
    // A paint may start another (a click during it): only the outermost applies the panel.
    // beginPaint tells whether this one is the outermost.
    bool beginPaint();
    void endPaint(bool outermost);
    bool painting() const { return m_painting; }

    void setPage(const QString& glyph, const QString& heading, const QString& text);
    // A line under the header that stays across paints until it is set empty or the photographer
    // closes it: what the window refused or could not do, where the photographer looks. A page's
    // notice shows only while that page does; one for the whole window on every page. Without a
    // slot the notice is the page's painted last.
    static constexpr int NOTICE_WINDOW = -1;
    void setNotice(const QString& text);
    void setNotice(int slot, const QString& text);
    const QString& notice(int slot) const;
    // The photographer closed the notice.
    void onNoticeClosed(std::function<void()> closed) { m_noticeClosed = std::move(closed); }
    // The mode buttons' look follows the theme: the chosen page stands out in both.
    void themeChanged();
    void setTitle(const QString& title);
    // Clears the slot's panels and the header as a paint of a page that keeps `keep` does, and
    // puts the header in its page state under `title`. The header's actions and the action bar
    // are kept only for the page that filled them; the status text is always cleared.
    void reset(int slot, const FrameKeep& keep, const QString& title);

    zq::ui::Border* statusDot() const { return m_statusDot; }
    QPushButton* modeButton(int mode) const { return m_modeButtons.at(static_cast<size_t>(mode)); }
    QWidget* header() const { return m_header; }
    zq::ui::Border* noticeBar() const { return m_noticeBar; }
    zq::ui::TextBlock* noticeText() const { return m_noticeText; }
    zq::ui::Button* noticeClose() const { return m_noticeClose; }
    QLabel* messageTextLabel() const { return m_pageText; }
    QLabel* messageHeadingLabel() const { return m_messageHeadingLabel; }
    zq::ui::TextBlock* statusText() const { return m_statusText; }
    zq::ui::StackPanel* headerActions() const { return m_headerActions; }
    zq::ui::StackPanel* actionBar() const { return m_actionBar; }
    zq::ui::StackPanel* bandHost() const { return m_bandHost; }
    zq::ui::ScrollViewer* pageScroller() const { return m_pageScroller; }
    QWidget* stagePanel() const { return m_stagePanel; }
    zq::ui::StackPanel* body(int slot) const { return m_body.at(static_cast<size_t>(slot)); }
    zq::ui::StackPanel* band(int slot) const { return m_band.at(static_cast<size_t>(slot)); }
    zq::ui::StackPanel* pane(int slot) const { return m_pane.at(static_cast<size_t>(slot)); }

    const QString& pageHeading() const { return m_pageHeading; }       // the header's title
    const QString& messageHeading() const { return m_messageHeading; } // the message panel's
    PanelKind shownPanel() const { return m_shownPanel; }
    bool stageVisible() const { return m_shownPanel == PanelKind::Stage; }
    int shownSlot() const { return m_shownSlot; }

private:
    void applyPanel();
    void showNotice();

    std::array<QPushButton*, MODE_COUNT> m_modeButtons{};
    QPushButton* m_settingsButton = nullptr;
    QLabel* m_updateBadge = nullptr;
    QPushButton* m_paneButton = nullptr;
    QLabel* m_headerTitle = nullptr;
    QWidget* m_header = nullptr;
    zq::ui::Border* m_noticeBar = nullptr;
    zq::ui::TextBlock* m_noticeText = nullptr;
    zq::ui::Button* m_noticeClose = nullptr;
    std::function<void()> m_noticeClosed;
    // Per page slot, then the window's own.
    std::array<QString, PAGE_SLOTS + 1> m_notices;
    zq::ui::Border* m_statusDot = nullptr;
    zq::ui::TextBlock* m_statusText = nullptr;
    zq::ui::StackPanel* m_headerActions = nullptr;
    zq::ui::StackPanel* m_bandHost = nullptr;
    zq::ui::ScrollViewer* m_pageScroller = nullptr;
    QWidget* m_stagePanel = nullptr;
    QWidget* m_messagePanel = nullptr;
    QLabel* m_pageGlyph = nullptr;
    QLabel* m_messageHeadingLabel = nullptr;
    QLabel* m_pageText = nullptr;
    zq::ui::StackPanel* m_actionBar = nullptr;
    QWidget* m_paneArea = nullptr;
    std::vector<zq::ui::StackPanel*> m_body, m_band, m_pane;
    std::function<void(int)> m_modeChosen;
    std::function<void()> m_settingsChosen, m_paneButtonPressed;
    QString m_pageHeading, m_messageHeading;
    PanelKind m_shownPanel = PanelKind::Message;
    int m_shownSlot = -1;
    // The slot of the last reset: the page whose header actions and action bar are shown.
    int m_headerSlot = -1;
    bool m_painting = false;
};

} // namespace quorin
