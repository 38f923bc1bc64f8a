// Theme rules: the forced light and dark brushes, the computer's theme, status colours, brushes that
// follow a change of theme, windows of their own that take it, the dictionary lookups, and unknown
// keys that must show a placeholder instead of failing.
#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPalette>
#include <QToolTip>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/painted_colours.h"
#include "ui/control_style.h"
#include "ui/controls.h"
#include "ui/element.h"
#include "ui/text.h"
#include "ui/theme.h"

using namespace zq::ui;
using guitest::contrast;

namespace {

// std::get_if returns null when the value is not a colour, for example a missing key or a brush.
// The caller then gets an invalid QColor that compares unequal to any real colour.
QColor themeColour(const char* themeKey, const char* key)
{
    const ResourceValue v = themeLookup(applicationResources(), themeKey, key);
    const QColor* c = std::get_if<QColor>(&v);
    return c ? *c : QColor();
}

// Same as themeColour, but through the plain resource lookup instead of a theme dictionary.
QColor resourceColour(const char* key)
{
    const ResourceValue v = resourceLookup(applicationResources(), key);
    const QColor* c = std::get_if<QColor>(&v);
    return c ? *c : QColor();
}

// Sets the computer's theme through the palette, as a desktop would, and the theme choice.
class ThemeScope {
public:
    // Copies the current palette and changes only its Window colour to 0x202020 or 0xF3F3F3,
    // standing for a dark or light computer. In these tests choice 0 follows the computer, 1
    // forces light and 2 forces dark.
    ThemeScope(int choice, bool computerDark) : m_palette(QApplication::palette())
    {
        QPalette p = m_palette;
        p.setColor(QPalette::Window, computerDark ? QColor(0x20, 0x20, 0x20) : QColor(0xF3, 0xF3, 0xF3));
        QApplication::setPalette(p);
        // The palette is set before the choice, and the destructor undoes them in reverse order.
        setThemeChoice(choice);
    }
    ~ThemeScope()
    {
        // The choice goes back to following the computer before the original palette returns, so
        // nothing is left forced between tests.
        setThemeChoice(0);
        QApplication::setPalette(m_palette);
    }

private:
    // The palette in force when the scope began, restored at its end.
    QPalette m_palette;
};

} // namespace

TEST(Theme, FollowingTheComputerUsesTheSharedResourceBrush)
{
    ThemeScope scope(0, true);
    EXPECT_TRUE(isDarkTheme());
    const Brush a = themeBrush("TextFillColorPrimaryBrush");
    const Brush b = themeBrush("TextFillColorPrimaryBrush");
    // Following the computer, the same brush object comes back on every call; the forced case
    // below builds one per call.
    EXPECT_EQ(a.get(), b.get()) << "theme 0 hands out the application's shared brush";
    // The dark computer's colours come from the "Default" dictionary, which the forced-dark row
    // below uses as well.
    EXPECT_EQ(a->color, themeColour("Default", "TextFillColorPrimary"));
}

TEST(Theme, ForcedThemeRules)
{
    struct Row {
        const char* fault;
        int choice;
        bool computerDark;
        const char* key;
        QColor expected;
    };
    // In the forced dark theme, accent fill and text take Light2 and Light3. In the forced light
    // theme they take Dark1 and Dark2, whatever the computer shows.
    const Row rows[] = {
        {"dark accent fill from Light2", 2, false, "AccentFillColorDefaultBrush",
         resourceColour("SystemAccentColorLight2")},
        {"light accent fill from Dark1", 1, true, "AccentFillColorDefaultBrush",
         resourceColour("SystemAccentColorDark1")},
        {"dark accent text from Light3", 2, false, "AccentTextFillColorPrimaryBrush",
         resourceColour("SystemAccentColorLight3")},
        {"light accent text from Dark2", 1, true, "AccentTextFillColorPrimaryBrush",
         resourceColour("SystemAccentColorDark2")},
        {"forced light ignores a dark computer", 1, true, "TextFillColorSecondaryBrush",
         themeColour("Light", "TextFillColorSecondary")},
        {"forced dark ignores a light computer", 2, false, "CardBackgroundFillColorDefaultBrush",
         themeColour("Default", "CardBackgroundFillColorDefault")},
        // No colour "ButtonBorder": the application's brush under the computer's theme decides.
        {"brush without a colour falls back to the resources", 2, false, "ButtonBorderBrush",
         std::get<Brush>(resourceLookup(applicationResources(), "ButtonBorderBrush"))->color},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        // A fresh scope per row undoes each row's choice and palette before the next row.
        ThemeScope scope(row.choice, row.computerDark);
        const Brush brush = themeBrush(row.key);
        ASSERT_TRUE(brush);
        EXPECT_EQ(brush->color, row.expected);
        // A forced choice alone decides darkness; computerDark plays no part.
        EXPECT_EQ(isDarkTheme(), row.choice == 2);
    }
    ThemeScope scope(1, false);
    EXPECT_NE(themeBrush("TextFillColorPrimaryBrush").get(), themeBrush("TextFillColorPrimaryBrush").get())
        << "a forced theme builds a new brush per call";
    // The forced-light row above can only tell the dictionaries apart if these two colours differ.
    EXPECT_NE(themeColour("Light", "TextFillColorSecondary"), themeColour("Default", "TextFillColorSecondary"));
}

