// Tag editor (UI thread).
#include "kit/tag_editor.h"

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include "kit/buttons.h"
#include "kit/pills.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

namespace {

// Lower-cased one UTF-16 unit at a time, so positions stay those of the original text.
QString lowerUnits(const QString& text)
{
    // Each UTF-16 unit is lowered on its own, so the lowered text keeps the length of the
    // original.
    QString lower(text);
    for (QChar& c : lower)
        c = c.toLower();
    return lower;
}

} // namespace

// A candidate matches when the typed text, ignoring case, starts it or starts a word after a
// space: "ni" matches "Night sky" and "late night" but not "tennis". Candidates keep their order
// and appear at most once, and empty typed text matches them all.
QStringList tagMatches(const QString& typed, const QStringList& candidates)
{
    const QString needle = lowerUnits(typed);
    QStringList matches;
    for (const QString& candidate : candidates) {
        if (needle.isEmpty()) {
            matches.append(candidate);
            continue;
        }
        const QString lower = lowerUnits(candidate);
        for (qsizetype i = 0; i + needle.size() <= lower.size(); ++i) {
            if ((i == 0 || lower[i - 1] == u' ') && QStringView(lower).mid(i, needle.size()) == needle) {
                matches.append(candidate);
                break;
            }
        }
    }
    return matches;
}

void tagRows(StackPanel* panel, const std::vector<std::pair<int, Element*>>& items)
{
    StackPanel* row = nullptr;
    int sum = 0;
    for (const auto& [weight, element] : items) {
        // Each element counts its weight plus 4 against a row limit of 26: weights 10 and 10 give
        // 14, then 28, so the second element starts a new row. An element over the limit still
        // gets a row of its own.
        if (!row || sum + weight + 4 > 26) {
            row = new StackPanel(Orientation::Horizontal);
            row->setSpacing(4);
            panel->add(row);
            sum = 0;
        }
        row->add(element);
        sum += weight + 4;
    }
}

TagSuggestBox::TagSuggestBox(QStringList candidates, std::function<void(const std::string&)> onSubmit)
    : m_candidates(std::move(candidates)), m_onSubmit(std::move(onSubmit)), m_box(new TextBox), m_list(new StackPanel)
{
    setSpacing(2);
    m_box->setPlaceholderText(QStringLiteral("Add a tag"));
    m_list->setCollapsed(true);
    add(m_box);
    add(m_list);
    // m_settingText stops submit's clearing of the box from refreshing and reopening the list.
    m_box->onTextChanged([this](const QString&) {
        if (!m_settingText)
            refresh(true);
    });
    m_box->onKey([this](int key) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            submit();
            return true;
        }
        // Escape is consumed only when it closes the list; otherwise the key is passed on by
        // returning false.
        if (key == Qt::Key_Escape && isListOpen()) {
            m_list->setCollapsed(true);
            return true;
        }
        return false;
    });
    // Focusing the box shows every candidate that fits what is typed.
    QObject::connect(qApp, &QApplication::focusChanged, m_box, [this](QWidget*, QWidget* now) {
        if (now == m_box->lineEdit())
            refresh(true);
    });
}

QStringList TagSuggestBox::offered() const
{
    QStringList texts;
    // Only TextBlock items count, giving the texts of the current suggestions in list order.
    for (Element* e : m_list->items())
        if (auto* text = dynamic_cast<TextBlock*>(e))
            texts.append(text->text());
    return texts;
}

void TagSuggestBox::refresh(bool open)
{
    // The list is rebuilt on every refresh; with `open` false it is built but stays collapsed, and
    // no matches always collapses it.
    m_list->clear();
    const QStringList matches = tagMatches(m_box->text(), m_candidates);
    for (const QString& match : matches) {
        auto* item = new TextBlock(match);
        item->setStyle(themeStyle("BodyTextBlockStyle"));
        item->setMargin(Thickness(8, 2, 8, 2));
        item->onPointerEntered([item] { item->setForeground(themeBrush("AccentTextFillColorPrimaryBrush")); });
        item->onPointerExited([item] { item->setForeground(themeBrush("TextFillColorPrimaryBrush")); });
        item->onTapped([this, match](TapArgs& args) {
            args.handled = true;
            // After the tap has finished: submitting rebuilds this list, the item included.
            QTimer::singleShot(0, this, [this, match] { submit(match); });
        });
        m_list->add(item);
    }
    m_list->setCollapsed(!open || matches.isEmpty());
}

