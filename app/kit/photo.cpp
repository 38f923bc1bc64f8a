// Photo frames, rows and tiles (UI thread). Handlers hold their own copies of the UUID and the
// hooks, so the caller's may go as soon as a builder returns.
#include "kit/photo.h"

#include <algorithm>

#include <QPointer>

#include "kit/figures.h"
#include "kit/pills.h"
#include "kit/verdict.h"
#include "ui/age_texts.h"
#include "ui/control_style.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace zq::kit {

using namespace zq::ui;

// The 2-pixel border starts transparent, so paintPhotoSelected can colour it later without
// changing the frame's size.
Border* photoOutline(const std::string& photo, bool marked, Panel* panel, const PhotoHooks& hooks)
{
    auto* frame = new Border;
    frame->setBorderThickness(Thickness(2));
    frame->setBorderBrush(solidBrush(argb(0x00000000)));
    frame->setCornerRadius(CornerRadius(4));
    // Marked photos get the status tint on the frame, and the hover tint goes on the inner panel,
    // so the two never overwrite each other.
    frame->setBackground(marked ? statusColor(3) : solidBrush(argb(0x00000000)));
    // The selection paints over the frame and gives the marked tint back when it moves on.
    frame->setProperty(kMarkedProperty, marked);
    // The caller may yet swap the frame's child: the handlers must not outlive the panel.
    const QPointer<Panel> tinted(panel);
    // The hover fill appears only for photos that are neither marked nor kept. The hover hook is
    // told in every case. isKept, hover and keep are called without a check, so callers must set
    // them.
    frame->onPointerEntered([photo, marked, panel = tinted, hooks] {
        if (panel && !marked && !hooks.isKept(photo))
            panel->setBackground(themeBrush("SubtleFillColorSecondaryBrush"));
        hooks.hover(photo, true);
    });
    // Leaving always clears the panel's fill, whether or not it was tinted.
    frame->onPointerExited([photo, panel = tinted, hooks] {
        if (panel)
            panel->setBackground(nullptr);
        hooks.hover(photo, false);
    });
    // The hover fill is cleared before the photo is kept.
    frame->onTapped([photo, panel = tinted, hooks](TapArgs&) {
        if (panel)
            panel->setBackground(nullptr);
        hooks.keep(photo);
    });
    // open is optional; without it a double tap does nothing.
    frame->onDoubleTapped([photo, hooks](TapArgs&) {
        if (hooks.open)
            hooks.open(photo);
    });
    return frame;
}

// A selected frame gets the selection fill and the accent border. Otherwise the border turns
// transparent and the fill comes back from the property photoOutline stored: the status tint when
// marked, else an empty Brush.
void paintPhotoSelected(Border* frame, bool selected)
{
    if (selected) {
        frame->setBackground(selectionFill());
        frame->setBorderBrush(themeBrush("AccentFillColorDefaultBrush"));
        return;
    }
    frame->setBorderBrush(solidBrush(argb(0x00000000)));
    frame->setBackground(frame->property(kMarkedProperty).toBool() ? statusColor(3) : Brush());
}

void leadsToPhoto(TextBlock* text, const std::string& photo, const PhotoHooks& hooks)
{
    // Without an open hook the name stays plain text with no underline or tap.
    if (!hooks.open)
        return;
    text->onPointerEntered([text] { text->setUnderline(true); });
    text->onPointerExited([text] { text->setUnderline(false); });
    auto open = hooks.open;
    // The tap is marked handled before the photo opens.
    text->onTapped([photo, open](TapArgs& args) {
        args.handled = true;
        open(photo);
    });
}

namespace {

QString shownFileName(const quorin::LibraryPageRow& row)
{
    return utf8ToHstring(fileNameOf(row.storedPath, row.originalName));
}

StackPanel* stars(const std::string& photo, int rating, const PhotoHooks& hooks)
{
    auto rate = hooks.rate;
    // The rate hook receives both the current rating and the chosen one.
    return starRow(rating, QStringLiteral("BodyTextBlockStyle"), [photo, rating, rate](int chosen) {
        if (rate)
            rate(photo, rating, chosen);
    });
}

TextBlock* mark(const std::string& photo, bool marked, const PhotoHooks& hooks)
{
    auto toggle = hooks.toggleCull;
    // The toggle hook receives the photo's current marked state.
    return verdictMark(marked, [photo, marked, toggle] {
        if (toggle)
            toggle(photo, marked);
    });
}

TextBlock* timeCell(int64_t micros, int columnIndex, AgeTexts* ages)
{
    // The cell shows relative time with the full date as its tooltip. When `ages` is given, it is
    // handed the cell with its time.
    TextBlock* cell = monoText(relativeTime(micros), columnIndex, false, "TextFillColorPrimaryBrush");
    cell->setToolTipText(dateTimeText(micros));
    if (ages)
        ages->show(cell, micros);
    return cell;
}

} // namespace

