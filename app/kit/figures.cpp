// Figures, table cells and thumbnails (UI thread).
#include "kit/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "db/library_codes.h"
#include "kit/verdict.h"
#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

// A tertiary-coloured caption sits above a strong value, 1 pixel apart.
StackPanel* figure(const QString& caption, const QString& value)
{
    auto* panel = new StackPanel;
    panel->setSpacing(1);
    auto* top = new TextBlock(caption);
    top->setStyle(themeStyle("CaptionTextBlockStyle"));
    top->setForeground(themeBrush("TextFillColorTertiaryBrush"));
    auto* bottom = new TextBlock(value);
    bottom->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    // A narrow pane wraps a value ("23.4 MB of 23.4 MB") rather than cut it.
    bottom->setWrapping(TextWrapping::Wrap);
    panel->add(top);
    panel->add(bottom);
    return panel;
}

Grid* twoColumnGrid()
{
    auto* grid = new Grid;
    grid->setColumnSpacing(12);
    grid->setRowSpacing(10);
    grid->setColumns({GridLength::star(1), GridLength::star(1)});
    return grid;
}

// The figure is active unless it is empty and not chosen, so a chosen empty figure stays tappable
// and can be chosen again to show all. An inactive figure dims its value and gets neither a
// tooltip nor a tap handler. content->at(1) is the value TextBlock, which figure adds second.
Border* figureChoice(const QString& caption, const QString& value, bool empty, bool chosen,
                     std::function<void()> onChoose)
{
    const bool active = !empty || chosen;
    auto* border = new Border;
    border->setCornerRadius(CornerRadius(4));
    border->setPadding(Thickness(8, 4, 8, 4));
    if (chosen)
        border->setBackground(themeBrush("SubtleFillColorTertiaryBrush"));
    StackPanel* content = figure(caption, value);
    if (!active)
        static_cast<TextBlock*>(content->at(1))->setForeground(themeBrush("TextFillColorTertiaryBrush"));
    border->setChild(content);
    hoverable(border, active, chosen, {});
    if (active) {
        border->setToolTipText(chosen ? QStringLiteral("Showing only these photos. Choose it again to show them all.")
                                      : QStringLiteral("Show only these photos"));
        border->onTapped([onChoose](TapArgs&) {
            if (onChoose)
                onChoose();
        });
    }
    return border;
}

// Lays out a throwaway TextBlock without wrapping against a 1e6 square, so the result is the
// single-line natural width, rounded up to a whole pixel.
double oneLineWidth(const QString& text, const char* style, bool mono, bool title)
{
    TextBlock block(text);
    block.setStyle(themeStyle(style));
    if (mono)
        block.setFontFamily(QStringLiteral("Cascadia Mono, Consolas"));
    if (title)
        block.setFontWeight(QFont::DemiBold);
    block.setWrapping(TextWrapping::NoWrap);
    return std::ceil(block.measure(QSizeF(1e6, 1e6)).width());
}

namespace {

// A column's title, sort mark included, past the 4 its header cell keeps free on the right.
double titleWidth(const QString& title)
{
    return oneLineWidth(title, "CaptionTextBlockStyle", false, true) + 4;
}

// Gives the width of the widest body text given, or 0 for an empty list.
double bodyWidth(std::initializer_list<const char*> texts)
{
    double widest = 0;
    for (const char* text : texts)
        widest = std::max(widest, oneLineWidth(QString::fromUtf8(text), "BodyTextBlockStyle", false, false));
    return widest;
}

} // namespace

// The columns are measured once, on the first call, and every later grid shares them. Each star
// column's second argument is the wider of its title with its sort mark and its usual text; for
// example, the date columns fit both "59m ago" and "just now".
Grid* photoTableGrid()
{
    // Narrow windows share out only what the columns leave past their titles and usual texts: a
    // cut age or camera name ("19s …", "Unkno…") reads as nothing. The UUID, which the row's
    // tooltip also gives, leaves the table when even that room is missing.
    static const std::vector<GridLength> columns = [] {
        const double age = bodyWidth({"59m ago", "just now"});
        // Imported and Captured are both sized for the same age texts, and each also fits its own
        // title.
        const double imported = std::max(titleWidth(QString::fromUtf8("Imported ▼")), age);
        const double captured = std::max(titleWidth(QString::fromUtf8("Captured ▼")), age);
        const double camera =
            std::max(titleWidth(QString::fromUtf8("Camera ▲")), bodyWidth({"Unknown camera", "Virtual camera"}));
        const double file = std::max(titleWidth(QString::fromUtf8("File ▲")),
                                     oneLineWidth(QStringLiteral("IMG_0000.JPG"), "CaptionTextBlockStyle", true, false));
        const double uuid = std::max(titleWidth(QStringLiteral("UUID")),
                                     oneLineWidth(QStringLiteral("00000f"), "CaptionTextBlockStyle", true, false));
        return std::vector<GridLength>{GridLength::pixels(60),
                                       GridLength::star(0.9, imported),
                                       GridLength::star(0.9, captured),
                                       GridLength::star(1.2, camera),
                                       GridLength::star(1.8, file),
                                       GridLength::pixels(84),
                                       GridLength::star(1.1, titleWidth(QStringLiteral("Tags"))),
                                       GridLength::pixels(96),
                                       GridLength::star(0.5, uuid).givingWay(1)};
    }();
    auto* grid = new Grid;
    grid->setColumnSpacing(PHOTO_TABLE_SPACING);
    grid->setColumns(columns);
    return grid;
}

