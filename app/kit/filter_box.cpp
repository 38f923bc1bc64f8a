// The filter box and its keys (UI thread).
#include "kit/filter_box.h"

#include "ui/controls.h"
#include "ui/dispatcher.h"
#include "ui/text_formats.h"

namespace zq::kit {

bool filterBoxKey(ui::TextBox* box, const std::string& typed, int key, const FilterBoxKeys& keys)
{
    // The box's own text wins when there is a box; `typed` only stands in when the box is null.
    const std::string text = box ? box->text().toStdString() : typed;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter on empty text keeps nothing but still returns true, so the key never reaches the
        // box.
        if (!text.empty()) {
            if (box)
                box->setText(QString());
            if (keys.keep)
                keys.keep(text);
        }
        return true;
    case Qt::Key_Escape:
        if (box)
            box->setText(QString());
        if (keys.emptied)
            keys.emptied();
        return true;
    case Qt::Key_Backspace:
        // Backspace is taken only when the text is empty and dropNewest exists and reports a
        // dropped chip; otherwise it returns false and the box deletes a character as usual.
        return text.empty() && keys.dropNewest && keys.dropNewest();
    default:
        return false;
    }
}

FilterBox::FilterBox(ui::Dispatcher& dispatcher, Hooks hooks) : m_dispatcher(dispatcher), m_hooks(std::move(hooks)) {}

ui::TextBox* FilterBox::makeBox()
{
    m_box = new ui::TextBox;
    m_box->setPlaceholderText("Type to filter, Enter to keep");
    // A rebuilt pane's new box starts with the text typed before, so the filter survives the
    // rebuild.
    m_box->setText(ui::utf8ToHstring(m_typed));
    m_box->onTextChanged([this](const QString& text) { edited(text.toStdString()); });
    m_box->onKey([this](int key) { return this->key(key); });
    return m_box;
}

void FilterBox::edited(const std::string& text)
{
    m_typed = text;
    // Only one repaint is queued at a time. The flag is cleared inside the job before the hook
    // runs, so an edit made during the repaint queues another.
    if (m_repaintPosted)
        return;
    m_repaintPosted = true;
    // Low priority lets keystrokes already queued run before the repaint.
    m_dispatcher.post(
        [this] {
            m_repaintPosted = false;
            if (m_hooks.repaint)
                m_hooks.repaint();
        },
        ui::DispatchPriority::Low);
}

bool FilterBox::key(int key)
{
    FilterBoxKeys keys;
    // m_typed is cleared before the page's hook runs, so typed() is already empty when the page
    // keeps the chip.
    keys.keep = [this](const std::string& typed) {
        m_typed.clear();
        if (m_hooks.keep)
            m_hooks.keep(typed);
    };
    // Escape goes through edited(), which clears m_typed and queues a repaint as a typed edit
    // would.
    keys.emptied = [this] { edited(std::string()); };
    keys.dropNewest = m_hooks.dropNewest;
    // m_box is a QPointer, so once the box is destroyed it reads as null and the key acts on
    // m_typed alone.
    return filterBoxKey(m_box, m_typed, key, keys);
}

} // namespace zq::kit