TEST(Theme, StatusColours)
{
    struct Row {
        int kind;
        uint32_t light;
        uint32_t dark;
    };
    // Kind 0 covers unknown kinds as well, so 7 and -1 share its colours. Kinds 1 to 3 each have
    // their own pair.
    const Row rows[] = {
        {0, 0xFFA86A00, 0xFFF5A623}, {7, 0xFFA86A00, 0xFFF5A623}, {-1, 0xFFA86A00, 0xFFF5A623},
        {1, 0xFF767676, 0xFF858A91}, {2, 0xFFB3261E, 0xFFFF8A80}, {3, 0xFFFBE3E0, 0xFF4A2529},
    };
    for (const Row& row : rows) {
        {
            // The light case forces light on a dark computer, so the forced choice must win over
            // the computer.
            ThemeScope light(1, true);
            EXPECT_EQ(statusColor(row.kind)->color, argb(row.light)) << "kind " << row.kind << " light";
        }
        {
            ThemeScope dark(0, true);
            EXPECT_EQ(statusColor(row.kind)->color, argb(row.dark)) << "kind " << row.kind << " dark computer";
        }
    }
    ThemeScope light(1, false);
    // The tint is the light theme's Dark1 accent at 14% opacity, kept as a separate opacity rather
    // than baked into the colour.
    EXPECT_DOUBLE_EQ(accentTint()->opacity, 0.14);
    EXPECT_EQ(accentTint()->color, resourceColour("SystemAccentColorDark1"));
}

// An element keeps the brushes it was built with. Each brush the theme hands out paints in the
// theme in force, not in the one it was taken under: built before the stored theme was applied (a
// fresh start) or before the photographer chose another, it still reads.
TEST(Theme, BrushesTakenBeforeAThemeChangePaintInTheNewTheme)
{
    struct Row {
        // Printed with the row and the change when a check fails.
        const char* fault; // what would keep the old theme's colour
        std::function<Brush()> take;
    };
    const Row rows[] = {
        {"a theme brush", [] { return themeBrush("TextFillColorSecondaryBrush"); }},
        {"the accent, rebuilt for a forced theme", [] { return themeBrush("AccentFillColorDefaultBrush"); }},
        {"a text block's own colour", [] { return TextBlock().foreground(); }},
        {"a button's background",
         [] { return std::unique_ptr<Button>(Button::withText("Get the viewing copy"))->currentBackground(); }},
        {"a theme brush at another opacity", [] { return withOpacity(themeBrush("TextFillColorPrimaryBrush"), 0.15); }},
        {"the accent tint", [] { return accentTint(); }},
        {"an alert colour", [] { return statusColor(2); }},
        {"a marked tile's fill", [] { return statusColor(3); }},
        {"the selection fill", [] { return selectionFill(); }},
    };
    struct Change {
        const char* name;
        int from, to;
        bool computerDark;
    };
    const Change changes[] = {
        {"following a light computer, then dark", 0, 2, false},
        {"following a dark computer, then light", 0, 1, true},
        {"light, then dark", 1, 2, true},
        {"dark, then light", 2, 1, false},
    };
    // Every row is tried under each change: forced to forced, and following to forced in both
    // directions.
    for (const Change& change : changes) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.fault) + ", " + change.name);
            ThemeScope scope(change.from, change.computerDark);
            // Held across the change; this object is the one that must report the new theme.
            const Brush taken = row.take();
            const QColor before = taken->effectiveColor();
            // Switched directly. The scope's destructor still resets the choice to 0 afterward.
            setThemeChoice(change.to);
            const QColor now = row.take()->effectiveColor();
            // Checks that the two themes really differ for this row, so the equality below is not
            // trivially true.
            EXPECT_NE(now, before) << "the themes differ here";
            EXPECT_EQ(taken->effectiveColor(), now)
                << "painted " << taken->effectiveColor().name(QColor::HexArgb).toStdString() << ", the theme's "
                << now.name(QColor::HexArgb).toStdString();
        }
    }
}

