// Finding the window's elements under a widget in tests.
#pragma once

#include <vector>

#include <QWidget>

namespace guitest {

// Elements are not Q_OBJECTs: findChildren<T> would match any widget, so the cast decides.
template <class T> std::vector<T*> descendants(QWidget* root)
{
    std::vector<T*> found;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w))
            found.push_back(t);
    return found;
}

} // namespace guitest
