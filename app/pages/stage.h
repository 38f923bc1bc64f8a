// The stage: the large picture of the Live page (and of the photo page), its caption, time line,
// stars and mark, the Live viewing-copy line and the filmstrip beneath. UI thread only; pictures
// are decoded on the thread pool by the Image element.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QObject>
#include <QPointer>

#include "rows/query_rows.h"

class QScrollArea;
class QWidget;

namespace zq::ui {
class Border;
class Image;
class StackPanel;
class TextBlock;
} // namespace zq::ui

namespace quorin {

class Verdicts;

class Stage : public QObject {
public:
    // Builds the stage's widgets into `host`.
    explicit Stage(QWidget* host);

    // A double click on the picture.
    void onOpen(std::function<void()> open);
    // The stars and the mark under the picture, built again only when the photo or its verdict
    // changed.
    using BadgeBuilder = std::function<void(zq::ui::StackPanel* badges, const LiveFrameRow& row)>;
    // The shown photo's stars and labelled mark, clickable through the verdict rule.
    static BadgeBuilder verdictBadges(Verdicts& verdicts);
    // Shows the frame's viewing copy when its file exists, else its thumbnail; true when the
    // viewing copy shows.
    bool paintStage(const LiveFrameRow& row, const BadgeBuilder& badges);
    // The caption's time line: the painted photo's camera and size, and how long ago it was
    // taken; nothing before a paint. A paint draws it at once.
    void paintTimeLine(int64_t nowMicros);
    // No photo on the stage: the time line stops.
    void clear();
    // Built elements carry the old brushes: the next paint builds the badges again.
    void themeChanged();
    // The strip's panel sized to its frames (the scroller does not resize it).
    void fitFilmstrip();
    void scrollStripToNewest();
    // Scrolls the strip so that the element shows.
    void bringIntoView(QWidget* element);
    // The frame shown whole again whenever the strip's width changes (none: nullptr).
    void keepInView(QWidget* element);

    zq::ui::Image* image() const { return m_image; }
    zq::ui::TextBlock* captionText() const { return m_captionText; }
    zq::ui::TextBlock* timeLine() const { return m_timeLine; }
    zq::ui::StackPanel* badges() const { return m_badgePanel; }
    // Shown while the painted photo's picture is known not to have decoded whole.
    zq::ui::TextBlock* damagedMark() const { return m_damagedMark; }
    zq::ui::Border* displayLine() const { return m_displayLine; }
    zq::ui::TextBlock* displayText() const { return m_displayText; }
    QWidget* filmstrip() const { return m_filmstrip; }
    zq::ui::StackPanel* filmstripPanel() const { return m_filmstripPanel; }

    const std::string& imagePath() const { return m_imagePath; }
    bool showsDisplay() const { return m_showsDisplay; }
    // The picture on the stage could not be decoded.
    bool pictureFailed() const;
    const std::string& caption() const { return m_caption; }
    bool culled() const { return m_culled; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int decodeWidth() const;

    zq::ui::Image* m_image = nullptr;
    zq::ui::TextBlock* m_captionText = nullptr;
    zq::ui::TextBlock* m_timeLine = nullptr;
    zq::ui::StackPanel* m_badgePanel = nullptr;
    zq::ui::TextBlock* m_damagedMark = nullptr;
    zq::ui::Border* m_displayLine = nullptr;
    zq::ui::TextBlock* m_displayText = nullptr;
    QWidget* m_filmstrip = nullptr;
    QScrollArea* m_filmstripScroller = nullptr;
    zq::ui::StackPanel* m_filmstripPanel = nullptr;
    QPointer<QWidget> m_keptInView;
    std::function<void()> m_open;
    std::string m_imagePath, m_badgeKey, m_caption;
    bool m_showsDisplay = true;
    bool m_culled = false;
    int64_t m_takenAt = 0;
    bool m_painted = false;
};

} // namespace quorin