// A tooltip or a menu is a window of its own: the main window's palette does not reach it, and it
// drew in the computer's colours, a light box in the dark theme. Shown, each takes the theme's,
// also after the photographer chose another theme.
TEST(Theme, WindowsOfTheirOwnTakeTheThemeWhenShown)
{
    // Installed before any widget is created or shown here.
    installControlStyle();
    // A shown top-level window gives the menu, the combo box and Qt's tooltip something to open
    // from.
    QWidget window;
    window.resize(300, 200);
    window.show();
    QMenu menu(&window);
    menu.addAction("Continue session");
    QComboBox box(&window);
    box.addItems({"Light", "Dark"});
    struct Row {
        const char* fault; // the window that kept the computer's colours
        std::function<QWidget*()> show;
        std::function<void()> hide;
    };
    const Row rows[] = {
        {"a tooltip",
         [] {
             ToolTipPopup::show("Close this notice", QPoint(10, 10));
             return ToolTipPopup::current();
         },
         [] { ToolTipPopup::hide(); }},
        {"a drop-down's menu",
         [&] {
             menu.popup(QPoint(10, 10));
             return &menu;
         },
         [&] { menu.hide(); }},
        {"a combo box's list",
         [&] {
             box.showPopup();
             return box.view()->window();
         },
         [&] { box.hidePopup(); }},
        {"Qt's own tooltip, a plain button's",
         [&] {
             QToolTip::showText(QPoint(10, 10), "Settings", &window);
             // Qt's own tooltip is a top-level widget of class QTipLabel, so it is found among the
             // visible top-levels. Null if absent, which the assert below reports.
             for (QWidget* top : QApplication::topLevelWidgets())
                 if (top->inherits("QTipLabel") && top->isVisible())
                     return top;
             return static_cast<QWidget*>(nullptr);
         },
         [] { QToolTip::hideText(); }},
    };
    for (const bool computerDark : {false, true}) {
        // Only the forced themes are tried, each on a light and a dark computer.
        for (const int choice : {2, 1}) {
            ThemeScope scope(choice, computerDark);
            // The palette the theme builds from the application palette. The main window gets it,
            // and each popup must match its Window and WindowText colours.
            const QPalette theme = themePalette(QApplication::palette());
            window.setPalette(theme);
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(row.fault) + (choice == 2 ? " in the dark theme" : " in the light theme") +
                             (computerDark ? " on a dark computer" : " on a light computer"));
                QWidget* shown = row.show();
                ASSERT_NE(shown, nullptr);
                // Lets the events that follow a show run before the popup's palette is read.
                QCoreApplication::processEvents();
                // What it paints its ground and its text with.
                EXPECT_EQ(shown->palette().color(shown->backgroundRole()).name().toStdString(),
                          theme.color(QPalette::Window).name().toStdString());
                EXPECT_EQ(shown->palette().color(shown->foregroundRole()).name().toStdString(),
                          theme.color(QPalette::WindowText).name().toStdString());
                // Hidden before the next row, so only one popup is up at a time.
                row.hide();
            }
        }
    }
}

