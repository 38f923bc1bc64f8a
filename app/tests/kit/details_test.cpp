// Fact rows and the preview pane: what it holds with and without a photo, the histogram section,
// and the wording of each fact.
#include <QFontMetricsF>
#include <gtest/gtest.h>

#include "kit/buttons.h"
#include "kit/details.h"
#include "kit_support.h"
#include "ui/controls.h"
#include "ui/text.h"
#include "ui/text_formats.h"

using namespace zq::ui;
using namespace zq::kit;

namespace {

// A fact row is a grid whose second child is the value text block.
QString valueOf(Element* row)
{
    return static_cast<TextBlock*>(static_cast<Grid*>(row)->at(1))->text();
}

// A 6000 by 4000 photo is 24,000,000 pixels, which the dimensions fact shows as "24.0 MP".
PreviewPhoto samplePhoto()
{
    PreviewPhoto p;
    p.fileName = "IMG_0001.CR3";
    p.cameraLabel = "Body A";
    p.cameraText = "Studio";
    p.originalName = "IMG_0001.CR3";
    p.capturedAt = 1'700'000'000'000'000;
    p.width = 6000;
    p.height = 4000;
    p.sessionNumber = 12;
    p.sessionName = "Wedding";
    return p;
}

// The six fact values, the last six children of the pane.
std::vector<QString> factsOf(Panel* pane)
{
    std::vector<QString> facts;
    // With the pane's 8 children, this reads indices 2 to 7.
    for (int i = pane->count() - 6; i < pane->count(); ++i)
        facts.push_back(valueOf(pane->at(i)));
    return facts;
}

} // namespace

// With no photo and the third argument true, the pane holds a thumbnail holding the hint text, the
// section row with a closed chevron, and six facts that each read "—". Clicking the row calls the
// section's handler.
TEST(PreviewDetails, NoPhotoClosedAndOpen)
{
    StackPanel pane;
    int toggles = 0;
    previewDetails(&pane, std::nullopt, true, {false, std::nullopt, [&] { ++toggles; }});
    ASSERT_EQ(pane.count(), 8);
    auto* thumb = static_cast<Border*>(pane.at(0));
    EXPECT_EQ(static_cast<TextBlock*>(thumb->child())->text(),
              QStringLiteral("Point at a row to see it here. Click one to keep it."));
    auto* row = static_cast<Button*>(pane.at(1));
    auto* chevron = static_cast<TextBlock*>(static_cast<Grid*>(row->content())->at(0));
    EXPECT_EQ(chevron->text(), kChevronClosed);
    EXPECT_EQ(factsOf(&pane), std::vector<QString>(6, QStringLiteral("—")));
    row->click();
    EXPECT_EQ(toggles, 1);

    // The same pane is filled again and still holds 8 children, so each call replaces the pane's
    // contents rather than adding to them. With the third argument false there is no thumbnail,
    // and index 1 is the histogram strip.
    previewDetails(&pane, std::nullopt, false, {true, std::nullopt, {}});
    ASSERT_EQ(pane.count(), 8) << "no thumbnail; the histogram strip instead";
    auto* strip = static_cast<Border*>(pane.at(1));
    EXPECT_EQ(strip->child(), nullptr) << "no photo: an empty bar, no placeholder text";

    // With a photo but the section's optional left empty, the strip shows the no-histogram text
    // instead of an empty bar.
    previewDetails(&pane, samplePhoto(), false, {true, std::nullopt, {}});
    strip = static_cast<Border*>(pane.at(1));
    ASSERT_NE(dynamic_cast<TextBlock*>(strip->child()), nullptr);
    EXPECT_EQ(static_cast<TextBlock*>(strip->child())->text(), QStringLiteral("No histogram for this photo"));
}

// Each case changes a copy of the sample photo and reads one fact. The camera fact joins label and
// second text with " · " and drops a second text made only of zeros. A capture time of 0 and a
// non-positive width or height give "—". For 2^40 by 2^40 the pixel count, 2^80, does not fit in
// 64 bits, so the dimensions are shown without megapixels.
TEST(PreviewDetails, FactWording)
{
    struct Case {
        const char* name;
        std::function<void(PreviewPhoto&)> change;
        int fact; // 0 File ... 5 Session
        QString expected;
    };
    const Case cases[] = {
        {"camera with second text", [](auto&) {}, 1, QStringLiteral("Body A · Studio")},
        {"camera label alone has no separator", [](auto& p) { p.cameraText.clear(); }, 1, QStringLiteral("Body A")},
        {"second text alone", [](auto& p) { p.cameraLabel.clear(); }, 1, QStringLiteral("Studio")},
        {"a serial of zeros is no serial",
         [](auto& p) {
             p.cameraLabel = QStringLiteral("Z 6_2");
             p.cameraText = QStringLiteral("0");
         },
         1, QStringLiteral("Z 6_2")},
        {"nor a longer one", [](auto& p) { p.cameraText = QStringLiteral("0000000"); }, 1, QStringLiteral("Body A")},
        {"a serial with zeros in it stays", [](auto& p) { p.cameraText = QStringLiteral("3000120"); }, 1,
         QStringLiteral("Body A · 3000120")},
        {"captured at", [](auto&) {}, 3, dateTimeText(1'700'000'000'000'000)},
        {"no capture time", [](auto& p) { p.capturedAt = 0; }, 3, QStringLiteral("—")},
        {"dimensions with megapixels", [](auto&) {}, 4, QStringLiteral("6000 × 4000 · 24.0 MP")},
        {"width 0", [](auto& p) { p.width = 0; }, 4, QStringLiteral("—")},
        {"height negative", [](auto& p) { p.height = -3; }, 4, QStringLiteral("—")},
        {"a product past 64 bits leaves out the megapixels", [](auto& p) { p.width = p.height = int64_t(1) << 40; }, 4,
         QStringLiteral("1099511627776 × 1099511627776")},
        {"session number and name", [](auto&) {}, 5, QStringLiteral("#12 Wedding")},
        {"session number without a name", [](auto& p) { p.sessionName.clear(); }, 5, QStringLiteral("#12")},
        {"session 0 shows the name alone", [](auto& p) { p.sessionNumber = 0; }, 5, QStringLiteral("Wedding")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewPhoto p = samplePhoto();
        c.change(p);
        StackPanel pane;
        previewDetails(&pane, p, true, {false, std::nullopt, {}});
        EXPECT_EQ(factsOf(&pane).at(size_t(c.fact)), c.expected);
    }
}

// In a 300 wide window, a 124-character value wraps whole onto more than two lines. Its tooltip
// carries the full value.
TEST(MetadataBlock, LongValueWrapsWholeWithTheWholeValueAsTooltip)
{
    const QString longName = QString(120, QChar('x')) + ".CR3";
    Grid* row = metadataBlock("File", longName, true);
    auto window = kittest::shown(row, 300, 200);
    auto* value = static_cast<TextBlock*>(row->at(1));
    EXPECT_FALSE(value->isTrimmed()) << "the narrow pane wraps a long value rather than cutting its end";
    EXPECT_GT(value->height(), 2 * QFontMetricsF(value->font()).height()) << "on several lines";
    EXPECT_EQ(value->toolTipText(), longName);
    // An empty value is shown as a dash, and that dash gets no tooltip.
    std::unique_ptr<Grid> empty(metadataBlock("Camera", "", false));
    EXPECT_EQ(static_cast<TextBlock*>(empty->at(1))->toolTipText(), QString()) << "the dash has no tooltip";
}
