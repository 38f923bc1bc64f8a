// The settings page: its ten cards, the filter and the photo folder choice (UI thread).
#include "pages/settings_page.h"

#include <memory>
#include <span>
#include <string_view>

#include <QGraphicsOpacityEffect>
#include <QPointer>

#include "api/request_builders.h"
#include "base/platform.h"
#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "kit/chooser.h"
#include "kit/folder_picker.h"
#include "kit/number_box.h"
#include "kit/sections.h"
#include "kit/shell_open.h"
#include "pages/display_asks.h"
#include "pages/page_frame.h"
#include "rows/query_rows.h"
#include "shell/core_host.h"
#include "shell/shell_paths.h"
#include "shell/version.h"
#include "shell/window_settings.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/image.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {
namespace {

using namespace zq::ui;

// Used when the history query returns no row.
constexpr int DEFAULT_HISTORY_DAYS = 7;
// Opacity given to the jump buttons of sections the filter hides.
constexpr double DIMMED_OPACITY = 0.45;
constexpr int ICON_SIZE = 112;

// In the order of the radio labels: follow the computer, light, dark.
constexpr int THEME_VALUES[3] = {0, 1, 2};
// Sessions are listed 2, 0, 1: the prompt first.
constexpr int SESSION_VALUES[3] = {2, 0, 1};
// In label order, so 0 stands for "Forever". A stored day count that is not in this list leaves
// every button unchecked.
constexpr int HISTORY_DAYS[4] = {1, 7, 30, 0};

TextBlock* captionText(const QString& text)
{
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle("CaptionTextBlockStyle"));
    block->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    block->setWrapping(TextWrapping::Wrap);
    return block;
}

// Radio buttons standing for values: the one whose value equals `current` is checked (none when
// no value does), and a click hands its value on.
RadioGroup* valueChoice(const QString& name, const QStringList& items, std::span<const int> values, int64_t current,
                        std::function<void(int)> chosen)
{
    // If a value repeats, the last match is checked. For example, SESSION_VALUES {2, 0, 1} with
    // current 0 checks index 1, "Continue the last session".
    auto* choice = new RadioGroup(items);
    choice->setObjectName(name);
    for (size_t i = 0; i < values.size(); ++i)
        if (current == values[i])
            choice->setSelectedIndex(static_cast<int>(i));
    // The span is captured by value, so the array it views must outlive the group; every caller
    // here passes a namespace-scope constexpr array.
    choice->onSelect([values, chosen = std::move(chosen)](int index) {
        // Ignores index -1 (nothing selected) and any index past the values.
        if (index >= 0 && static_cast<size_t>(index) < values.size())
            chosen(values[static_cast<size_t>(index)]);
    });
    return choice;
}

// An explanation over a row of the control and its unit.
void settingsSection(StackPanel* stack, const QString& explanation, Element* control, const QString& unit)
{
    auto* block = new StackPanel;
    block->setSpacing(6);
    block->add(captionText(explanation));
    // The paragraph gets no leading label; the explanation sits above it instead.
    block->add(zq::kit::paragraph(QString(), control, unit));
    stack->add(block);
}

// Qt widgets below the window have no opacity of their own: an effect paints the button faded.
void setOpacity(QWidget* widget, double opacity)
{
    // An existing effect is reused, so repeated filtering never stacks a new effect on the button;
    // a new effect is parented to the widget.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

} // namespace

// Every listed refusal maps to its own text; any other value falls back to the "missing" text.
const char* photoFolderText(PhotoFolderRefusal refusal)
{
    switch (refusal) {
    case PhotoFolderRefusal::Missing:
        return PHOTO_FOLDER_MISSING;
    case PhotoFolderRefusal::NotAFolder:
        return PHOTO_FOLDER_NOT_A_FOLDER;
    case PhotoFolderRefusal::NotWritable:
        return PHOTO_FOLDER_NOT_WRITABLE;
    case PhotoFolderRefusal::InLibrary:
        return PHOTO_FOLDER_IN_LIBRARY;
    case PhotoFolderRefusal::NotStored:
        return PHOTO_FOLDER_NOT_STORED;
    case PhotoFolderRefusal::NotStarted:
        return PHOTO_FOLDER_NOT_STARTED;
    }
    return PHOTO_FOLDER_MISSING;
}