TEST(Theme, ThemeLookupSearchesMergedDictionariesInOrderAndResourceLookupLastFirst)
{
    auto first = std::make_shared<ResourceDictionary>();
    first->themeDictionaries["Light"] = std::make_shared<ResourceDictionary>();
    first->themeDictionaries["Light"]->entries["X"] = QColor(1, 1, 1);
    first->entries["Y"] = QColor(1, 1, 1);
    auto second = std::make_shared<ResourceDictionary>();
    second->themeDictionaries["Light"] = std::make_shared<ResourceDictionary>();
    second->themeDictionaries["Light"]->entries["X"] = QColor(2, 2, 2);
    second->entries["Y"] = QColor(2, 2, 2);
    ResourceDictionary root;
    // Two merged dictionaries give each key a different colour, which shows the search order.
    root.merged = {first, second};

    // The theme lookup goes through the merged dictionaries from index 0, and the first match
    // wins.
    EXPECT_EQ(std::get<QColor>(themeLookup(root, "Light", "X")), QColor(1, 1, 1)) << "index order from 0";
    // A theme name with no dictionary of its own gives std::monostate, not a colour from another
    // theme.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(themeLookup(root, "Default", "X")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(themeLookup(root, "Light", "Y"))) << "only theme dictionaries";
    // The plain lookup searches from the last merged dictionary, so the second dictionary's colour
    // wins.
    EXPECT_EQ(std::get<QColor>(resourceLookup(root, "Y")), QColor(2, 2, 2)) << "a later merged dictionary wins";
}

TEST(Theme, UnknownKeysShowAPlaceholderAndWarnOnce)
{
    zqtest::LogCapture log;
    // The missing brush is asked for under each of the three choices. The placeholder colour must
    // come back every time.
    for (int choice : {0, 1, 2}) {
        ThemeScope scope(choice, false);
        const Brush missing = themeBrush("NoSuchBrush");
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->color, argb(kMissingResourceColor));
    }
    {
        // "Brush" alone strips to the empty name: nothing found, the plain lookup decides.
        ThemeScope scope(2, false);
        EXPECT_EQ(themeBrush("Brush")->color, argb(kMissingResourceColor));
    }
    // An unknown style falls back to the body text style.
    EXPECT_EQ(themeStyle("NoSuchStyle").name, "BodyTextBlockStyle");
    EXPECT_EQ(themeStyle("CaptionTextBlockStyle").fontSize, 12);
    // Three lookups of the same missing brush log its warning only once.
    EXPECT_EQ(log.count("theme: no brush named \"NoSuchBrush\"; showing a placeholder"), 1u);
    EXPECT_EQ(log.count("theme: no style named \"NoSuchStyle\"; showing a placeholder"), 1u);
    // Three warnings in all: the two counted by message above and one more. The repeated
    // NoSuchBrush lookups add none.
    EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), 3u);
}

TEST(Theme, EveryKeyTheKitUsesExists)
{
    zqtest::LogCapture log;
    const char* brushes[] = {"AccentFillColorDefaultBrush",          "AccentFillColorSecondaryBrush",
                             "AccentFillColorTertiaryBrush",         "AccentTextFillColorPrimaryBrush",
                             "AccentControlElevationBorderBrush",    "ButtonBorderBrush",
                             "CardBackgroundFillColorDefaultBrush",  "CardStrokeColorDefaultBrush",
                             "ControlFillColorDefaultBrush",         "ControlFillColorSecondaryBrush",
                             "ControlFillColorTransparentBrush",     "ControlStrokeColorDefaultBrush",
                             "ControlStrongStrokeColorDefaultBrush", "DividerStrokeColorDefaultBrush",
                             "SubtleFillColorSecondaryBrush",        "SubtleFillColorTertiaryBrush",
                             "SubtleFillColorTransparentBrush",      "SystemFillColorCautionBackgroundBrush",
                             "SystemFillColorCautionBrush",          "SystemFillColorCriticalBrush",
                             "SystemFillColorSuccessBrush",          "TextFillColorPrimaryBrush",
                             "TextFillColorSecondaryBrush",          "TextFillColorTertiaryBrush",
                             "TextOnAccentFillColorPrimaryBrush",    "TextOnAccentFillColorSecondaryBrush"};
    for (int choice : {0, 1, 2}) {
        // Following the computer is tried on a dark computer, and the forced choices on a light
        // one.
        ThemeScope scope(choice, choice == 0);
        for (const char* key : brushes)
            EXPECT_NE(themeBrush(key)->color, argb(kMissingResourceColor)) << key << " theme " << choice;
    }
    for (const char* style : {"BodyTextBlockStyle", "BodyStrongTextBlockStyle", "CaptionTextBlockStyle",
                              "SubtitleTextBlockStyle", "AccentButtonStyle", "RowButtonStyle"})
        EXPECT_EQ(themeStyle(style).name, style);
    // No key the kit uses may fall back to the placeholder under any choice.
    EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), 0u);
}

