// The tag editor of the photo page and the session card: the target's tags as removable pills,
// a text box with word-start suggestions, and the most used tags as one-click pills. It keeps no
// state: the page rebuilds it after the change comes back. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/controls.h"
#include "ui/panels.h"

namespace zq::kit {

// The candidates that match the typed text: all of them for an empty text, else those where a
// word (at the start or after a space) begins with it, compared lower-cased unit by unit.
QStringList tagMatches(const QString& typed, const QStringList& candidates);

// Lays (weight, element) pairs into horizontal rows of the panel with a budget of 26 per row.
void tagRows(ui::StackPanel* panel, const std::vector<std::pair<int, ui::Element*>>& items);

// The text box with its suggestion list underneath (open while it has something to offer).
class TagSuggestBox : public ui::StackPanel {
public:
    TagSuggestBox(QStringList candidates, std::function<void(const std::string&)> onSubmit);
    ui::TextBox* textBox() const { return m_box; }
    ui::StackPanel* list() const { return m_list; }
    bool isListOpen() const { return !m_list->isCollapsed(); }
    // The texts offered now, in order.
    QStringList offered() const;
    // Enter, or a suggestion chosen: the chosen text when there is one, else the typed text.
    void submit(const QString& chosen = QString());

private:
    void refresh(bool open);

    QStringList m_candidates;
    std::function<void(const std::string&)> m_onSubmit;
    ui::TextBox* m_box;
    ui::StackPanel* m_list;
    bool m_settingText = false;
};

ui::Grid* photoTags(const std::vector<std::string>& tags, const std::vector<std::vector<std::string>>& addable,
                    bool focusOnLoad, bool titled, std::function<void(const std::string&)> onAdd,
                    std::function<void(const std::string&)> onRemove);

} // namespace zq::kit