// Only rows going "down" in the downloading, queued or waiting state count. For example,
// down/downloading with 5 photos, down/failed with 3 and up/queued with 2 give 5.
int64_t photosStillDownloading(const zq::QueryRows& rows)
{
    // A stopped or failed transfer does not finish by waiting, so it holds nothing back.
    int64_t photos = 0;
    for (const zq::QueryRow& raw : rows) {
        const TransferStateRow row = TransferStateRow::from(raw);
        if (row.direction == "down" && (row.state == "downloading" || row.state == "queued" || row.state == "waiting"))
            photos += row.photos;
    }
    return photos;
}

// Lowercases every character, then trims only spaces and tabs from the two ends. For example, "
// Live\t" gives "live", while a space inside the text stays.
QString settingsQuery(const QString& filter)
{
    QString query = filter;
    for (QChar& c : query)
        c = c.toLower();
    qsizetype begin = 0, end = query.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(query[begin]))
        ++begin;
    while (end > begin && blank(query[end - 1]))
        --end;
    return query.mid(begin, end - begin);
}

// An empty query gives "10 settings"; otherwise the count reads, for example, "3 of 10 settings".
QString settingsCountText(int matched, int total, bool queryEmpty)
{
    if (queryEmpty)
        return QString::number(total) + QStringLiteral(" settings");
    return QString::number(matched) + QStringLiteral(" of ") + QString::number(total) + QStringLiteral(" settings");
}

// Quotes the filter as typed, not the lowercased query.
QString settingsNoMatchText(const QString& filter)
{
    return QStringLiteral("No setting matches \u201C") + filter +
           QStringLiteral("\u201D. Clear the filter to see them all.");
}

SettingsPage::SettingsPage(PageContext& context, SettingsHooks hooks) : m_context(context), m_hooks(std::move(hooks)) {}

