// A small picture decoded from encoded bytes held in memory (an import object's thumbnail from the
// library), drawn to fill its box. Decoding is bounded: oversized or undecodable bytes give
// nothing. UI thread only.
#pragma once

#include <string>

#include <QImage>

#include "ui/element.h"

namespace zq::kit {

// Bytes above this, or pictures wider or taller than this many pixels, are not decoded.
inline constexpr size_t kMaxThumbBytes = 8 * 1024 * 1024;
inline constexpr int kMaxThumbSide = 20000;

// The picture scaled to `width` pixels wide (proportions kept); null when the bytes do not decode.
QImage thumbnailFromBytes(const std::string& bytes, int width);
// The import worker made these bytes from a picture that did not decode whole.
bool thumbnailMarkedDamaged(const std::string& bytes);

class ThumbPicture : public ui::Element {
public:
    explicit ThumbPicture(QImage image, QWidget* parent = nullptr);
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

} // namespace zq::kit
