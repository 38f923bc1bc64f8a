// Shared by the kit's gui tests: requests captured from the request builders, and an element
// shown in its own offscreen window so that clicks and hovers go through the window system.
#pragma once

#include <memory>
#include <vector>

#include <QTest>

#include "api/request_builders.h"
#include "request_generated.h"
#include "ui/element.h"

namespace kittest {

inline std::vector<std::vector<uint8_t>>& sentBytes()
{
    static std::vector<std::vector<uint8_t>> sent;
    return sent;
}

inline uint64_t recordRequest(const uint8_t* data, size_t size)
{
    sentBytes().emplace_back(data, data + size);
    return sentBytes().size();
}

// Every request sent while this lives is kept, in order.
class SentRequests {
public:
    SentRequests() : m_previous(zq::setRequestSender(recordRequest)) { sentBytes().clear(); }
    ~SentRequests() { zq::setRequestSender(m_previous); }
    SentRequests(const SentRequests&) = delete;
    SentRequests& operator=(const SentRequests&) = delete;
    size_t size() const { return sentBytes().size(); }
    const zq::Request* at(size_t i) const { return flatbuffers::GetRoot<zq::Request>(sentBytes().at(i).data()); }

private:
    zq::RequestSender m_previous;
};

// Shows `root` at the given size and lays it out.
template <class T> std::unique_ptr<T> shown(T* root, int width, int height)
{
    std::unique_ptr<T> owner(root);
    owner->resize(width, height);
    owner->show();
    owner->updateLayout();
    return owner;
}

inline QPoint centreIn(QWidget* root, QWidget* element)
{
    return element->mapTo(root, element->rect().center());
}

inline void click(QWidget* element)
{
    QTest::mouseClick(element, Qt::LeftButton, {}, element->rect().center());
}

inline void doubleClick(QWidget* root, QWidget* element)
{
    QTest::mouseDClick(root->windowHandle(), Qt::LeftButton, {}, centreIn(root, element));
}

inline void pointAt(QWidget* root, QWidget* element)
{
    QTest::mouseMove(root, centreIn(root, element));
}
// Moves the pointer to a corner of the root, outside every child placed away from it.
inline void pointAway(QWidget* root)
{
    QTest::mouseMove(root, QPoint(root->width() - 1, root->height() - 1));
}

} // namespace kittest