// Builds the whole page again on every call. `m_shown` tells a rebuild from a first showing, so
// that only a rebuild restores the scroll offset.
void SettingsPage::show()
{
    m_context.uiThread.check("settings page");
    PageFrame& frame = m_context.frame;
    ScrollViewer* scroller = frame.pageScroller();
    // A rebuild (theme, photo folder) keeps the place the photographer had scrolled to.
    const bool rebuild = m_shown;
    // Read before the page is rebuilt; a first showing starts at the top.
    const double offset = rebuild ? scroller->verticalOffset() : 0.0;
    m_shown = true;

    frame.reset(SLOT_SETTINGS, {}, QStringLiteral("Settings"));
    frame.statusText()->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    // The frame has no title-bar back button: the page's header carries its own.
    m_back = Button::withText(QStringLiteral("Back"));
    m_back->setToolTipText(QStringLiteral("Leave the settings"));
    m_back->onClick([this] {
        if (m_hooks.close)
            m_hooks.close();
    });
    frame.headerActions()->add(m_back);
    // Emptied before the cards are added, so the list holds exactly the new cards.
    m_sections.clear();

    // The order of these calls sets both the card order and the jump list order. filterSettings
    // indexes the jumps by section index, so the two must stay aligned.
    addSection(QStringLiteral("Photo folder"), photoFolderGroup());
    addSection(QStringLiteral("Appearance"), appearanceGroup());
    addSection(QStringLiteral("Sessions"), sessionsGroup());
    addSection(QStringLiteral("Cameras"),
               flagGroup(QStringLiteral("Cameras"),
                         QStringLiteral("A cable can come loose mid-shoot, and photos taken while a camera is "
                                        "disconnected do not arrive."),
                         QStringLiteral("Warn when a camera is disconnected"), setting::WARN_CAMERA_UNPLUGGED,
                         m_context.values.warnCameraUnplugged()));
    addSection(
        QStringLiteral("Import"),
        flagGroup(QStringLiteral("Import"),
                  QStringLiteral("Photos brought in from a camera\u2019s card, a card reader or a folder. A card "
                                 "is listed when it is connected, so that Quorin can say what on it is new."),
                  QStringLiteral("Read a camera\u2019s card, and a card in a card reader, as soon as it is "
                                 "connected"),
                  setting::IMPORT_SCAN_ON_ATTACH, m_context.values.importScanOnAttach()));
    addSection(QStringLiteral("Opening a photo"),
               flagGroup(QStringLiteral("Opening a photo"),
                         QStringLiteral("A photo whose viewing copy is not on this computer opens as its thumbnail, "
                                        "with a button to get the larger picture."),
                         QStringLiteral("Download the viewing copy automatically"), setting::PHOTO_ALWAYS_DISPLAY,
                         m_context.values.photoAlwaysDisplay()));
    addSection(QStringLiteral("Transfers"), transfersGroup());
    addSection(QStringLiteral("Live feed"), liveFeedGroup());
    addSection(QStringLiteral("Updates"), updatesGroup());
    addSection(QStringLiteral("About"), aboutGroup());

    // Added after all the cards and shown only when nothing matches.
    m_noMatch = zq::kit::secondaryText(QString());
    m_noMatch->setMargin(Thickness(0, 24, 0, 0));
    m_noMatch->setCollapsed(true);
    frame.body(SLOT_SETTINGS)->add(m_noMatch);

    // buildPane reads `m_sections`, so it runs after the cards are added; filterSettings touches
    // the cards, the jumps and the no-match text, so it runs last.
    buildPane();
    filterSettings();
    // A kept filter exists only across a rebuild, since leave clears it.
    if (!m_filter.isEmpty()) {
        // Highlights land on laid-out text: run once more after the new cards' first layout.
        std::weak_ptr<bool> alive = m_alive;
        m_context.dispatcher.post(
            [this, alive] {
                if (!alive.expired() && m_shown && m_context.settingsShown())
                    filterSettings();
            },
            DispatchPriority::Low);
    }
    // The layout is updated first, so the old offset is applied to the new content's height.
    if (rebuild) {
        scroller->updateLayout();
        scroller->scrollToVerticalOffset(offset);
    }
}

// Clears the filter, the folder message, the sections and the jumps, so the next showing starts
// fresh.
void SettingsPage::leave()
{
    m_context.uiThread.check("settings page");
    m_shown = false;
    m_filter.clear();
    m_folderMessage.clear();
    m_sections.clear();
    m_jumps.clear();
    m_filterBox = nullptr;
    m_noMatch = nullptr;
    // Pages that keep their header actions would otherwise show it; it may be handling its click.
    if (m_back) {
        zq::ui::StackPanel* actions = m_context.frame.headerActions();
        for (int i = 0; i < actions->count(); ++i)
            if (actions->at(i) == m_back)
                actions->takeAt(i);
        m_back->deleteLater();
    }
    m_back = nullptr;
}

// Each card's title is recorded with it; the filter matches on the title and the jump list shows
// it.
void SettingsPage::addSection(const QString& title, Element* content)
{
    Border* wrapped = zq::kit::card(content);
    m_sections.push_back({title, wrapped});
    m_context.frame.body(SLOT_SETTINGS)->add(wrapped);
}

