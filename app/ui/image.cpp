// Image element and the decoded-picture cache. Decoding runs on Qt's global thread pool; results
// come back to the UI thread as queued calls and are handed to every element still waiting.
#include "ui/image.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include "ui/paint.h"

namespace zq::ui {

// ---- cache ----

struct ImageCache::Impl {
    // Orders by width, then path; one file at two widths makes two entries.
    struct Key {
        QString path;
        int width;
        bool operator<(const Key& o) const { return width != o.width ? width < o.width : path < o.path; }
    };
    std::list<std::pair<Key, QImage>> lru; // front: most recent
    // List iterators survive splices and other inserts, so each index entry stays valid until its
    // node is erased.
    std::map<Key, std::list<std::pair<Key, QImage>>::iterator> index;
    // QPointer turns an element destroyed while waiting into null rather than a dangling pointer.
    std::map<Key, std::vector<QPointer<Image>>> waiting;
    qsizetype bytes = 0;

    void put(const Key& key, const QImage& image)
    {
        // A key already cached keeps its entry and place; the new copy is dropped.
        if (index.count(key))
            return;
        lru.emplace_front(key, image);
        index[key] = lru.begin();
        bytes += image.sizeInBytes();
        // Evicts from the back until both limits hold; a picture alone over kMaxBytes is evicted
        // last, leaving the cache empty.
        while (!lru.empty() && (lru.size() > kMaxEntries || bytes > kMaxBytes)) {
            bytes -= lru.back().second.sizeInBytes();
            index.erase(lru.back().first);
            lru.pop_back();
        }
    }
};

ImageCache::ImageCache() : m_impl(new Impl) {}

ImageCache& ImageCache::instance()
{
    // Lives for the process: the decoded pictures are plain memory, nothing Qt tears down.
    static ImageCache* cache = new ImageCache;
    return *cache;
}

// Waiting is kept, so decodes in flight still reach their elements.
void ImageCache::clear()
{
    m_impl->lru.clear();
    m_impl->index.clear();
    m_impl->bytes = 0;
}

size_t ImageCache::size() const
{
    return m_impl->lru.size();
}

// Refuses oversized or unreadable files from the header size, before decoding any pixels.
QImage ImageCache::decode(const QString& path, int decodeWidth)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxDimension ||
        size.height() > kMaxDimension)
        return QImage();
    // Only shrinks: 4000x3000 at width 800 gives 800x600; 10000x1 at width 100 rounds to 0 rows
    // and is held at 1.
    if (decodeWidth > 0 && decodeWidth < size.width()) {
        const int height = std::max(1, int(std::lround(double(size.height()) * decodeWidth / size.width())));
        reader.setScaledSize(QSize(decodeWidth, height));
    }
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

// A hit is delivered synchronously, inside this call; a miss joins the waiters of its key, and
// only the first waiter starts a decode.
void ImageCache::request(Image* image, const QString& path, int decodeWidth)
{
    const Impl::Key key{path, decodeWidth};
    if (auto it = m_impl->index.find(key); it != m_impl->index.end()) {
        m_impl->lru.splice(m_impl->lru.begin(), m_impl->lru, it->second);
        image->deliver(it->second->second);
        return;
    }
    auto& waiters = m_impl->waiting[key];
    waiters.push_back(image);
    if (waiters.size() > 1)
        return; // already being decoded
    // The pool thread only decodes; the result is queued to the application object's thread, so
    // cache and waiters are touched only there.
    QThreadPool::globalInstance()->start([path, decodeWidth] {
        QImage decoded = decode(path, decodeWidth);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [path, decodeWidth, decoded] {
                Impl& impl = *instance().m_impl;
                const Impl::Key key{path, decodeWidth};
                // A failed decode is not cached, so a later request for that key decodes again.
                if (!decoded.isNull())
                    impl.put(key, decoded);
                // Taking the whole entry first lets a handler request the same key without growing
                // this list.
                auto node = impl.waiting.extract(key);
                if (node.empty())
                    return;
                // Skips elements destroyed meanwhile or since switched to another source or width,
                // so a stale picture is never shown.
                for (const QPointer<Image>& waiter : node.mapped())
                    if (waiter && waiter->m_source == path && waiter->m_decodeWidth == decodeWidth)
                        waiter->deliver(decoded);
            },
            Qt::QueuedConnection);
    });
}

// ---- element ----

Image::Image(QWidget* parent) : Element(parent) {}