// Keeps the last six characters. An id of six or fewer is shown whole, so a 36-character id shows
// only its final 6.
QString photoIdTail(const std::string& id)
{
    constexpr size_t TAIL = 6;
    return QString::fromStdString(id.size() > TAIL ? id.substr(id.size() - TAIL) : id);
}

// The cell is one line, cut with an ellipsis and centred vertically in row 0 of the given column.
// Mono cells use the smaller caption style.
TextBlock* monoText(const QString& text, int column, bool mono, const QString& brushKey)
{
    auto* cell = new TextBlock(text);
    if (mono) {
        cell->setStyle(themeStyle("CaptionTextBlockStyle"));
        cell->setFontFamily(QStringLiteral("Cascadia Mono, Consolas"));
    } else {
        cell->setStyle(themeStyle("BodyTextBlockStyle"));
    }
    cell->setForeground(themeBrush(brushKey));
    cell->setWrapping(TextWrapping::NoWrap);
    cell->setTrimming(TextTrimming::CharacterEllipsis);
    cell->setVerticalAlignment(VAlign::Center);
    cell->setGridPosition(0, column);
    return cell;
}

bool pathExists(const std::string& path)
{
    // An empty path counts as absent without touching the file system. u8path reads the string as
    // UTF-8.
    if (path.empty())
        return false;
    std::error_code error;
    // An unreadable volume is as good as absent to a page being built: never throw into it.
    return std::filesystem::exists(std::filesystem::u8path(path), error) && !error;
}

namespace {

TextBlock* thumbPlaceholder(const QString& placeholder)
{
    auto* text = new TextBlock(placeholder);
    text->setStyle(themeStyle("CaptionTextBlockStyle"));
    text->setForeground(themeBrush("TextFillColorTertiaryBrush"));
    text->setWrapping(TextWrapping::Wrap);
    text->setTextAlignment(Qt::AlignHCenter);
    text->setHorizontalAlignment(HAlign::Center);
    text->setVerticalAlignment(VAlign::Center);
    text->setMargin(Thickness(10));
    return text;
}

} // namespace

// A width of 0 or less leaves the frame's width to layout. The decode width is the frame width
// when one is given, else decodeWidth, else the file's own, so width 120 with decodeWidth 400
// decodes at 120. Without a placeholder, a missing file leaves the frame empty and a failed decode
// is not watched.
Border* photoThumb(const std::string& path, double width, double height, Stretch stretch, const QString& placeholder,
                   int decodeWidth)
{
    auto* frame = new Border;
    if (width > 0)
        frame->setWidth(width);
    frame->setHeight(height);
    frame->setCornerRadius(CornerRadius(2));
    frame->setBackground(themeBrush("ControlFillColorSecondaryBrush"));
    if (pathExists(path)) {
        auto* image = new Image;
        image->setStretch(stretch);
        if (width > 0)
            image->setDecodePixelWidth(int(width));
        else if (decodeWidth > 0)
            image->setDecodePixelWidth(decodeWidth);
        if (!placeholder.isEmpty()) {
            // A corrupt file reads as no file; the frame outlives the image it replaces.
            QPointer<Border> holder(frame);
            // The QPointer turns null if the frame is deleted before decoding ends, so a late
            // callback does nothing rather than touch a deleted frame.
            image->onDecoded([holder, placeholder](bool loaded) {
                if (!loaded && holder)
                    holder->setChild(thumbPlaceholder(placeholder));
            });
        }
        image->setSource(QString::fromStdString(path));
        frame->setChild(image);
    } else if (!placeholder.isEmpty()) {
        frame->setChild(thumbPlaceholder(placeholder));
    }
    return frame;
}

// A fixed 180 × 120 frame is filled edge to edge and decoded 180 pixels wide. A missing file
// leaves it empty, with no placeholder.
Border* liveThumb(const std::string& path)
{
    auto* frame = new Border;
    frame->setWidth(180);
    frame->setHeight(120);
    frame->setCornerRadius(CornerRadius(2));
    frame->setBackground(themeBrush("ControlFillColorSecondaryBrush"));
    if (pathExists(path)) {
        auto* image = new Image;
        image->setStretch(Stretch::UniformToFill);
        image->setDecodePixelWidth(180);
        image->setSource(QString::fromStdString(path));
        frame->setChild(image);
    }
    return frame;
}

// A row with an empty path or on an unreadable volume counts as not on disk.
bool fileOnDisk(const quorin::PhotoFileRow& row)
{
    return pathExists(row.path);
}

// Display and thumbnail renditions count as not held even when they are on disk. Every other kind
// counts once its path exists.
bool fileHeldHere(const quorin::PhotoFileRow& row)
{
    const std::string& kind = row.kind;
    // Copies made here from the original are not what freeing space is about: only an original or
    // a camera's preview held on disk is.
    if (kind == zq::RENDITION_DISPLAY || kind == zq::RENDITION_THUMBNAIL)
        return false;
    return fileOnDisk(row);
}

} // namespace zq::kit