// An empty folder shows "not set", gets no tooltip and disables Open.
Element* SettingsPage::photoFolderGroup()
{
    StackPanel* stack = zq::kit::captionValue(
        QStringLiteral("Photo folder"), QStringLiteral("Where new photos are saved. Changing it leaves the photos "
                                                       "already saved where they are, and they still open."));
    const std::string folder = zq::pathToUtf8(m_context.core.photoFolder()).str();
    auto* row = new Grid;
    row->setColumnSpacing(8);
    row->setColumns({GridLength::star(), GridLength::automatic(), GridLength::automatic()});

    auto* pathBox = new Border;
    pathBox->setPadding(Thickness(10, 6, 10, 7));
    pathBox->setCornerRadius(CornerRadius(4));
    pathBox->setBackground(themeBrush("ControlFillColorDefaultBrush"));
    pathBox->setBorderBrush(themeBrush("ControlStrokeColorDefaultBrush"));
    pathBox->setBorderThickness(Thickness(1));
    auto* path = new TextBlock(folder.empty() ? QStringLiteral("not set") : zq::ui::utf8ToHstring(folder));
    path->setStyle(themeStyle("CaptionTextBlockStyle"));
    path->setFontFamily(QStringLiteral("monospace"));
    path->setTrimming(TextTrimming::CharacterEllipsis);
    path->setVerticalAlignment(VAlign::Center);
    pathBox->setChild(path);
    if (!folder.empty())
        pathBox->setToolTipText(zq::ui::utf8ToHstring(folder));
    pathBox->setGridPosition(0, 0);
    row->add(pathBox);

    Button* change = Button::withText(QStringLiteral("Change\u2026"));
    change->setGridPosition(0, 1);
    change->onClick([this] { choosePhotoFolder(); });
    row->add(change);

    Button* open = Button::withText(QStringLiteral("Open"));
    open->setGridPosition(0, 2);
    open->setEnabled(!folder.empty());
    open->setToolTipText(QStringLiteral("Show it in the file manager"));
    // The frame is held as a QPointer because the failure callback can run after the page has
    // changed; the notice is set only while the frame exists.
    open->onClick([frame = QPointer<PageFrame>(&m_context.frame), folder] {
        zq::kit::shellOpen(folder, [frame, folder] {
            if (frame)
                frame->setNotice(SLOT_SETTINGS, QStringLiteral("No file manager could be asked to open it. The photo "
                                                               "folder is at ") +
                                                    zq::ui::utf8ToHstring(folder));
        });
    });
    row->add(open);
    stack->add(row);

    // Set by photoFolderChosen and shown in the critical colour on the next build.
    if (!m_folderMessage.isEmpty()) {
        auto* message = new TextBlock(m_folderMessage);
        message->setStyle(themeStyle("CaptionTextBlockStyle"));
        message->setForeground(themeBrush("SystemFillColorCriticalBrush"));
        message->setWrapping(TextWrapping::Wrap);
        stack->add(message);
    }
    return stack;
}

// The current theme comes from the hook, or 0 (follow the computer) when there is none.
Element* SettingsPage::appearanceGroup()
{
    StackPanel* stack = zq::kit::captionValue(QStringLiteral("Appearance"),
                                              QStringLiteral("Light, dark, or whatever this computer is set to."));
    RadioGroup* choice =
        valueChoice(QStringLiteral("Theme"),
                    {QStringLiteral("Follow this computer"), QStringLiteral("Light"), QStringLiteral("Dark")},
                    THEME_VALUES, m_hooks.theme ? m_hooks.theme() : 0, [this](int value) {
                        // The setting is written first, then the theme applied, then the page
                        // rebuilt.
                        m_context.values.writeNumber(setting::THEME, static_cast<uint32_t>(value));
                        if (m_hooks.applyTheme)
                            m_hooks.applyTheme(value);
                        // The group handling this click is among the elements the rebuild drops: panels delete
                        // their children later, after the handler has returned.
                        if (m_hooks.rebuild)
                            m_hooks.rebuild();
                    });
    stack->add(choice);
    return stack;
}

