// The stage's widgets and its paint. UI thread only.
#include "pages/stage.h"

#include <algorithm>
#include <charconv>

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/figures.h"
#include "kit/verdict.h"
#include "pages/live_rules.h"
#include "pages/verdicts.h"
#include "ui/dispatcher.h"
#include "ui/image.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {
namespace {

// Stage pictures are decoded in steps of this many pixels, so that a small resize reuses them.
constexpr int STAGE_DECODE_STEP = 256;
constexpr int STAGE_DECODE_MIN = 512;
// The viewing copy of a 24-megapixel photo; a larger stage still decodes no more than this.
constexpr int STAGE_DECODE_MAX = 4096;
constexpr int FILMSTRIP_HEIGHT = 228;

bool isJpegName(const std::string& path)
{
    const QString lower = QString::fromStdString(path).toLower();
    return lower.endsWith(".jpg") || lower.endsWith(".jpeg");
}

} // namespace

Stage::Stage(QWidget* host) : QObject(host)
{
    using namespace zq::ui;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* picture = new Border(host);
    picture->setCornerRadius(CornerRadius(4));
    m_image = new Image;
    m_image->setStretch(Stretch::Uniform);
    // The thumbnail stays until the viewing copy is decoded: no blank frame between the two.
    m_image->setKeepsPictureWhileLoading(true);
    picture->setChild(m_image);
    m_image->installEventFilter(this);
    picture->onDoubleTapped([this](TapArgs& args) {
        args.handled = true;
        if (m_open)
            m_open();
    });
    layout->addWidget(picture, 1);

    auto* captionRow = new QHBoxLayout();
    m_captionText = new TextBlock(QString(), host);
    m_captionText->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    m_captionText->setFontFamily("Cascadia Mono, Consolas");
    m_captionText->setTrimming(TextTrimming::CharacterEllipsis);
    captionRow->addWidget(m_captionText, 0, Qt::AlignVCenter);
    m_timeLine = new TextBlock(QString(), host);
    m_timeLine->setStyle(themeStyle("CaptionTextBlockStyle"));
    m_timeLine->setTrimming(TextTrimming::CharacterEllipsis);
    captionRow->addWidget(m_timeLine, 1, Qt::AlignVCenter);
    m_damagedMark = new TextBlock(QString::fromUtf8("⚠ Damaged picture"), host);
    m_damagedMark->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    m_damagedMark->setToolTipText(DAMAGED_PICTURE_TIP);
    m_damagedMark->setCollapsed(true);
    captionRow->addWidget(m_damagedMark, 0, Qt::AlignVCenter);
    m_badgePanel = new StackPanel(Orientation::Horizontal, host);
    m_badgePanel->setSpacing(12);
    captionRow->addWidget(m_badgePanel, 0, Qt::AlignVCenter);
    layout->addLayout(captionRow);

    m_displayLine = new Border(host);
    m_displayLine->setPadding(Thickness(8, 4, 8, 4));
    m_displayLine->setCornerRadius(CornerRadius(4));
    m_displayText = new TextBlock;
    m_displayText->setStyle(themeStyle("CaptionTextBlockStyle"));
    m_displayText->setWrapping(TextWrapping::Wrap);
    m_displayLine->setChild(m_displayText);
    m_displayLine->setCollapsed(true);
    layout->addWidget(m_displayLine);

    m_filmstrip = new QWidget(host);
    auto* stripLayout = new QVBoxLayout(m_filmstrip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    m_filmstripScroller = new QScrollArea(m_filmstrip);
    m_filmstripScroller->setFrameShape(QFrame::NoFrame);
    m_filmstripScroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_filmstripScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_filmstripScroller->setWidgetResizable(false);
    m_filmstripScroller->setFixedHeight(FILMSTRIP_HEIGHT);
    // The arrows step through the frames (the window's keys); the strip never takes the focus
    // and scrolls by itself only to show the selected frame.
    m_filmstripScroller->setFocusPolicy(Qt::NoFocus);
    m_filmstripPanel = new StackPanel(Orientation::Horizontal);
    m_filmstripPanel->setSpacing(6);
    m_filmstripScroller->setWidget(m_filmstripPanel);
    m_filmstripScroller->viewport()->installEventFilter(this);
    stripLayout->addWidget(m_filmstripScroller);
    layout->addWidget(m_filmstrip);
}

void Stage::onOpen(std::function<void()> open)
{
    m_open = std::move(open);
}

void Stage::fitFilmstrip()
{
    // As wide as its frames, as high as the strip less its scroll bar. The viewport's own height
    // is not known before the first layout, and a strip built then would stay a sliver.
    const int high = FILMSTRIP_HEIGHT - m_filmstripScroller->horizontalScrollBar()->sizeHint().height();
    m_filmstripPanel->resize(m_filmstripPanel->sizeHint().width(),
                             std::max(high, m_filmstripPanel->sizeHint().height()));
    m_filmstripPanel->updateLayout();
}

void Stage::scrollStripToNewest()
{
    if (m_filmstripPanel->count() > 0)
        bringIntoView(m_filmstripPanel->at(m_filmstripPanel->count() - 1));
}

void Stage::bringIntoView(QWidget* element)
{
    if (element == nullptr || element->parentWidget() != m_filmstripPanel)
        return;
    // The strip stops only where a frame begins, so no frame is cut at its left edge, and far
    // enough for the element to show whole. Past the last frame the panel grows a margin to
    // make such a stop reachable.
    m_filmstripPanel->updateLayout();
    QScrollBar* bar = m_filmstripScroller->horizontalScrollBar();
    const int view = m_filmstripScroller->viewport()->width();
    const int left = element->x();
    const int right = left + element->width();
    // Of the frame starts that show the element whole, the one nearest to where the strip is.
    const int current = bar->value();
    int value = left;
    for (int i = 0; i < m_filmstripPanel->count(); ++i) {
        const int start = m_filmstripPanel->at(i)->x();
        if (start <= left && right <= start + view && std::abs(start - current) < std::abs(value - current))
            value = start;
    }
    const int needed = value + view;
    if (m_filmstripPanel->width() < needed)
        m_filmstripPanel->resize(needed, m_filmstripPanel->height());
    bar->setRange(0, std::max(0, m_filmstripPanel->width() - view));
    bar->setValue(value);
}

void Stage::keepInView(QWidget* element)
{
    m_keptInView = element;
}

int Stage::decodeWidth() const
{
    const int shown = static_cast<int>(m_image->width() * m_image->devicePixelRatioF());
    return std::clamp((shown + STAGE_DECODE_STEP - 1) / STAGE_DECODE_STEP * STAGE_DECODE_STEP, STAGE_DECODE_MIN,
                      STAGE_DECODE_MAX);
}

bool Stage::eventFilter(QObject* watched, QEvent* event)
{
    // A larger stage decodes its picture again at the new size (in steps, so a drag costs little).
    if (watched == m_image && event->type() == QEvent::Resize && !m_imagePath.empty())
        m_image->setDecodePixelWidth(decodeWidth());
    // A narrower strip keeps its scroll position and would cut the selected frame at its edge.
    // After the scroll area has taken the new width, since it sets the scroll range itself.
    if (watched == m_filmstripScroller->viewport() && event->type() == QEvent::Resize && m_keptInView)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_keptInView)
                    bringIntoView(m_keptInView);
            },
            Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

