// The keys of a filter box (UI thread).
#include "kit/filter_box.h"

#include "ui/controls.h"

namespace zq::kit {

bool filterBoxKey(ui::TextBox* box, const std::string& typed, int key, const FilterBoxKeys& keys)
{
    const std::string text = box ? box->text().toStdString() : typed;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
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
        return text.empty() && keys.dropNewest && keys.dropNewest();
    default:
        return false;
    }
}

} // namespace zq::kit
