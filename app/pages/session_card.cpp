// The session card (UI thread).
#include "pages/session_card.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <QLineEdit>

#include "api/request_builders.h"
#include "kit/buttons.h"
#include "kit/chooser.h"
#include "kit/sections.h"
#include "kit/tag_editor.h"
#include "pages/dialogs.h"
#include "rows/query_rows.h"
#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {
namespace {

using zq::ui::relativeTime;
using zq::ui::splitUnits;
using zq::ui::utf8ToHstring;
using zq::ui::withThousands;

constexpr int ENTER_KEY = Qt::Key_Return;
// Applied through setMaxLength, so the name box never takes more than 80 characters.
constexpr int NAME_LIMIT = 80;

// Enter on the main keyboard and on the keypad.
bool isEnter(int key)
{
    return key == ENTER_KEY || key == Qt::Key_Enter;
}

// A secondary-coloured caption that wraps only when asked.
zq::ui::TextBlock* caption(const QString& text, bool wrap)
{
    using namespace zq::ui;
    auto* block = new TextBlock(text);
    block->setStyle(themeStyle("CaptionTextBlockStyle"));
    block->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    if (wrap)
        block->setWrapping(TextWrapping::Wrap);
    return block;
}

// The form's closures hold `state` by reference, so it must outlive the built widgets. The box is
// refilled from state.formName on each build, so a repaint keeps what was typed.
void buildForm(zq::ui::StackPanel* content, SessionCardState& state, const zq::QueryRows& sessionRows,
               const std::function<void()>& repaint)
{
    using namespace zq::ui;
    // Enter and the Start button share this. It sends the name with an empty second argument,
    // closes the form and repaints when a repaint was given.
    const auto start = [&state, repaint] {
        zq::sendStartCaptureSession(state.formName, {});
        state.formOpen = false;
        if (repaint)
            repaint();
    };
    auto* name = new TextBox;
    name->setPlaceholderText(QStringLiteral("Name (optional)"));
    name->lineEdit()->setMaxLength(NAME_LIMIT);
    name->setText(utf8ToHstring(state.formName));
    // Each edit is stored at once, since the card may be rebuilt before Start.
    name->onTextChanged([&state](const QString& text) { state.formName = text.toStdString(); });
    // Returning true consumes Enter; any other key returns false and is left to the box.
    name->onKey([start](int key) {
        if (!isEnter(key))
            return false;
        start();
        return true;
    });
    content->add(name);

    auto* row = new Grid;
    row->setColumns({GridLength::star(), GridLength::automatic(), GridLength::automatic()});
    row->setColumnSpacing(8);
    // The number shown is computed from the listed sessions by nextSessionNumber.
    TextBlock* number = caption(
        QStringLiteral("It will be #") + QString::number(nextSessionNumber(sessionRows)) + QStringLiteral("."), true);
    number->setVerticalAlignment(VAlign::Center);
    row->add(number);
    Button* cancel = Button::withText(QStringLiteral("Cancel"));
    // Row 0, column 1. Cancel only closes the form; the typed name stays in state until New
    // session clears it.
    cancel->setGridPosition(0, 1);
    cancel->onClick([&state, repaint] {
        state.formOpen = false;
        if (repaint)
            repaint();
    });
    row->add(cancel);
    Button* go = Button::withText(QStringLiteral("Start"));
    go->setStyle(themeStyle("AccentButtonStyle"));
    go->setGridPosition(0, 2);
    go->onClick(start);
    row->add(go);
    content->add(row);
}

} // namespace

int64_t nextSessionNumber(const zq::QueryRows& sessionRows)
{
    int64_t highest = 0;
    // A number that is not numeric parses as 0, and starting at 0 ignores negatives. Numbers "3",
    // "7" and "x" give 8; no rows give 1.
    for (const zq::QueryRow& row : sessionRows)
        highest = std::max<int64_t>(highest, std::strtoll(SessionRow::from(row).number.c_str(), nullptr, 10));
    return highest + 1;
}

QString sessionTagsDetail(const std::string& joinedTags)
{
    const std::vector<std::string> tags = splitUnits(joinedTags);
    // Tags arrive joined and are split by splitUnits. With none the detail reads "None", otherwise
    // the tags are comma-separated.
    if (tags.empty())
        return QStringLiteral("None");
    QStringList texts;
    for (const std::string& tag : tags)
        texts << utf8ToHstring(tag);
    return texts.join(QStringLiteral(", "));
}

std::vector<SessionMenuEntry> sessionMenu(const std::string& currentId, const zq::QueryRows& sessionRows,
                                          int64_t nowMicros)
{
    using Action = SessionMenuEntry::Action;
    std::vector<SessionMenuEntry> entries;
    for (const zq::QueryRow& raw : sessionRows) {
        const SessionRow row = SessionRow::from(raw);
        // One Choose entry per session, checked only when its uuid equals a non-empty current id.
        // The label adds the start time relative to nowMicros.
        entries.push_back({Action::Choose,
                           sessionLabel(row) + QStringLiteral(" · ") + relativeTime(row.startedAt, nowMicros),
                           !currentId.empty() && row.uuid == currentId, row.uuid});
    }
    // "No session" is offered only while one is current.
    if (!currentId.empty())
        entries.push_back({Action::NoSession, QStringLiteral("No session"), false, {}});
    // A separator appears only when some entry sits above it. With no sessions and none current,
    // the menu is just "New session…", which always comes last.
    if (!entries.empty())
        entries.push_back({Action::Separator, {}, false, {}});
    entries.push_back({Action::NewSession, QStringLiteral("New session…"), false, {}});
    return entries;
}