// SessionRules::apply reads this setting: 1 clears the session when a run starts, and 2 prompts
// when a camera is tethered.
Element* SettingsPage::sessionsGroup()
{
    StackPanel* stack =
        zq::kit::captionValue(QStringLiteral("Sessions"),
                              QStringLiteral("Which session photos are filed under when a run of Quorin begins. A "
                                             "session is started or changed in Camera mode."));
    RadioGroup* choice =
        valueChoice(QStringLiteral("SessionAtStart"),
                    {QStringLiteral("Prompt for a new session when a camera is connected"),
                     QStringLiteral("Continue the last session"), QStringLiteral("Start with no session")},
                    SESSION_VALUES, m_context.values.sessionAtStart(), [this](int value) {
                        m_context.values.writeNumber(setting::SESSION_AT_START, static_cast<uint32_t>(value));
                    });
    stack->add(choice);
    return stack;
}

// The click handler captures the `setting` pointer, so it must point to a string with static
// lifetime, such as the setting:: constants. Only the always-display flag also calls a hook, and
// the comparison is by content.
Element* SettingsPage::flagGroup(const QString& title, const QString& explanation, const QString& label,
                                 const char* setting, bool on)
{
    StackPanel* stack = zq::kit::captionValue(title, explanation);
    auto* box = new CheckBox(label);
    box->setChecked(on);
    box->onClick([this, setting](bool checked) {
        m_context.values.writeFlag(setting, checked);
        if (std::string_view(setting) == setting::PHOTO_ALWAYS_DISPLAY && m_hooks.alwaysDisplayChanged)
            m_hooks.alwaysDisplayChanged(checked);
    });
    stack->add(box);
    return stack;
}

// The day count is read from the library and sent to the core, not written to the window settings.
Element* SettingsPage::transfersGroup()
{
    StackPanel* stack =
        zq::kit::captionValue(QStringLiteral("Transfers"),
                              QStringLiteral("How long a finished transfer stays listed. A shorter time takes older "
                                             "ones off the list; no photo or file is deleted."));
    int64_t days = DEFAULT_HISTORY_DAYS;
    const zq::QueryRows rows = m_context.queries.run(TransferHistoryDaysRow::QUERY, {});
    if (!rows.empty())
        days = TransferHistoryDaysRow::from(rows.front()).days;
    RadioGroup* choice = valueChoice(
        QStringLiteral("TransferHistory"),
        {QStringLiteral("1 day"), QStringLiteral("7 days"), QStringLiteral("30 days"), QStringLiteral("Forever")},
        HISTORY_DAYS, days, [](int value) { zq::sendSetTransferHistoryDays(value); });
    stack->add(zq::kit::paragraph(QStringLiteral("Keep for"), choice, QString()));
    return stack;
}

Element* SettingsPage::liveFeedGroup()
{
    StackPanel* stack = zq::kit::captionValue(QStringLiteral("Live feed"), QString());
    stack->setSpacing(12);
    struct NumberSetting {
        const char* name;
        NumberBounds bounds;
        int value;
        int step;
        const char* unit;
        const char* explanation;
    };
    const NumberSetting numbers[] = {
        {setting::LIVE_CAPTURES_KEPT, LIVE_CAPTURES_KEPT_BOUNDS, m_context.values.liveCapturesKept(), 10, "photos",
         "How many photos the filmstrip holds before the oldest drop off the left."},
        {setting::LIVE_REACH_HOURS, LIVE_REACH_HOURS_BOUNDS, m_context.values.liveReachHours(), 1, "hours",
         "How far back the feed looks, measured from the most recent photo and not from now, so a feed opened the "
         "morning after a session still shows it."},
        {setting::FULL_SIZE_PATIENCE, FULL_SIZE_PATIENCE_BOUNDS, m_context.values.fullSizePatience(), 10, "seconds",
         "How long Live waits for a new photo\u2019s viewing copy before showing its thumbnail instead. A longer wait "
         "helps after a burst, when the copies are still being made."},
    };
    for (const NumberSetting& number : numbers) {
        // Copies the bounds field by field into the kit's own type.
        const zq::kit::NumberBounds bounds{number.bounds.defaultValue, number.bounds.minimum, number.bounds.maximum};
        const char* name = number.name;
        NumberBox* box = zq::kit::numberBox(number.value, bounds, number.step, [this, name](int value) {
            m_context.values.writeNumber(name, static_cast<uint32_t>(value));
            if (m_hooks.numberChanged)
                m_hooks.numberChanged(name, value);
        });
        // The setting's name becomes the box's object name.
        box->setObjectName(QString::fromUtf8(name));
        settingsSection(stack, QString::fromUtf8(number.explanation), box, QString::fromUtf8(number.unit));
    }
    return stack;
}