namespace {

QColor key(const char* name)
{
    // Returns the colour the brush reports for painting.
    return themeBrush(name)->effectiveColor();
}

} // namespace

// Every text at 4.5:1 and every control's outline or mark at 3:1 against what it is drawn on, in
// both themes; translucent colours are taken as they show over their background.
TEST(Theme, TextsAndControlsStandOutInBothThemes)
{
    using Colour = std::function<QColor()>;
    const Colour window = [] { return controlColors().background; };
    // The card fill is laid over the window background, so a translucent card is measured as it
    // shows.
    const Colour card = [] {
        return shownOver(key("CardBackgroundFillColorDefaultBrush"), controlColors().background);
    };
    const Colour selected = [] { return selectionFill()->effectiveColor(); };
    const Colour marked = [] { return statusColor(3)->effectiveColor(); };
    const Colour highlight = [] { return key("SystemFillColorCautionBackgroundBrush"); };
    const Colour primary = [] { return key("TextFillColorPrimaryBrush"); };
    const Colour secondary = [] { return key("TextFillColorSecondaryBrush"); };
    const Colour tertiary = [] { return key("TextFillColorTertiaryBrush"); };
    const Colour alert = [] { return statusColor(2)->effectiveColor(); };
    const Colour starOn = [] { return statusColor(0)->effectiveColor(); };
    const Colour starOff = [] { return statusColor(1)->effectiveColor(); };
    const Colour accent = [] { return key("AccentFillColorDefaultBrush"); };
    // Minimum contrast ratios: 4.5 for text, 3 for outlines and marks.
    constexpr double TEXT = 4.5, CONTROL = 3.0;
    struct Row {
        const char* fault;
        Colour foreground, background;
        double minimum;
    };
    const Row rows[] = {
        {"a selected list row's text", primary, selected, TEXT},
        {"a selected list row's secondary text (the UUID, the header)", secondary, selected, TEXT},
        {"a selected list row's dash for no tags", tertiary, selected, TEXT},
        {"the outline that marks the selected row", accent, window, CONTROL},
        {"a marked and selected tile's cross", alert, selected, TEXT},
        {"a marked tile's cross", alert, marked, TEXT},
        {"a marked tile's file name", primary, marked, TEXT},
        {"an unmarked row's faint cross", tertiary, window, TEXT},
        {"tertiary text on a card", tertiary, card, TEXT},
        {"a filled star", starOn, window, CONTROL},
        {"a filled star of the selected row", starOn, selected, CONTROL},
        {"an empty star", starOff, window, CONTROL},
        {"an empty star of the selected row", starOff, selected, CONTROL},
        {"an empty star of a marked row", starOff, marked, CONTROL},
        {"the filter box's placeholder",
         [] { return themePalette(QApplication::palette()).color(QPalette::PlaceholderText); },
         [] { return themePalette(QApplication::palette()).color(QPalette::Base); }, TEXT},
        {"an empty check box or radio button", [] { return controlColors().outline; }, window, CONTROL},
        {"an empty check box on a card", [] { return controlColors().outline; }, card, CONTROL},
        {"a checked box against the window", [] { return controlColors().accent; }, window, CONTROL},
        {"the tick on a checked box", [] { return controlColors().onAccent; }, [] { return controlColors().accent; },
         CONTROL},
        {"a highlighted match in Settings", primary, highlight, TEXT},
    };
    for (int choice : {1, 2}) {
        // Light is tried on a dark computer and dark on a light one, so the forced theme must
        // decide every colour.
        ThemeScope scope(choice, choice == 1);
        for (const Row& row : rows) {
            // Layered as painted: the row's background over the window, then the foreground over
            // that result. A translucent selection fill is measured as it shows.
            const QColor background = shownOver(row.background(), controlColors().background);
            const QColor foreground = shownOver(row.foreground(), background);
            EXPECT_GE(contrast(foreground, background), row.minimum)
                << row.fault << (choice == 1 ? " (light)" : " (dark)") << ": " << foreground.name().toStdString()
                << " on " << background.name().toStdString();
        }
    }
}