zq::ui::TextBlock* SessionCard(zq::ui::Panel* panel, SessionCardState& state, const zq::QueryRows& currentRows,
                               const zq::QueryRows& sessionRows, const zq::QueryRows& addableRows, bool focusTags,
                               std::function<void()> repaint, std::function<void()> beforeAdd)
{
    using namespace zq::ui;
    // Only the first current row counts; an empty result means no session.
    const std::string currentId = currentRows.empty() ? std::string() : SessionRow::from(currentRows.front()).uuid;

    // While the form is open it replaces the whole card, and nothing is returned.
    if (state.formOpen) {
        StackPanel* content = zq::kit::titledCard(panel, QStringLiteral("New session"));
        content->setSpacing(8);
        buildForm(content, state, sessionRows, repaint);
        return nullptr;
    }

    StackPanel* content = zq::kit::titledCard(panel, QStringLiteral("Session"));
    content->setSpacing(6);
    std::vector<zq::kit::MenuEntry> entries;
    // The clock is read once per build, so the relative times stay as built until the next
    // repaint.
    for (const SessionMenuEntry& entry : sessionMenu(currentId, sessionRows, zq::ui::clock().systemMicros())) {
        using Kind = zq::kit::MenuEntry::Kind;
        switch (entry.action) {
        case SessionMenuEntry::Action::Choose:
            entries.push_back(
                {Kind::Toggle, entry.text, entry.checked, [id = entry.sessionId] { zq::sendSetCurrentSession(id); }});
            break;
        case SessionMenuEntry::Action::NoSession:
            entries.push_back({Kind::Item, entry.text, false, [] { zq::sendSetCurrentSession(""); }});
            break;
        case SessionMenuEntry::Action::Separator:
            entries.push_back({Kind::Separator, {}, false, {}});
            break;
        case SessionMenuEntry::Action::NewSession:
            // Clearing formName here makes each new form start empty, unlike Cancel.
            entries.push_back({Kind::Item, entry.text, false, [&state, repaint] {
                                   state.formOpen = true;
                                   state.formName.clear();
                                   if (repaint)
                                       repaint();
                               }});
            break;
        }
    }

    // No current session: the picker gets a generic label, and the card returns null.
    if (currentRows.empty()) {
        content->add(zq::kit::secondaryText(QStringLiteral("No session. New photos are not filed under one.")));
        content->add(caption(QStringLiteral("A session groups the photos of one piece of work, whether they are "
                                            "taken here or imported."),
                             true));
        auto* label = new TextBlock(QStringLiteral("Start or choose a session"));
        auto* picker = new zq::kit::DropDownButton(label, std::move(entries));
        picker->setHorizontalAlignment(HAlign::Stretch);
        content->add(picker);
        return nullptr;
    }

    const SessionRow current = SessionRow::from(currentRows.front());
    auto* label = new TextBlock(sessionLabel(current));
    // A long name is cut with an ellipsis; the tooltip shows it whole.
    label->setTrimming(TextTrimming::CharacterEllipsis);
    auto* picker = new zq::kit::DropDownButton(label, std::move(entries));
    picker->setHorizontalAlignment(HAlign::Stretch);
    picker->setToolTipText(sessionLabel(current));
    content->add(picker);
    TextBlock* started = caption(sessionStartedLine(current), false);
    content->add(started);

    const std::vector<std::string> tags = splitUnits(current.tags);
    content->add(zq::kit::disclosureRow(QStringLiteral("Tags"), state.tagsOpen, sessionTagsDetail(current.tags),
                                        [&state, repaint] {
                                            state.tagsOpen = !state.tagsOpen;
                                            if (repaint)
                                                repaint();
                                        }));
    // The tag editor is built only while the Tags row is open.
    if (state.tagsOpen) {
        // The uuid is copied because `current` is local to this build.
        const std::string id = current.uuid;
        content->add(zq::kit::photoTags(
            tags, addableRows, focusTags, false,
            [id, beforeAdd](const std::string& tag) {
                // beforeAdd, when given, runs before each add request is sent.
                if (beforeAdd)
                    beforeAdd();
                zq::sendAddSessionTag(id, tag);
            },
            [id](const std::string& tag) { zq::sendRemoveSessionTag(id, tag); }));
        content->add(caption(
            QStringLiteral("They go on every photo added to this session from now on, taken or imported."), true));
    }
    // Returned only on this path, where a current session is shown; the other paths return null.
    return started;
}

} // namespace quorin
