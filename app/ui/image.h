// Image element: shows a picture file with a stretch mode, decoded to a requested width off the UI
// thread, through a small cache of decoded pictures. The element and the cache belong to the UI
// thread; only the decoding runs on the thread pool.
#pragma once

#include <functional>
#include <vector>

#include <QImage>
#include <QString>

#include "ui/element.h"

namespace zq::ui {

enum class Stretch { None, Fill, Uniform, UniformToFill };

class Image : public Element {
public:
    explicit Image(QWidget* parent = nullptr);

    // A local file path; "" shows nothing. The decode starts when the source or width is set.
    void setSource(const QString& path);
    const QString& source() const { return m_source; }
    // Decoded this many pixels wide (0: the file's own size), keeping the proportions.
    void setDecodePixelWidth(int width);
    void setStretch(Stretch stretch);
    Stretch stretch() const { return m_stretch; }
    // Uniform never draws the picture's longest side past the longest of this many pixels (the
    // photo's own size, whatever copy of it is decoded); an empty size sets no bound.
    void setLargestShown(QSize pixels);
    void setCornerRadius(double radius);
    // Keeps showing the last picture while a new source decodes, instead of a blank element.
    void setKeepsPictureWhileLoading(bool keep) { m_keepWhileLoading = keep; }

    // Told of every decode that ends, with whether it gave a picture (a failed one shows nothing).
    void onDecoded(std::function<void(bool loaded)> handler) { m_decodedHandlers.push_back(std::move(handler)); }

    bool isLoaded() const { return !m_image.isNull(); }
    bool hasFailed() const { return m_failed; }
    const QImage& image() const { return m_image; }
    // Where the picture is drawn inside the element (may exceed it for UniformToFill, clipped).
    QRectF pictureRect() const;

protected:
    QSizeF measureOverride(QSizeF available) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class ImageCache;
    void request();
    void deliver(const QImage& image);

    QString m_source;
    int m_decodeWidth = 0;
    Stretch m_stretch = Stretch::Uniform;
    QSize m_largest;
    double m_radius = 0;
    QImage m_image;
    bool m_failed = false;
    bool m_keepWhileLoading = false;
    uint64_t m_generation = 0;
    std::vector<std::function<void(bool)>> m_decodedHandlers;
};

// The decoded-picture cache: keyed by path and decode width, least recently used out first.
class ImageCache {
public:
    static constexpr size_t kMaxEntries = 256;
    static constexpr qsizetype kMaxBytes = 96 * 1024 * 1024;
    // Pictures larger than this on either side are refused instead of decoded.
    static constexpr int kMaxDimension = 20000;

    static ImageCache& instance();
    // Drops every cached picture (tests; the shell may call it when memory is short).
    void clear();
    size_t size() const;
    // Decodes in the calling thread (what the pool runs); a null image when it cannot.
    static QImage decode(const QString& path, int decodeWidth);

private:
    friend class Image;
    void request(Image* image, const QString& path, int decodeWidth);
    struct Impl;
    Impl* m_impl;
    ImageCache();
};

} // namespace zq::ui