Element* SettingsPage::updatesGroup()
{
    StackPanel* stack = zq::kit::captionValue(QStringLiteral("Updates"), QString());
    // Reset on every build, so the progress painters find nothing when the new card shows no
    // download.
    m_updateButton = nullptr;
    m_updateProgressText = nullptr;
    m_updateProgressBar = nullptr;
    if (!m_hooks.updateCard)
        return stack;
    const UpdateCard card = m_hooks.updateCard();
    // Only a running download's line and bar move between paints.
    const bool downloading = card.action == UpdateAction::Cancel;
    auto* body = new StackPanel;
    body->setObjectName(QStringLiteral("UpdateBody"));

    auto* text = new StackPanel;
    text->setSpacing(2);
    text->setVerticalAlignment(VAlign::Center);
    if (!card.title.empty()) {
        auto* title = new TextBlock(QString::fromStdString(card.title));
        title->setObjectName(QStringLiteral("UpdateTitle"));
        title->setStyle(themeStyle("BodyTextBlockStyle"));
        title->setWrapping(TextWrapping::Wrap);
        text->add(title);
    }
    if (!card.detail.empty()) {
        TextBlock* detail = captionText(QString::fromStdString(card.detail));
        detail->setObjectName(QStringLiteral("UpdateDetail"));
        if (card.warning)
            detail->setForeground(themeBrush("SystemFillColorCautionBrush"));
        // Kept only while downloading; paintDownloadProgress needs both the text and the bar.
        if (downloading)
            m_updateProgressText = detail;
        text->add(detail);
    }
    auto* row = new Grid;
    row->setColumnSpacing(16);
    row->setColumns({GridLength::star(), GridLength::automatic()});
    text->setGridPosition(0, 0);
    row->add(text);
    if (!card.button.empty()) {
        Button* button = Button::withText(QString::fromStdString(card.button));
        button->setObjectName(QStringLiteral("UpdateButton"));
        if (card.accent)
            button->setLook(ButtonLook::Accent);
        button->setEnabled(card.enabled);
        button->setVerticalAlignment(VAlign::Top);
        button->setGridPosition(0, 1);
        const UpdateAction action = card.action;
        button->onClick([this, action] {
            if (m_hooks.updateAction)
                m_hooks.updateAction(action);
        });
        row->add(button);
        m_updateButton = button;
    }
    body->add(row);

    if (card.bar) {
        auto* bar = new ProgressBar;
        bar->setObjectName(QStringLiteral("UpdateBar"));
        bar->setMargin(Thickness(0, 8, 0, 0));
        bar->setMaximum(static_cast<double>(card.barMaximum));
        bar->setValue(static_cast<double>(card.barValue));
        bar->setIndeterminate(card.barIndeterminate);
        if (downloading)
            m_updateProgressBar = bar;
        body->add(bar);
    }
    // A single notes group gets a top margin on its list; with several groups the spacing above
    // each comes from its heading.
    const bool oneGroup = card.notes.size() == 1;
    for (const auto& [heading, notes] : card.notes) {
        if (!heading.empty()) {
            auto* label = new TextBlock(QString::fromStdString(heading));
            label->setStyle(themeStyle("CaptionTextBlockStyle"));
            label->setFontWeight(QFont::DemiBold);
            label->setMargin(Thickness(0, 6, 0, 0));
            body->add(label);
        }
        auto* list = new TextBlock(QString::fromStdString(notes));
        list->setObjectName(QStringLiteral("UpdateNotes"));
        list->setStyle(themeStyle("CaptionTextBlockStyle"));
        list->setWrapping(TextWrapping::Wrap);
        list->setMargin(Thickness(0, oneGroup ? 6 : 0, 0, 0));
        body->add(list);
    }
    stack->add(body);
    return stack;
}

