// The session card: the one place where the photographer sees and changes the current capture
// session (the picker with its menu, the new-session form, the session's tags). It reads no
// database itself: the calling page passes the rows of session_current, library_sessions and
// session_tags_addable, and keys the card's rebuild. UI thread only; the state it changes
// belongs to the window and outlives every card.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "db/library_queries.h"
#include "kit/drop_down.h"

namespace zq::ui {
class Panel;
class TextBlock;
} // namespace zq::ui

namespace quorin {

// The card's own state, shared by every page that shows the card.
struct SessionCardState {
    bool formOpen = false;
    std::string formName; // UTF-8, kept across rebuilds
    bool tagsOpen = false;
};

// The number a new session will get: the highest number among the rows, plus 1.
int64_t nextSessionNumber(const zq::QueryRows& sessionRows);
// The session's tags joined with ", ", or "None".
QString sessionTagsDetail(const std::string& joinedTags);

// One entry of the picker's menu, as data.
struct SessionMenuEntry {
    enum class Action { Choose, NoSession, NewSession, Separator };
    Action action = Action::Choose;
    QString text;
    bool checked = false;
    std::string sessionId; // for Choose
    bool operator==(const SessionMenuEntry&) const = default;
};
std::vector<SessionMenuEntry> sessionMenu(const std::string& currentId, const zq::QueryRows& sessionRows,
                                          int64_t nowMicros);

// Appends the card to `panel` (emptied by the caller). `repaint` is called after the card changed
// its own state; `beforeAdd` just before a tag is added. Returns the "Started" line of the
// current session, null with no session or with the form shown.
zq::ui::TextBlock* SessionCard(zq::ui::Panel* panel, SessionCardState& state, const zq::QueryRows& currentRows,
                               const zq::QueryRows& sessionRows, const zq::QueryRows& addableRows, bool focusTags,
                               std::function<void()> repaint, std::function<void()> beforeAdd);

} // namespace quorin
