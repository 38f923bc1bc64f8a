// The stage: the large picture of the Live page (and of the photo page), its caption, time line,
// stars and mark, the Live viewing-copy line, and the asks for a photo's viewing copy.
// UI thread only; pictures are decoded on the thread pool by the Image element.
#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "api/request_builders.h"
#include "kit/figures.h"
#include "kit/verdict.h"
#include "pages/live_rules.h"
#include "shell/main_window.h"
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

} // namespace

void MainWindow::buildStage(QWidget* host)
{
    using namespace zq::ui;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* picture = new Border(host);
    picture->setCornerRadius(CornerRadius(4));
    StageImage = new Image;
    StageImage->setStretch(Stretch::Uniform);
    picture->setChild(StageImage);
    StageImage->installEventFilter(this);
    picture->onDoubleTapped([this](TapArgs& args) {
        args.handled = true;
        if (!OpenPhotoId.empty() || Mode != MODE_LIVE || LiveSelectedId.empty())
            return;
        std::vector<std::string> list;
        for (auto row = LiveRows.rbegin(); row != LiveRows.rend(); ++row)
            list.push_back(row->id);
        OpenPhoto(LiveSelectedId, std::move(list));
    });
    layout->addWidget(picture, 1);

    auto* captionRow = new QHBoxLayout();
    StageCaptionText = new TextBlock(QString(), host);
    StageCaptionText->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    StageCaptionText->setFontFamily("Cascadia Mono, Consolas");
    captionRow->addWidget(StageCaptionText, 0, Qt::AlignVCenter);
    StageTimeLine = new TextBlock(QString(), host);
    StageTimeLine->setStyle(themeStyle("CaptionTextBlockStyle"));
    StageTimeLine->setTrimming(TextTrimming::CharacterEllipsis);
    captionRow->addWidget(StageTimeLine, 1, Qt::AlignVCenter);
    StageBadgePanel = new StackPanel(Orientation::Horizontal, host);
    StageBadgePanel->setSpacing(12);
    captionRow->addWidget(StageBadgePanel, 0, Qt::AlignVCenter);
    layout->addLayout(captionRow);

    LiveDisplayLine = new Border(host);
    LiveDisplayLine->setPadding(Thickness(8, 4, 8, 4));
    LiveDisplayLine->setCornerRadius(CornerRadius(4));
    LiveDisplayText = new TextBlock;
    LiveDisplayText->setStyle(themeStyle("CaptionTextBlockStyle"));
    LiveDisplayLine->setChild(LiveDisplayText);
    LiveDisplayLine->setCollapsed(true);
    layout->addWidget(LiveDisplayLine);

    Filmstrip = new QWidget(host);
    auto* stripLayout = new QVBoxLayout(Filmstrip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    FilmstripScroller = new QScrollArea(Filmstrip);
    FilmstripScroller->setFrameShape(QFrame::NoFrame);
    FilmstripScroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FilmstripScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FilmstripScroller->setWidgetResizable(false);
    FilmstripScroller->setFixedHeight(FILMSTRIP_HEIGHT);
    FilmstripPanel = new StackPanel(Orientation::Horizontal);
    FilmstripPanel->setSpacing(6);
    FilmstripScroller->setWidget(FilmstripPanel);
    stripLayout->addWidget(FilmstripScroller);
    layout->addWidget(Filmstrip);
}

void MainWindow::fitFilmstrip()
{
    // The strip's panel is sized by hand (the scroller does not resize it): as wide as its frames,
    // as high as the strip less its scroll bar. The viewport's own height is not known before the
    // first layout, and a strip built then would stay a sliver.
    const int high = FILMSTRIP_HEIGHT - FilmstripScroller->horizontalScrollBar()->sizeHint().height();
    FilmstripPanel->resize(FilmstripPanel->sizeHint().width(), std::max(high, FilmstripPanel->sizeHint().height()));
    FilmstripPanel->updateLayout();
}

int MainWindow::stageDecodeWidth() const
{
    const int shown = static_cast<int>(StageImage->width() * StageImage->devicePixelRatioF());
    return std::clamp((shown + STAGE_DECODE_STEP - 1) / STAGE_DECODE_STEP * STAGE_DECODE_STEP, STAGE_DECODE_MIN,
                      STAGE_DECODE_MAX);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A larger stage decodes its picture again at the new size (in steps, so a drag costs little).
    if (watched == StageImage && event->type() == QEvent::Resize && !StageImagePath.empty())
        StageImage->setDecodePixelWidth(stageDecodeWidth());
    return QWidget::eventFilter(watched, event);
}

void MainWindow::AskDisplay(const std::string& id)
{
    DisplayAsked[id] = zq::ui::clock().steadyNow();
    zq::sendWantDisplay(id, static_cast<uint32_t>(std::max(0, FullSizePatience)));
    if (!DisplayTimer) {
        DisplayTimer = new zq::ui::Timer(this);
        DisplayTimer->setRepeating(false);
        DisplayTimer->onTick([this] { Refresh(); });
    }
    DisplayTimer->stop();
    DisplayTimer->setInterval(std::chrono::seconds(FullSizePatience + 1));
    DisplayTimer->start();
}

void MainWindow::AutoAskDisplay()
{
    const std::string photo = std::move(AutoAskPhotoId);
    AutoAskPhotoId.clear();
    if (photo.empty() || photo != OpenPhotoId || SettingsShown || StageShowsDisplay || !PhotoAlwaysDisplay ||
        DisplayAsked.count(photo))
        return;
    AskDisplay(photo);
    // The photo page's viewing-copy strip repaints here once that page is built.
}

bool MainWindow::PaintStage(const LiveFrameRow& row)
{
    const std::string& display = row.displayPath;
    const bool shows = !display.empty() && zq::kit::pathExists(display);
    const std::string picture = shows ? display : row.thumbnailPath;
    if (picture != StageImagePath) {
        StageImagePath = picture;
        StageImage->setDecodePixelWidth(stageDecodeWidth());
        StageImage->setSource(!picture.empty() && zq::kit::pathExists(picture) ? QString::fromStdString(picture)
                                                                             : QString());
    }
    StageCulled = row.culled;
    StageShowsDisplay = shows;
    StageCaptionText->setForeground(zq::ui::themeBrush("TextFillColorPrimaryBrush"));
    StageTimeLine->setForeground(zq::ui::themeBrush("TextFillColorSecondaryBrush"));
    StageCaptionText->setText(zq::ui::utf8ToHstring(zq::ui::fileNameOf(row.originalPath, row.cameraFilename)));
    StageTakenAt = row.capturedAt;
    StageCaption = stageCaptionOf(row);
    PaintLiveStatus();

    const std::string& id = row.id;
    const std::string key = id + "|" + std::to_string(row.rating) + "|" + (row.culled ? "1" : "0");
    if (key != StageBadgeKey) {
        StageBadgeKey = key;
        StageBadgePanel->clear();
        StageBadgePanel->add(zq::kit::verdictStars(id, static_cast<int>(std::clamp<int64_t>(row.rating, 0, 5)),
                                                   "SubtitleTextBlockStyle"));
        StageBadgePanel->add(zq::kit::verdictMarkLabelled(id, StageCulled));
    }
    return shows;
}

void MainWindow::LiveDisplayStatus(const LiveFrameRow& row)
{
    if (PaintStage(row)) {
        LiveDisplayLine->setCollapsed(true);
        return;
    }
    const std::string& id = row.id;
    if (id != LiveAskedId || !DisplayAsked.count(id)) {
        LiveAskedId = id;
        AskDisplay(id);
    }
    const auto asked = DisplayAsked.find(id);
    const auto since = asked == DisplayAsked.end() ? std::chrono::steady_clock::duration::zero()
                                                   : zq::ui::clock().steadyNow() - asked->second;
    LiveDisplayLine->setBackground(zq::ui::themeBrush("SubtleFillColorSecondaryBrush"));
    LiveDisplayText->setForeground(zq::ui::themeBrush("TextFillColorSecondaryBrush"));
    LiveDisplayText->setText(liveDisplayLine(since, FullSizePatience));
    LiveDisplayLine->setCollapsed(false);
}

} // namespace quorin