// Does nothing unless both the text and the bar were kept at build. The bar's maximum was set from
// the card at build, and `received` is set against it.
void SettingsPage::paintDownloadProgress(uint64_t received, uint64_t total)
{
    m_context.uiThread.check("settings page");
    if (!m_updateProgressText || !m_updateProgressBar)
        return;
    m_updateProgressText->setText(QStringLiteral("Downloading, ") + zq::ui::byteSize(static_cast<int64_t>(received)) +
                                  QStringLiteral(" of ") + zq::ui::byteSize(static_cast<int64_t>(total)));
    m_updateProgressBar->setValue(static_cast<double>(received));
}

// Stops the indeterminate animation and fills the bar to its maximum.
void SettingsPage::paintVerifying()
{
    m_context.uiThread.check("settings page");
    if (m_updateProgressText)
        m_updateProgressText->setText(QString::fromUtf8(UPDATE_VERIFYING_TEXT));
    if (m_updateProgressBar) {
        m_updateProgressBar->setIndeterminate(false);
        m_updateProgressBar->setValue(m_updateProgressBar->maximum());
    }
}

Element* SettingsPage::aboutGroup()
{
    StackPanel* stack = zq::kit::captionValue(QStringLiteral("About"), QString());
    auto* row = new StackPanel(Orientation::Horizontal);
    row->setSpacing(18);
    row->setMargin(Thickness(0, 2, 0, 0));
    auto* icon = new Image;
    icon->setWidth(ICON_SIZE);
    icon->setHeight(ICON_SIZE);
    icon->setStretch(Stretch::Uniform);
    // The icon is loaded from quorin.png in the executable's folder.
    icon->setSource(QString::fromStdString(zq::pathToUtf8(executableFolder() / "quorin.png").str()));
    row->add(icon);
    auto* text = new StackPanel;
    text->setVerticalAlignment(VAlign::Center);
    auto* name = new TextBlock(QStringLiteral("Quorin"));
    name->setStyle(themeStyle("SubtitleTextBlockStyle"));
    text->add(name);
    TextBlock* version = captionText(QStringLiteral("Version ") + QString::fromStdString(productVersion()));
    version->setWrapping(TextWrapping::NoWrap);
    version->setMargin(Thickness(0, 0, 0, 6));
    text->add(version);
    row->add(text);
    stack->add(row);
    return stack;
}

void SettingsPage::buildPane()
{
    StackPanel* pane = m_context.frame.pane(SLOT_SETTINGS);
    StackPanel* filterCard = zq::kit::titledCard(pane, QStringLiteral("Filter"));
    m_filterBox = new TextBox;
    m_filterBox->setPlaceholderText(QStringLiteral("Type to filter"));
    // The text is set before the change handler is attached, so restoring a kept filter does not
    // run filterSettings from here.
    m_filterBox->setText(m_filter);
    m_filterBox->onTextChanged([this](const QString& text) {
        m_filter = text;
        filterSettings();
    });
    // Escape empties the box here and goes no further: the window would take it as a back key.
    QPointer<TextBox> box = m_filterBox;
    // The QPointer check skips a box that has already been destroyed.
    m_filterBox->onKey([this, box](int key) {
        if (key != Qt::Key_Escape || !box)
            return false;
        box->setText(QString());
        m_filter.clear();
        filterSettings();
        return true;
    });
    filterCard->add(m_filterBox);

    StackPanel* jumpCard = zq::kit::titledCard(pane, QStringLiteral("Settings"));
    jumpCard->setSpacing(0);
    m_jumps.clear();
    // One jump per section, in the same order, so `m_jumps[i]` belongs to `m_sections[i]`.
    for (const Section& section : m_sections) {
        auto* label = new TextBlock(section.title);
        label->setStyle(themeStyle("BodyTextBlockStyle"));
        auto* jump = new Button(label);
        jump->setHorizontalAlignment(HAlign::Stretch);
        jump->setPadding(Thickness(8, 4, 8, 5));
        jump->setBackground(themeBrush("SubtleFillColorTransparentBrush"));
        jump->setBorderThickness(Thickness(0));
        QPointer<Border> card = section.card;
        // Maps the card's origin into the scroller's content coordinates and brings the card's
        // rectangle into view; a card already destroyed is skipped.
        jump->onClick([this, card] {
            ScrollViewer* scroller = m_context.frame.pageScroller();
            if (!card || !scroller->content())
                return;
            const QPoint at = card->mapTo(scroller->content(), QPoint(0, 0));
            scroller->bringIntoView(QRectF(at, card->size()));
        });
        jumpCard->add(jump);
        m_jumps.push_back(jump);
    }
}