void TagSuggestBox::submit(const QString& chosen)
{
    // An empty `chosen` means the typed text; the box is cleared either way, and an empty result
    // is not submitted.
    const QString text = chosen.isEmpty() ? m_box->text() : chosen;
    m_settingText = true;
    m_box->setText(QString());
    m_settingText = false;
    m_list->setCollapsed(true);
    if (!text.isEmpty() && m_onSubmit)
        m_onSubmit(text.toStdString());
}

Grid* photoTags(const std::vector<std::string>& tags, const std::vector<std::vector<std::string>>& addable,
                bool focusOnLoad, bool titled, std::function<void(const std::string&)> onAdd,
                std::function<void(const std::string&)> onRemove)
{
    auto* grid = new Grid;
    // Without a title the first column is 0 wide, so the tags take the full width.
    grid->setColumns({GridLength::pixels(titled ? 92 : 0), GridLength::star(1)});
    if (titled) {
        auto* title = new TextBlock(QStringLiteral("Tags"));
        title->setStyle(themeStyle("CaptionTextBlockStyle"));
        title->setForeground(themeBrush("TextFillColorSecondaryBrush"));
        grid->add(title);
    }
    auto* panel = new StackPanel;
    panel->setSpacing(6);
    panel->setGridPosition(0, 1);
    grid->add(panel);

    if (tags.empty()) {
        auto* none = new TextBlock(QStringLiteral("none"));
        none->setStyle(themeStyle("CaptionTextBlockStyle"));
        none->setForeground(themeBrush("TextFillColorTertiaryBrush"));
        panel->add(none);
    } else {
        std::vector<std::pair<int, Element*>> pills;
        for (const std::string& tag : tags) {
            Grid* tagPill = pill(
                PillKind::Tinted, {{utf8ToHstring(tag), nullptr}}, false, true,
                [onRemove, tag] {
                    if (onRemove)
                        onRemove(tag);
                },
                QStringLiteral("Take this tag off, here and on every device"));
            // The byte length is capped at 1 << 20 so the cast to int cannot overflow; removable
            // tag pills weigh 4 more than their length and suggestions only 2 more.
            pills.emplace_back(int(std::min<size_t>(tag.size(), 1 << 20)) + 4, tagPill);
        }
        tagRows(panel, pills);
    }

    QStringList candidates;
    for (const auto& row : addable)
        candidates.append(row.empty() ? QString() : utf8ToHstring(row[0]));
    auto* box = new TagSuggestBox(candidates, onAdd);
    panel->add(box);
    // The focus request waits for a zero-delay timer, so it runs after the current work returns to
    // the event loop; the timer is dropped if the text box goes away first.
    if (focusOnLoad)
        QTimer::singleShot(0, box->textBox(), [box] { box->textBox()->focusNow(); });

    struct Ranked {
        std::string tag;
        long long count;
    };
    std::vector<Ranked> ranked;
    for (const auto& row : addable) {
        if (row.empty())
            continue;
        const std::string countText = row.size() > 1 ? row[1] : std::string();
        // strtoll yields 0 for a missing or non-numeric count, so such tags sort last.
        ranked.push_back({row[0], std::strtoll(countText.c_str(), nullptr, 10)});
    }
    // The stable sort puts the highest counts first and keeps addable's order among equal counts;
    // at most 8 suggestions remain.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.count > b.count; });
    if (ranked.size() > 8)
        ranked.resize(8);
    std::vector<std::pair<int, Element*>> suggestions;
    for (const Ranked& r : ranked) {
        // A suggestion is an Outline pill with a "+ " prefix inside a flat button, so it gets the
        // dashed-to-solid hover and a click adds the tag.
        Grid* look = pill(PillKind::Outline, {{QStringLiteral("+ ") + utf8ToHstring(r.tag), nullptr}}, false, true);
        Button* button = flatButton(look);
        button->setToolTipText(QStringLiteral("Put this tag on, here and on every device"));
        const std::string tag = r.tag;
        button->onClick([onAdd, tag] {
            if (onAdd)
                onAdd(tag);
        });
        suggestions.emplace_back(int(std::min<size_t>(r.tag.size(), 1 << 20)) + 2, button);
    }
    tagRows(panel, suggestions);
    return grid;
}

} // namespace zq::kit