// An empty path clears the picture through request.
void Image::setSource(const QString& path)
{
    if (path == m_source)
        return;
    m_source = path;
    request();
}

// Negative widths become 0.
void Image::setDecodePixelWidth(int width)
{
    width = std::max(0, width);
    if (width == m_decodeWidth)
        return;
    m_decodeWidth = width;
    request();
}

void Image::setStretch(Stretch stretch)
{
    m_stretch = stretch;
    invalidateMeasure();
    update();
}

void Image::setLargestShown(QSize pixels)
{
    if (pixels == m_largest)
        return;
    m_largest = pixels;
    update();
}

void Image::setCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

// A cache hit runs deliver, and its handlers, inside the cache call below, before this method's
// own invalidate and update.
void Image::request()
{
    // Keep-while-loading holds the old picture until deliver; an empty source always clears it.
    if (!m_keepWhileLoading || m_source.isEmpty())
        m_image = QImage();
    m_failed = false;
    if (!m_source.isEmpty())
        ImageCache::instance().request(this, m_source, m_decodeWidth);
    invalidateMeasure();
    update();
}

// A null picture marks failure and blanks the element, even one that kept its last picture while
// loading.
void Image::deliver(const QImage& image)
{
    m_image = image;
    m_failed = image.isNull();
    invalidateMeasure();
    update();
    // A copy: a handler may replace this element, and with it the list.
    const auto handlers = m_decodedHandlers;
    for (const auto& handler : handlers)
        handler(!m_failed);
}

QSizeF Image::measureOverride(QSizeF available)
{
    if (m_image.isNull())
        return QSizeF(0, 0);
    const QSizeF natural = m_image.size();
    if (m_stretch == Stretch::None)
        return natural;
    // Fits the available room keeping proportions (Fill takes the room when it is finite).
    const double sx = std::isfinite(available.width()) ? available.width() / natural.width() : kInfinity;
    const double sy = std::isfinite(available.height()) ? available.height() / natural.height() : kInfinity;
    // E.g. natural 400x300, available 200 by infinite: scale 0.5, Uniform gives 200x150, Fill 200
    // by 300*0.5 = 150; UniformToFill measures like Uniform.
    double scale = std::min(sx, sy);
    if (!std::isfinite(scale))
        return natural;
    if (m_stretch == Stretch::Fill)
        return QSizeF(std::isfinite(sx) ? available.width() : natural.width() * sy,
                      std::isfinite(sy) ? available.height() : natural.height() * sx);
    return natural * scale;
}

QRectF Image::pictureRect() const
{
    if (m_image.isNull())
        return QRectF();
    const QSizeF natural = m_image.size();
    const QSizeF box = size();
    switch (m_stretch) {
    case Stretch::None:
        // A picture larger than the element gets a negative offset and is clipped in paint.
        return QRectF(QPointF((box.width() - natural.width()) / 2, (box.height() - natural.height()) / 2), natural);
    case Stretch::Fill:
        return QRectF(QPointF(0, 0), box);
    case Stretch::Uniform:
    case Stretch::UniformToFill: {
        const double sx = box.width() / natural.width();
        const double sy = box.height() / natural.height();
        double scale = m_stretch == Stretch::Uniform ? std::min(sx, sy) : std::max(sx, sy);
        if (m_stretch == Stretch::Uniform && !m_largest.isEmpty()) {
            // One pixel of the photo to one pixel of the screen at most: a small photo is not blown up.
            const double dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
            // Longest sides compared: the stored size may be the sensor's, before the photo is turned.
            const double longest = std::max(m_largest.width(), m_largest.height()) / dpr;
            // E.g. stored size 4000x3000 at device ratio 2 allows 2000 logical pixels; a 1000x750
            // decode is then scaled at most 2x, however large the element.
            scale = std::min(scale, longest / std::max(natural.width(), natural.height()));
        }
        const QSizeF drawn = natural * scale;
        return QRectF(QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn);
    }
    }
    return QRectF();
}

void Image::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, m_radius > 0);
    // Clipping keeps None and UniformToFill overflow inside the element; antialiasing is on only
    // for the rounded edge.
    if (m_radius > 0)
        painter.setClipPath(roundedRectPath(QRectF(rect()), CornerRadius(m_radius)));
    else
        painter.setClipRect(rect());
    painter.drawImage(pictureRect(), m_image);
}

} // namespace zq::ui