// A section matches when the lowercased query appears in its title plus all the text inside its
// card. For example, "cable" matches the Cameras card through its explanation. An empty query
// matches every section and clears the highlights.
void SettingsPage::filterSettings()
{
    m_context.uiThread.check("settings page");
    const QString query = settingsQuery(m_filter);
    const Brush background = themeBrush("SystemFillColorCautionBackgroundBrush");
    const Brush foreground = themeBrush("TextFillColorPrimaryBrush");
    int matched = 0;
    for (size_t i = 0; i < m_sections.size(); ++i) {
        const Section& section = m_sections[i];
        if (!section.card)
            continue;
        QString text = section.title + u' ';
        zq::kit::subtreeText(section.card, text);
        for (QChar& c : text)
            c = c.toLower();
        const bool match = query.isEmpty() || text.contains(query);
        section.card->setCollapsed(!match);
        // A section that does not match gets an empty query, which clears its highlights.
        zq::kit::highlightMatches(section.card, match ? query : QString(), background, foreground);
        if (i < m_jumps.size() && m_jumps[i]) {
            m_jumps[i]->setEnabled(match);
            setOpacity(m_jumps[i], match ? 1.0 : DIMMED_OPACITY);
        }
        if (match)
            ++matched;
    }
    const int total = static_cast<int>(m_sections.size());
    // The count is shown only while the page is shown; the filter box can run this after the page
    // was left.
    if (m_shown)
        m_context.frame.statusText()->setText(settingsCountText(matched, total, query.isEmpty()));
    if (m_noMatch) {
        m_noMatch->setText(settingsNoMatchText(m_filter));
        // Shown only when no section matched.
        m_noMatch->setCollapsed(matched != 0);
    }
}

void SettingsPage::choosePhotoFolder()
{
    m_context.uiThread.check("settings page");
    std::weak_ptr<bool> alive = m_alive;
    const std::string start = zq::pathToUtf8(m_context.core.photoFolder()).str();
    // The picker answers later: a cancelled pick or a destroyed page ends it without any change.
    zq::kit::pickFolder(m_hooks.window, start, [this, alive](std::optional<std::string> folder) {
        if (alive.expired() || !folder)
            return;
        photoFolderChosen(*folder);
    });
}

void SettingsPage::photoFolderChosen(const std::string& folder)
{
    m_context.uiThread.check("settings page");
    // A refusal keeps its text for the card; success clears it.
    if (const std::optional<PhotoFolderRefusal> refusal = m_context.core.changePhotoFolder(folder))
        m_folderMessage = QString::fromUtf8(photoFolderText(*refusal));
    else
        m_folderMessage.clear();
    // Rebuilds only while the page is showing. Otherwise the message waits for the next showing,
    // since leave has already run.
    if (m_shown && m_context.settingsShown() && m_hooks.rebuild)
        m_hooks.rebuild();
}

} // namespace quorin