Border* photoRow(const quorin::LibraryPageRow& row, const std::vector<std::string>& filterValues,
                 const PhotoHooks& hooks, AgeTexts* ages)
{
    const std::string& photo = row.id;
    const bool marked = row.marked;
    // The row uses the nine-column table grid.
    Grid* grid = photoTableGrid();
    grid->setMinHeight(44);
    grid->setPadding(Thickness(4, 2, 4, 2));
    // The grid draws no border of its own: the line under the row is a one-pixel rule below it.
    auto* rule = new Border;
    rule->setHeight(1);
    rule->setVerticalAlignment(VAlign::Bottom);
    rule->setBackground(themeBrush("CardStrokeColorDefaultBrush"));
    // The rule spans all nine columns along the row's bottom. It is added last, after every cell.
    rule->setGridPosition(0, 0, 1, 9);

    Border* thumb = photoThumb(row.thumbnailPath, 54, 36, Stretch::UniformToFill, QString());
    thumb->setHorizontalAlignment(HAlign::Left);
    thumb->setGridPosition(0, 0);
    grid->add(thumb);

    const int64_t imported = row.importedAt;
    // An import time of 0 shows a dash in the tertiary colour instead of a time.
    if (imported != 0)
        grid->add(timeCell(imported, 1, ages));
    else
        grid->add(monoText(QStringLiteral("—"), 1, false, "TextFillColorTertiaryBrush"));
    grid->add(timeCell(row.capturedAt, 2, ages));
    grid->add(monoText(utf8ToHstring(row.camera), 3, false, "TextFillColorPrimaryBrush"));

    // The name the camera gave: stored names share a long prefix and were cut to "QN…" alike.
    const QString stored = shownFileName(row);
    // The camera's name is preferred. The tooltip adds "Stored as …" only when the stored name
    // differs.
    const QString name = row.originalName.empty() ? stored : utf8ToHstring(row.originalName);
    TextBlock* file = monoText(name, 4, true, "TextFillColorPrimaryBrush");
    file->setToolTipText(name == stored ? name : name + QStringLiteral("\nStored as ") + stored);
    leadsToPhoto(file, photo, hooks);
    grid->add(file);

    const std::string& width = row.width;
    const std::string& height = row.height;
    // The size shows only when both sides are other than "0"; for example, "6000" and "4000" give
    // "6000×4000". Otherwise the cell is empty.
    const QString size =
        width != "0" && height != "0" ? utf8ToHstring(width) + QStringLiteral("×") + utf8ToHstring(height) : QString();
    grid->add(monoText(size, 5, false, "TextFillColorPrimaryBrush"));

    const std::vector<std::string> tags = splitUnits(row.tags);
    if (tags.empty()) {
        grid->add(monoText(QStringLiteral("—"), 6, false, "TextFillColorTertiaryBrush"));
    } else {
        auto* pills = new StackPanel(Orientation::Horizontal);
        pills->setSpacing(4);
        pills->setGridPosition(0, 6);
        for (const std::string& tag : tags) {
            // A tag that is among the active filter values is drawn as chosen.
            const bool chosen = std::find(filterValues.begin(), filterValues.end(), tag) != filterValues.end();
            pills->add(tagPill(tag, chosen, hooks.filterBy));
        }
        grid->add(pills);
    }

    auto* verdict = new StackPanel(Orientation::Horizontal);
    verdict->setVerticalAlignment(VAlign::Center);
    verdict->setGridPosition(0, 7);
    verdict->add(stars(photo, int(row.rating), hooks));
    verdict->add(mark(photo, marked, hooks));
    grid->add(verdict);

    // The UUID cell shows only the tail in mono; the full id is in its tooltip.
    TextBlock* uuid = monoText(photoIdTail(photo), 8, true, "TextFillColorSecondaryBrush");
    uuid->setToolTipText(utf8ToHstring(photo));
    grid->add(uuid);
    grid->add(rule);

    // The hover fill goes on the grid, inside the frame.
    Border* frame = photoOutline(photo, marked, grid, hooks);
    frame->setChild(grid);
    return frame;
}

Border* photoCard(const quorin::LibraryPageRow& row, const PhotoHooks& hooks)
{
    const std::string& photo = row.id;
    const bool marked = row.marked;
    auto* panel = new StackPanel;
    panel->setSpacing(4);
    panel->setPadding(Thickness(6));
    // Unlike the row, a card with no thumbnail shows "No thumbnail yet".
    panel->add(photoThumb(row.thumbnailPath, 176, 118, Stretch::UniformToFill, QStringLiteral("No thumbnail yet")));

    // The tile is too narrow for a stored name past its shared prefix: the name the camera gave
    // tells two tiles apart.
    const QString name = row.originalName.empty() ? shownFileName(row) : utf8ToHstring(row.originalName);
    auto* file = new TextBlock(name);
    file->setStyle(themeStyle("CaptionTextBlockStyle"));
    file->setFontFamily(QStringLiteral("Cascadia Mono, Consolas"));
    file->setWrapping(TextWrapping::NoWrap);
    file->setTrimming(TextTrimming::CharacterEllipsis);
    file->setToolTipText(name);
    leadsToPhoto(file, photo, hooks);
    panel->add(file);

    // Both children share the grid's single cell: stars on the left, mark on the right.
    auto* verdict = new Grid;
    StackPanel* starPanel = stars(photo, int(row.rating), hooks);
    starPanel->setHorizontalAlignment(HAlign::Left);
    TextBlock* markText = mark(photo, marked, hooks);
    markText->setHorizontalAlignment(HAlign::Right);
    verdict->add(starPanel);
    verdict->add(markText);
    panel->add(verdict);

    Border* frame = photoOutline(photo, marked, panel, hooks);
    // Every tile is a fixed 190 by 190, pinned to the top left of its slot.
    frame->setWidth(190);
    frame->setHeight(190);
    frame->setHorizontalAlignment(HAlign::Left);
    frame->setVerticalAlignment(VAlign::Top);
    frame->setChild(panel);
    return frame;
}

} // namespace zq::kit
