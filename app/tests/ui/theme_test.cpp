// Theme rules: the forced light and dark brushes, the computer's theme, status colours, the
// dictionary lookups, and unknown keys that must show a placeholder instead of failing.
#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "ui/theme.h"

using namespace zq::ui;

namespace {

QColor themeColour(const char* themeKey, const char* key)
{
    const ResourceValue v = themeLookup(applicationResources(), themeKey, key);
    const QColor* c = std::get_if<QColor>(&v);
    return c ? *c : QColor();
}

QColor resourceColour(const char* key)
{
    const ResourceValue v = resourceLookup(applicationResources(), key);
    const QColor* c = std::get_if<QColor>(&v);
    return c ? *c : QColor();
}

// Sets the computer's theme through the palette, as a desktop would, and the theme choice.
class ThemeScope {
public:
    ThemeScope(int choice, bool computerDark) : m_palette(QApplication::palette())
    {
        QPalette p = m_palette;
        p.setColor(QPalette::Window, computerDark ? QColor(0x20, 0x20, 0x20) : QColor(0xF3, 0xF3, 0xF3));
        QApplication::setPalette(p);
        setThemeChoice(choice);
    }
    ~ThemeScope()
    {
        setThemeChoice(0);
        QApplication::setPalette(m_palette);
    }

private:
    QPalette m_palette;
};

} // namespace

TEST(Theme, FollowingTheComputerUsesTheSharedResourceBrush)
{
    ThemeScope scope(0, true);
    EXPECT_TRUE(isDarkTheme());
    const Brush a = themeBrush("TextFillColorPrimaryBrush");
    const Brush b = themeBrush("TextFillColorPrimaryBrush");
    EXPECT_EQ(a.get(), b.get()) << "theme 0 hands out the application's shared brush";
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
        ThemeScope scope(row.choice, row.computerDark);
        const Brush brush = themeBrush(row.key);
        ASSERT_TRUE(brush);
        EXPECT_EQ(brush->color, row.expected);
        EXPECT_EQ(isDarkTheme(), row.choice == 2);
    }
    ThemeScope scope(1, false);
    EXPECT_NE(themeBrush("TextFillColorPrimaryBrush").get(), themeBrush("TextFillColorPrimaryBrush").get())
        << "a forced theme builds a new brush per call";
    EXPECT_NE(themeColour("Light", "TextFillColorSecondary"), themeColour("Default", "TextFillColorSecondary"));
}

TEST(Theme, StatusColours)
{
    struct Row {
        int kind;
        uint32_t light;
        uint32_t dark;
    };
    const Row rows[] = {
        {0, 0xFFF5A623, 0xFFF5A623}, {7, 0xFFF5A623, 0xFFF5A623}, {-1, 0xFFF5A623, 0xFFF5A623},
        {1, 0xFFD6D6D6, 0xFF4A4F56}, {2, 0xFFB3261E, 0xFFFF6B61}, {3, 0xFFFBE3E0, 0xFF4A2529},
    };
    for (const Row& row : rows) {
        {
            ThemeScope light(1, true);
            EXPECT_EQ(statusColor(row.kind)->color, argb(row.light)) << "kind " << row.kind << " light";
        }
        {
            ThemeScope dark(0, true);
            EXPECT_EQ(statusColor(row.kind)->color, argb(row.dark)) << "kind " << row.kind << " dark computer";
        }
    }
    ThemeScope light(1, false);
    EXPECT_DOUBLE_EQ(accentTint()->opacity, 0.14);
    EXPECT_EQ(accentTint()->color, resourceColour("SystemAccentColorDark1"));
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
    root.merged = {first, second};

    EXPECT_EQ(std::get<QColor>(themeLookup(root, "Light", "X")), QColor(1, 1, 1)) << "index order from 0";
    EXPECT_TRUE(std::holds_alternative<std::monostate>(themeLookup(root, "Default", "X")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(themeLookup(root, "Light", "Y"))) << "only theme dictionaries";
    EXPECT_EQ(std::get<QColor>(resourceLookup(root, "Y")), QColor(2, 2, 2)) << "a later merged dictionary wins";
}

TEST(Theme, UnknownKeysShowAPlaceholderAndWarnOnce)
{
    zqtest::LogCapture log;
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
    EXPECT_EQ(themeStyle("NoSuchStyle").name, "BodyTextBlockStyle");
    EXPECT_EQ(themeStyle("CaptionTextBlockStyle").fontSize, 12);
    EXPECT_EQ(log.count("theme: no brush named \"NoSuchBrush\"; showing a placeholder"), 1u);
    EXPECT_EQ(log.count("theme: no style named \"NoSuchStyle\"; showing a placeholder"), 1u);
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
        ThemeScope scope(choice, choice == 0);
        for (const char* key : brushes)
            EXPECT_NE(themeBrush(key)->color, argb(kMissingResourceColor)) << key << " theme " << choice;
    }
    for (const char* style : {"BodyTextBlockStyle", "BodyStrongTextBlockStyle", "CaptionTextBlockStyle",
                              "SubtitleTextBlockStyle", "AccentButtonStyle", "RowButtonStyle"})
        EXPECT_EQ(themeStyle(style).name, style);
    EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), 0u);
}
