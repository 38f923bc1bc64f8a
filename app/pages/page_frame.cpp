// The page frame's widgets and what every paint resets. UI thread only.
#include "pages/page_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace quorin {
namespace {

// The side pane's width when open; togglePane sets the fixed width to 0 when the pane is closed.
constexpr int PANE_WIDTH = 264;

} // namespace

FrameKeep frameKeep(int mode, bool built)
{
    FrameKeep keep;
    // Slots beyond the six modes (settings, photo) take the default branch. Example: an unbuilt
    // Camera keeps its band, header actions and action bar but clears its pane; a built Live keeps
    // only its pane, so its body and band are cleared on every paint.
    switch (mode) {
    case MODE_LIVE:
        keep.pane = built;
        break;
    case MODE_CAMERA:
        keep.pane = built;
        keep.band = true;
        keep.headerActions = keep.actionBar = true;
        break;
    case MODE_IMPORT:
        keep.pane = keep.body = keep.band = built;
        keep.headerActions = keep.actionBar = true;
        break;
    default:
        keep.pane = keep.body = keep.band = built;
        break;
    }
    return keep;
}

PageFrame::PageFrame(QWidget* parent) : QWidget(parent)
{
    using namespace zq::ui;
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    m_paneButton = new QPushButton("☰", this);
    m_paneButton->setFocusPolicy(Qt::NoFocus);
    // Callbacks are set later through the on… setters, so each click checks that one is set before
    // calling it.
    connect(m_paneButton, &QPushButton::clicked, this, [this] {
        if (m_paneButtonPressed)
            m_paneButtonPressed();
    });
    bar->addWidget(m_paneButton);
    // Button i stands for mode i: highlightMode checks the button whose index equals the slot, and
    // a click reports i.
    for (int i = 0; i < MODE_COUNT; ++i) {
        m_modeButtons[i] = new QPushButton(MODE_NAMES[i], this);
        m_modeButtons[i]->setCheckable(true);
        m_modeButtons[i]->setFocusPolicy(Qt::NoFocus);
        connect(m_modeButtons[i], &QPushButton::clicked, this, [this, i] {
            if (m_modeChosen)
                m_modeChosen(i);
        });
        bar->addWidget(m_modeButtons[i]);
    }
    bar->addStretch(1);
    m_settingsButton = new QPushButton("Settings", this);
    m_settingsButton->setFocusPolicy(Qt::NoFocus);
    connect(m_settingsButton, &QPushButton::clicked, this, [this] {
        if (m_settingsChosen)
            m_settingsChosen();
    });
    bar->addWidget(m_settingsButton);
    // The badge sits in the button's own corner, wherever the bar puts the button.
    auto* corner = new QHBoxLayout(m_settingsButton);
    // The margins keep the badge 3 pixels in from the button's top and right edges.
    corner->setContentsMargins(0, 3, 3, 0);
    corner->addStretch(1);
    m_updateBadge = new QLabel(m_settingsButton);
    m_updateBadge->setObjectName(QStringLiteral("UpdateBadge"));
    m_updateBadge->setFixedSize(8, 8);
    // Clicks pass through the badge to the button beneath it.
    m_updateBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    corner->addWidget(m_updateBadge, 0, Qt::AlignTop);
    // The badge starts hidden, with the plain tooltip.
    setUpdateBadge(false);
    root->addLayout(bar);

    // The header: the page's title, the status dot and text, and the page's own controls. It is
    // as high as a button from the start, so a button appearing in it moves nothing below.
    m_header = new QWidget(this);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    {
        // A throwaway accent button is measured and then deleted; only its height is kept, as the
        // header's minimum.
        Button* probe = Button::withText("Show latest");
        probe->setStyle(themeStyle("AccentButtonStyle"));
        m_header->setMinimumHeight(probe->sizeHint().height());
        delete probe;
    }
    m_headerTitle = new QLabel(this);
    m_headerTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = m_headerTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    m_headerTitle->setFont(titleFont);
    header->addWidget(m_headerTitle);
    m_statusDot = new Border(this);
    m_statusDot->setWidth(10);
    m_statusDot->setHeight(10);
    m_statusDot->setCornerRadius(CornerRadius(5));
    // The dot stays collapsed until a page shows it; reset collapses it again on each paint.
    m_statusDot->setCollapsed(true);
    header->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    m_statusText = new TextBlock(QString(), this);
    m_statusText->setTrimming(TextTrimming::CharacterEllipsis);
    // Stretch 1 gives the status text the spare width, and a long text ends in an ellipsis instead
    // of pushing the actions out.
    header->addWidget(m_statusText, 1, Qt::AlignVCenter);
    m_headerActions = new StackPanel(Orientation::Horizontal, this);
    m_headerActions->setSpacing(8);
    header->addWidget(m_headerActions, 0, Qt::AlignVCenter);
    root->addWidget(m_header);

    m_noticeBar = new Border(this);
    m_noticeBar->setPadding(Thickness(10, 6, 10, 6));
    m_noticeBar->setCornerRadius(CornerRadius(4));
    auto* notice = new Grid;
    notice->setColumns({GridLength::star(), GridLength::automatic()});
    notice->setColumnSpacing(8);
    m_noticeText = new TextBlock;
    m_noticeText->setWrapping(TextWrapping::Wrap);
    m_noticeText->setVerticalAlignment(VAlign::Center);
    m_noticeText->setGridPosition(0, 0);
    notice->add(m_noticeText);
    m_noticeClose = Button::withText(QStringLiteral("✕"));
    m_noticeClose->setToolTipText(QStringLiteral("Close this notice"));
    m_noticeClose->setVerticalAlignment(VAlign::Top);
    m_noticeClose->setGridPosition(0, 1);
    // Closing clears both lines the bar can show, the notice of the page last reset and the
    // window's, and only then tells the window.
    m_noticeClose->onClick([this] {
        setNotice(QString());
        setNotice(NOTICE_WINDOW, QString());
        if (m_noticeClosed)
            m_noticeClosed();
    });
    notice->add(m_noticeClose);
    m_noticeBar->setChild(notice);
    m_noticeBar->setCollapsed(true);
    root->addWidget(m_noticeBar);

    auto* body = new QHBoxLayout();
    auto* centre = new QVBoxLayout();
    // Collapsed here and again on each reset, so the band host shows only when a paint uncollapses
    // it.
    m_bandHost = new StackPanel(Orientation::Vertical, this);
    m_bandHost->setCollapsed(true);
    centre->addWidget(m_bandHost);
    m_pageScroller = new ScrollViewer(this);
    // One body panel per slot is added to this host below; highlightMode leaves only the shown
    // slot's panel uncollapsed.
    auto* bodyHost = new StackPanel(Orientation::Vertical);
    m_pageScroller->setContent(bodyHost);
    centre->addWidget(m_pageScroller, 1);

    m_stagePanel = new QWidget(this);
    centre->addWidget(m_stagePanel, 1);

    m_messagePanel = new QWidget(this);
    auto* page = new QVBoxLayout(m_messagePanel);
    m_pageGlyph = new QLabel(m_messagePanel);
    m_messageHeadingLabel = new QLabel(m_messagePanel);
    m_pageText = new QLabel(m_messagePanel);
    // Text from anywhere is shown as plain text, never as markup.
    for (QLabel* label : {m_pageGlyph, m_messageHeadingLabel, m_pageText})
        label->setTextFormat(Qt::PlainText);
    // The texts wrap inside a centred column: a label placed with an alignment keeps its one-line
    // width and height, and a longer text was cut off.
    for (QLabel* label : {m_messageHeadingLabel, m_pageText}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setMaximumWidth(560);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    // Stretches of 1 on either side of a label weighted 100 give it nearly the whole row, up to
    // its 560 maximum, with the rest split evenly so it stays centred.
    const auto centred = [](QWidget* label) {
        auto* row = new QHBoxLayout();
        row->addStretch(1);
        row->addWidget(label, 100);
        row->addStretch(1);
        return row;
    };
    page->addStretch(1);
    page->addWidget(m_pageGlyph, 0, Qt::AlignHCenter);
    page->addLayout(centred(m_messageHeadingLabel));
    page->addLayout(centred(m_pageText));
    page->addStretch(1);
    centre->addWidget(m_messagePanel, 1);

    m_actionBar = new StackPanel(Orientation::Horizontal, this);
    m_actionBar->setSpacing(8);
    centre->addWidget(m_actionBar);
    body->addLayout(centre, 1);

    m_paneArea = new QWidget(this);
    m_paneArea->setFixedWidth(PANE_WIDTH);
    auto* paneLayout = new QVBoxLayout(m_paneArea);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    auto* paneScroller = new ScrollViewer(m_paneArea);
    auto* paneHost = new StackPanel(Orientation::Vertical);
    paneHost->setSpacing(12);
    paneScroller->setContent(paneHost);
    paneLayout->addWidget(paneScroller);
    body->addWidget(m_paneArea);
    root->addLayout(body, 1);

    // In each of the three lists the index equals the slot, which body, band and pane look up with
    // at(); all PAGE_SLOTS sets exist before any paint.
    for (int slot = 0; slot < PAGE_SLOTS; ++slot) {
        auto* bodyPanel = new StackPanel(Orientation::Vertical);
        bodyPanel->setSpacing(12);
        bodyHost->add(bodyPanel);
        m_body.push_back(bodyPanel);
        auto* bandPanel = new StackPanel(Orientation::Vertical);
        bandPanel->setSpacing(8);
        m_bandHost->add(bandPanel);
        m_band.push_back(bandPanel);
        auto* panePanel = new StackPanel(Orientation::Vertical);
        panePanel->setSpacing(12);
        paneHost->add(panePanel);
        m_pane.push_back(panePanel);
    }
    // No paint is running yet, so the message panel is applied at once and the other two areas
    // start hidden.
    showPanel(PanelKind::Message);
}

void PageFrame::onModeChosen(std::function<void(int)> chosen)
{
    m_modeChosen = std::move(chosen);
}

void PageFrame::setUpdateBadge(bool shown)
{
    m_updateBadge->setVisible(shown);
    m_settingsButton->setToolTip(shown ? QStringLiteral("Settings \u2013 an update is available")
                                       : QStringLiteral("Settings"));
}

bool PageFrame::updateBadgeShown() const
{
    return !m_updateBadge->isHidden();
}

void PageFrame::onSettingsChosen(std::function<void()> chosen)
{
    m_settingsChosen = std::move(chosen);
}

void PageFrame::onPaneButton(std::function<void()> pressed)
{
    m_paneButtonPressed = std::move(pressed);
}

void PageFrame::highlightMode(int slot)
{
    // For the settings or photo slot, whose numbers are at or above MODE_COUNT, no mode button
    // ends up checked.
    m_shownSlot = slot;
    for (int i = 0; i < MODE_COUNT; ++i)
        m_modeButtons[i]->setChecked(i == slot);
    for (size_t i = 0; i < m_body.size(); ++i) {
        const bool shown = static_cast<int>(i) == slot;
        m_body[i]->setCollapsed(!shown);
        m_band[i]->setCollapsed(!shown);
        m_pane[i]->setCollapsed(!shown);
    }
}

void PageFrame::togglePane(bool open)
{
    // The button stays visible either way; closing both hides the area and drops its width to 0.
    m_paneButton->setVisible(true);
    m_paneArea->setVisible(open);
    m_paneArea->setFixedWidth(open ? PANE_WIDTH : 0);
}

void PageFrame::showPanel(PanelKind panel)
{
    m_shownPanel = panel;
    // During a paint only the choice is recorded; the outermost endPaint applies the last one.
    if (!m_painting)
        applyPanel();
}

bool PageFrame::beginPaint()
{
    // Example: a click during a paint calls beginPaint again and gets false, so its endPaint
    // leaves the flag set for the outer paint.
    const bool outermost = !m_painting;
    m_painting = true;
    return outermost;
}

void PageFrame::endPaint(bool outermost)
{
    if (!outermost)
        return;
    m_painting = false;
    // The flag is cleared before applying, so showPanel calls after this go straight to the
    // widgets.
    applyPanel();
}

void PageFrame::applyPanel()
{
    const auto show = [](QWidget* widget, bool shown) {
        // Visibility is compared relative to the parent, so a hidden window causes no needless
        // setVisible calls, and an area already in the wanted state is left untouched.
        if (widget->isVisibleTo(widget->parentWidget()) != shown)
            widget->setVisible(shown);
    };
    show(m_pageScroller, m_shownPanel == PanelKind::Page);
    show(m_stagePanel, m_shownPanel == PanelKind::Stage);
    show(m_messagePanel, m_shownPanel == PanelKind::Message);
}

void PageFrame::setPage(const QString& glyph, const QString& heading, const QString& text)
{
    m_messageHeading = heading;
    m_pageGlyph->setText(glyph);
    m_messageHeadingLabel->setText(heading);
    m_pageText->setText(text);
    // Setting the message also switches the page area to the message panel, deferred if a paint is
    // running.
    showPanel(PanelKind::Message);
}

namespace {

size_t noticeIndex(int slot)
{
    // Every slot outside 0..PAGE_SLOTS-1, NOTICE_WINDOW's -1 included, maps to the last entry, the
    // window's. Example: 2 → 2, -1 → PAGE_SLOTS.
    return slot >= 0 && slot < PAGE_SLOTS ? static_cast<size_t>(slot) : static_cast<size_t>(PAGE_SLOTS);
}

} // namespace

void PageFrame::setNotice(const QString& text)
{
    // Before the first paint no page is shown: the notice is the window's.
    setNotice(m_headerSlot, text);
}

void PageFrame::setNotice(int slot, const QString& text)
{
    m_notices[noticeIndex(slot)] = text;
    // The bar is redrawn at once, but a notice for a slot other than the one shown changes nothing
    // visible until that page is reset.
    showNotice();
}

const QString& PageFrame::notice(int slot) const
{
    return m_notices[noticeIndex(slot)];
}

void PageFrame::showNotice()
{
    QStringList lines;
    // Before the first paint the header slot is -1, so both reads hit the window's entry and the
    // duplicate check shows it once; equal page and window texts also show once.
    for (int slot : {m_headerSlot, static_cast<int>(NOTICE_WINDOW)})
        if (!notice(slot).isEmpty() && !lines.contains(notice(slot)))
            lines << notice(slot);
    const QString text = lines.join('\n');
    m_noticeText->setText(text);
    // Brushes are read on each call, so themeChanged picks up the new theme's colours by calling
    // this.
    m_noticeBar->setBackground(zq::ui::themeBrush("SystemFillColorCautionBackgroundBrush"));
    m_noticeText->setForeground(zq::ui::themeBrush("TextFillColorPrimaryBrush"));
    // With no text the bar collapses.
    m_noticeBar->setCollapsed(text.isEmpty());
}

void PageFrame::themeChanged()
{
    using zq::ui::themeBrush;
    const auto css = [](const char* key) {
        // Turns a brush's colour into a style sheet rgba(); opaque red becomes "rgba(255, 0, 0,
        // 255)".
        const QColor c = themeBrush(key)->effectiveColor();
        return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    const QString accent = css("AccentFillColorDefaultBrush");
    const QString onAccent = css("TextOnAccentFillColorPrimaryBrush");
    // The chosen page in the accent colour: a faint grey on grey was not told apart at a glance.
    const QString text = css("TextFillColorPrimaryBrush");
    const QString stroke = css("ControlStrokeColorDefaultBrush");
    // %1 is the accent, %2 the text on accent, %3 the text and %4 the stroke: unchecked buttons
    // are outlined on transparent, and the checked one is filled with the accent.
    const QString sheet =
        QStringLiteral(
            "QPushButton { background-color: transparent; color: %3; border: 1px solid %4; border-radius: 4px; "
            "padding: 4px 12px; } QPushButton:checked { background-color: %1; color: %2; border-color: %1; }")
            .arg(accent, onAccent, text, stroke);
    for (QPushButton* button : m_modeButtons)
        button->setStyleSheet(sheet);
    // Named, not palette(highlight): a style sheet reads the application's palette, the computer's.
    m_updateBadge->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(accent));
    showNotice();
}

void PageFrame::setTitle(const QString& title)
{
    m_pageHeading = title;
    m_headerTitle->setText(title);
}

void PageFrame::reset(int slot, const FrameKeep& keep, const QString& title)
{
    // What a page keeps is its own: the header actions and the action bar another page left
    // are cleared whatever this page keeps.
    const bool samePage = slot == m_headerSlot;
    m_headerSlot = slot;
    // The notice is redrawn only when the page changes, picking up the new slot's notice.
    if (!samePage)
        showNotice();
    if (!keep.headerActions || !samePage)
        m_headerActions->clear();
    // Slots out of range clear no panels, since body, band and pane look them up with at(), which
    // throws.
    if (slot >= 0 && slot < PAGE_SLOTS) {
        if (!keep.pane)
            pane(slot)->clear();
        if (!keep.body)
            body(slot)->clear();
        if (!keep.band)
            band(slot)->clear();
    }
    // The header in its page state; the pages switch on what they use.
    m_bandHost->setCollapsed(true);
    // Inside a paint this only records the page scroller; the page may still choose the stage or
    // message panel before endPaint applies it.
    showPanel(PanelKind::Page);
    setTitle(title);
    m_statusDot->setCollapsed(true);
    // Every page that has a status says it on each paint; one that has none shows none.
    m_statusText->setText(QString());
    m_statusText->setToolTipText(QString());
    // The foreground is reset too, so a colour one paint gave the status text does not carry over
    // to the next.
    m_statusText->setForeground(zq::ui::themeBrush("TextFillColorPrimaryBrush"));
    if (!keep.actionBar || !samePage)
        m_actionBar->clear();
}

} // namespace quorin