namespace {

// The photo's own size as stored (text); empty when either side is missing or unreadable.
QSize photoPixels(const std::string& width, const std::string& height)
{
    const auto side = [](const std::string& text) {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0;
    };
    const int w = side(width), h = side(height);
    return w > 0 && h > 0 ? QSize(w, h) : QSize();
}

} // namespace

bool Stage::paintStage(const LiveFrameRow& row, const BadgeBuilder& badges)
{
    const std::string& display = row.displayPath;
    const bool shows = !display.empty() && zq::kit::pathExists(display);
    // The best picture there is: the viewing copy, the thumbnail, else a JPEG original while its
    // renditions are made (decoded scaled down, off the UI thread), so a new photo never arrives
    // on a blank stage.
    std::string picture = shows ? display : row.thumbnailPath;
    if (!shows && (picture.empty() || !zq::kit::pathExists(picture)) && isJpegName(row.originalPath) &&
        zq::kit::pathExists(row.originalPath))
        picture = row.originalPath;
    if (picture != m_imagePath) {
        m_imagePath = picture;
        m_image->setDecodePixelWidth(decodeWidth());
        m_image->setSource(!picture.empty() && zq::kit::pathExists(picture) ? QString::fromStdString(picture)
                                                                            : QString());
    }
    m_image->setLargestShown(photoPixels(row.width, row.height));
    m_culled = row.culled;
    m_showsDisplay = shows;
    m_captionText->setForeground(zq::ui::themeBrush("TextFillColorPrimaryBrush"));
    m_timeLine->setForeground(zq::ui::themeBrush("TextFillColorSecondaryBrush"));
    m_captionText->setText(zq::ui::utf8ToHstring(zq::ui::photoNameOf(row.cameraFilename, row.originalPath)));
    m_captionText->setToolTipText(zq::ui::photoNameTip(row.cameraFilename, row.originalPath));
    m_damagedMark->setForeground(zq::ui::themeBrush("SystemFillColorCriticalBrush"));
    m_damagedMark->setCollapsed(!row.damaged);
    m_takenAt = row.capturedAt;
    m_caption = stageCaptionOf(row);
    m_painted = true;
    paintTimeLine(zq::ui::clock().systemMicros());

    const std::string key = row.id + "|" + std::to_string(row.rating) + "|" + (row.culled ? "1" : "0");
    if (key != m_badgeKey) {
        m_badgeKey = key;
        m_badgePanel->clear();
        if (badges)
            badges(m_badgePanel, row);
    }
    return shows;
}

void Stage::paintTimeLine(int64_t nowMicros)
{
    if (!m_painted)
        return;
    // A photo without a capture time still gets its own caption, never the one painted before.
    QString line = zq::ui::utf8ToHstring(m_caption);
    if (m_takenAt > 0)
        line = line.isEmpty() ? zq::ui::relativeTime(m_takenAt, nowMicros)
                              : line + " · " + zq::ui::relativeTime(m_takenAt, nowMicros);
    if (m_timeLine->text() != line)
        m_timeLine->setText(line);
}

bool Stage::pictureFailed() const
{
    return !m_imagePath.empty() && m_image->hasFailed();
}

void Stage::clear()
{
    m_takenAt = 0;
    m_painted = false;
}

Stage::BadgeBuilder Stage::verdictBadges(Verdicts& verdicts)
{
    return [&verdicts](zq::ui::StackPanel* badges, const LiveFrameRow& shown) {
        const std::string id = shown.id;
        const int rating = static_cast<int>(std::clamp<int64_t>(shown.rating, 0, 5));
        const bool culled = shown.culled;
        badges->add(zq::kit::starRow(rating, "SubtitleTextBlockStyle", [&verdicts, id, rating](int chosen) {
            verdicts.rate(id, rating, chosen, Verdicts::Gesture::Star);
        }));
        badges->add(zq::kit::verdictMarkLabelled(culled, [&verdicts, id, culled] { verdicts.toggleCull(id, culled); }));
    };
}

void Stage::themeChanged()
{
    m_badgeKey.clear();
}

} // namespace quorin
