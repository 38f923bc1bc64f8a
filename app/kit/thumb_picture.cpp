// Thumbnails from bytes (UI thread).
#include "kit/thumb_picture.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <string_view>

#include "db/library_codes.h"

namespace zq::kit {

QImage thumbnailFromBytes(const std::string& bytes, int width)
{
    // Empty input, input over kMaxThumbBytes, or a width of zero or less returns a null image
    // before any reader is made.
    if (bytes.empty() || bytes.size() > kMaxThumbBytes || width <= 0)
        return {};
    // fromRawData wraps the string's bytes without copying, so `bytes` must outlive the buffer and
    // the reader. All three end with this function.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is read before read() decodes anything. A picture claiming a side of zero or over
    // kMaxThumbSide is refused without its pixels being decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxThumbSide ||
        size.height() > kMaxThumbSide)
        return {};
    // Pictures are only shrunk, never enlarged. For example, 4000×3000 at width 300 decodes as
    // 300×225 (3000·300/4000). The 64-bit product keeps height·width from overflowing int, and
    // max(1) keeps a very flat picture at least one row high.
    if (size.width() > width)
        reader.setScaledSize(
            QSize(width, std::max(1, static_cast<int>(int64_t(size.height()) * width / size.width()))));
    return reader.read();
}

bool thumbnailMarkedDamaged(const std::string& bytes)
{
    const std::string_view mark = zq::DAMAGED_THUMBNAIL_COMMENT;
    const std::string_view head(bytes);
    // FF D8, then the comment segment FF FE with its length (the two length bytes included).
    if (head.size() < 6 + mark.size() || head.substr(0, 4) != "\xFF\xD8\xFF\xFE")
        return false;
    // The big-endian segment length counts its own two bytes, hence mark.size() + 2. The mark must
    // fill the segment exactly.
    const size_t length = size_t(uint8_t(head[4])) << 8 | uint8_t(head[5]);
    return length == mark.size() + 2 && head.substr(6, mark.size()) == mark;
}

ThumbPicture::ThumbPicture(QImage image, QWidget* parent) : ui::Element(parent), m_image(std::move(image)) {}

void ThumbPicture::paintEvent(QPaintEvent*)
{
    // A null image has zero width, so this return also keeps the scale below from dividing by
    // zero.
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 2, 2);
    painter.setClipPath(clip);
    // Fill the box, cutting what overflows (as UniformToFill does).
    const double scale = std::max(double(width()) / m_image.width(), double(height()) / m_image.height());
    const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
    painter.drawImage(target, m_image);
}

} // namespace zq::kit
