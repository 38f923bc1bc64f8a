// Theme resources and the lookups of the window. UI thread only: the dictionaries, the theme
// choice and the set of keys already warned about are plain globals of that thread.
#include "ui/theme.h"

#include <optional>
#include <set>
#include <span>

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

#include "base/log.h"

namespace zq::ui {

namespace {

int g_themeChoice = 0;

struct ThemeColor {
    const char* key;
    uint32_t light;
    uint32_t dark;
};

// Fluent colours of the controls' theme dictionaries, light and dark. Tertiary text is darker
// (lighter in the dark theme) than Fluent's, which read below 4.5:1 on the window.
const ThemeColor kThemeColors[] = {
    {"TextFillColorPrimary", 0xE4000000, 0xFFFFFFFF},
    {"TextFillColorSecondary", 0x9E000000, 0xC5FFFFFF},
    {"TextFillColorTertiary", 0x96000000, 0x9EFFFFFF},
    {"TextFillColorDisabled", 0x5C000000, 0x5DFFFFFF},
    {"TextOnAccentFillColorPrimary", 0xFFFFFFFF, 0xFF000000},
    {"TextOnAccentFillColorSecondary", 0xB3FFFFFF, 0x80000000},
    {"AccentFillColorDefault", 0xFF005FB8, 0xFF60CDFF},
    {"AccentFillColorSecondary", 0xE6005FB8, 0xE660CDFF},
    {"AccentFillColorTertiary", 0xCC005FB8, 0xCC60CDFF},
    {"AccentTextFillColorPrimary", 0xFF003E92, 0xFF99EBFF},
    {"ControlFillColorDefault", 0xB3FFFFFF, 0x0FFFFFFF},
    {"ControlFillColorSecondary", 0x80F9F9F9, 0x15FFFFFF},
    {"ControlFillColorTertiary", 0x4DF9F9F9, 0x08FFFFFF},
    {"ControlFillColorTransparent", 0x00FFFFFF, 0x00FFFFFF},
    {"ControlStrokeColorDefault", 0x0F000000, 0x12FFFFFF},
    {"ControlStrongStrokeColorDefault", 0x72000000, 0x8BFFFFFF},
    {"CardBackgroundFillColorDefault", 0xB3FFFFFF, 0x0DFFFFFF},
    {"CardStrokeColorDefault", 0x0F000000, 0x19000000},
    {"DividerStrokeColorDefault", 0x0F000000, 0x15FFFFFF},
    {"SubtleFillColorTransparent", 0x00FFFFFF, 0x00FFFFFF},
    {"SubtleFillColorSecondary", 0x09000000, 0x0FFFFFFF},
    {"SubtleFillColorTertiary", 0x06000000, 0x0AFFFFFF},
    {"SystemFillColorCaution", 0xFF9D5D00, 0xFFFCE100},
    {"SystemFillColorCautionBackground", 0xFFFFF4CE, 0xFF433519},
    {"SystemFillColorCritical", 0xFFC42B1C, 0xFFFF99A4},
    {"SystemFillColorSuccess", 0xFF0F7B0F, 0xFF6CCB5F},
    {"SolidBackgroundFillColorBase", 0xFFF3F3F3, 0xFF202020},
};

// The window's own colours, theme resources like Fluent's so that their brushes follow the theme.
// Each reads at 3:1 (grey, amber) or 4.5:1 (alert text) on the window, a card, a marked row and a
// selected one.
const ThemeColor kWindowColors[] = {
    {"StatusNeutralColor", 0xFF767676, 0xFF858A91},
    {"StatusAlertColor", 0xFFB3261E, 0xFFFF8A80},
    {"StatusAlertFillColor", 0xFFFBE3E0, 0xFF4A2529},
    {"StatusAmberColor", 0xFFA86A00, 0xFFF5A623},
};

// Brushes that have no colour of the same name (the forced theme cannot rebuild them).
const ThemeColor kBrushOnly[] = {
    {"ButtonBorderBrush", 0x29000000, 0x18FFFFFF},
    {"AccentControlElevationBorderBrush", 0x66000000, 0x24000000},
};

// The accent palette the computer would supply.
const std::pair<const char*, uint32_t> kAccentColors[] = {
    {"SystemAccentColor", 0xFF0078D4},       {"SystemAccentColorLight1", 0xFF429CE3},
    {"SystemAccentColorLight2", 0xFF60CDFF}, {"SystemAccentColorLight3", 0xFF99EBFF},
    {"SystemAccentColorDark1", 0xFF005FB8},  {"SystemAccentColorDark2", 0xFF003E92},
    {"SystemAccentColorDark3", 0xFF001A68},
};

// A brush of the theme: painted, it takes the colour its key names then.
Brush keyedBrush(const QColor& colour, const QString& key)
{
    return std::make_shared<const SolidColorBrush>(SolidColorBrush{colour, 1.0, key});
}

std::shared_ptr<ResourceDictionary> makeThemeDictionary(bool dark)
{
    auto d = std::make_shared<ResourceDictionary>();
    const auto addColour = [&](const QString& key, const QColor& colour) {
        d->entries[key] = colour;
        d->entries[key + "Brush"] = keyedBrush(colour, key + "Brush");
    };
    for (const auto& table : {std::span<const ThemeColor>(kThemeColors), std::span<const ThemeColor>(kWindowColors)})
        for (const ThemeColor& c : table)
            addColour(c.key, argb(dark ? c.dark : c.light));
    for (const ThemeColor& c : kBrushOnly)
        d->entries[c.key] = keyedBrush(argb(dark ? c.dark : c.light), c.key);
    // A selected row or tile: the accent tint as it shows on the window, opaque, so that every text
    // colour still reads on it.
    QColor tint = std::get<QColor>(d->entries["AccentFillColorDefault"]);
    tint.setAlphaF(0.14);
    addColour("SelectionFillColor", shownOver(tint, std::get<QColor>(d->entries["SolidBackgroundFillColorBase"])));
    return d;
}

ResourceDictionary makeApplicationResources()
{
    ResourceDictionary app;
    for (const auto& [key, value] : kAccentColors)
        app.entries[key] = argb(value);
    auto text = [](const char* name, double size, QFont::Weight weight) {
        return Style{name, Style::Kind::Text, size, weight};
    };
    auto button = [](const char* name) { return Style{name, Style::Kind::Button, 14, QFont::Normal}; };
    for (const Style& s :
         {text("CaptionTextBlockStyle", 12, QFont::Normal), text("BodyTextBlockStyle", 14, QFont::Normal),
          text("BodyStrongTextBlockStyle", 14, QFont::DemiBold), text("SubtitleTextBlockStyle", 20, QFont::DemiBold),
          text("TitleTextBlockStyle", 28, QFont::DemiBold), button("DefaultButtonStyle"), button("AccentButtonStyle"),
          button("RowButtonStyle")})
        app.entries[s.name] = s;
    // The controls' dictionary is merged in, as the platform's control resources are.
    auto controls = std::make_shared<ResourceDictionary>();
    controls->themeDictionaries["Light"] = makeThemeDictionary(false);
    controls->themeDictionaries["Default"] = makeThemeDictionary(true);
    app.merged.push_back(controls);
    return app;
}

QString platformThemeKey()
{
    return computerPrefersDark() ? "Default" : "Light";
}

bool warnOnce(const QString& what, const QString& key)
{
    static std::set<QString> warned;
    if (!warned.insert(what + key).second)
        return false;
    zq::logFormat(ZQ_LOG_WARNING, "theme: no {} named \"{}\"; showing a placeholder", what.toStdString(),
                  key.toStdString());
    return true;
}

Brush missingBrush()
{
    static const Brush brush = solidBrush(argb(kMissingResourceColor));
    return brush;
}

} // namespace

ResourceValue resourceLookup(const ResourceDictionary& dictionary, const QString& key)
{
    if (auto it = dictionary.entries.find(key); it != dictionary.entries.end())
        return it->second;
    if (auto it = dictionary.themeDictionaries.find(platformThemeKey());
        it != dictionary.themeDictionaries.end() && it->second) {
        ResourceValue v = resourceLookup(*it->second, key);
        if (!std::holds_alternative<std::monostate>(v))
            return v;
    }
    for (auto it = dictionary.merged.rbegin(); it != dictionary.merged.rend(); ++it) {
        if (!*it)
            continue;
        ResourceValue v = resourceLookup(**it, key);
        if (!std::holds_alternative<std::monostate>(v))
            return v;
    }
    return {};
}

ResourceValue themeLookup(const ResourceDictionary& dictionary, const QString& themeKey, const QString& key)
{
    if (auto it = dictionary.themeDictionaries.find(themeKey); it != dictionary.themeDictionaries.end() && it->second) {
        if (auto e = it->second->entries.find(key); e != it->second->entries.end())
            return e->second;
    }
    for (const auto& m : dictionary.merged) {
        if (!m)
            continue;
        ResourceValue v = themeLookup(*m, themeKey, key);
        if (!std::holds_alternative<std::monostate>(v))
            return v;
    }
    return {};
}

ResourceDictionary& applicationResources()
{
    static ResourceDictionary resources = makeApplicationResources();
    return resources;
}

void setThemeChoice(int choice)
{
    g_themeChoice = (choice == 1 || choice == 2) ? choice : 0;
}

int themeChoice()
{
    return g_themeChoice;
}

bool computerPrefersDark()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme != Qt::ColorScheme::Unknown)
        return scheme == Qt::ColorScheme::Dark;
#endif
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool isDarkTheme()
{
    switch (g_themeChoice) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        return computerPrefersDark();
    }
}

namespace {

Brush brushOf(const ResourceValue& value)
{
    if (const Brush* b = std::get_if<Brush>(&value))
        return *b;
    return nullptr;
}

QColor namedColour(const QString& colourKey)
{
    const ResourceValue v = resourceLookup(applicationResources(), colourKey);
    if (const QColor* c = std::get_if<QColor>(&v))
        return *c;
    warnOnce("colour", colourKey);
    return argb(kMissingResourceColor);
}

// Under a forced theme, the colour of the brush `key` names, rebuilt from the colours of that
// theme; nothing when the theme follows the computer or no colour has the brush's name.
std::optional<QColor> forcedColour(const QString& key)
{
    const int choice = g_themeChoice;
    if (choice != 1 && choice != 2)
        return std::nullopt;
    const bool dark = choice == 2;
    if (key == "AccentFillColorDefaultBrush")
        return namedColour(dark ? "SystemAccentColorLight2" : "SystemAccentColorDark1");
    if (key == "AccentTextFillColorPrimaryBrush")
        return namedColour(dark ? "SystemAccentColorLight3" : "SystemAccentColorDark2");
    if (key.size() >= 5 && key.endsWith("Brush")) {
        const ResourceValue v = themeLookup(applicationResources(), dark ? "Default" : "Light", key.chopped(5));
        if (const QColor* c = std::get_if<QColor>(&v))
            return *c;
    }
    return std::nullopt;
}

} // namespace

Brush themeBrush(const QString& key)
{
    if (const std::optional<QColor> forced = forcedColour(key))
        return keyedBrush(*forced, key);
    if (Brush b = brushOf(resourceLookup(applicationResources(), key)))
        return b;
    warnOnce("brush", key);
    return missingBrush();
}

QColor themeColour(const QString& key)
{
    if (const std::optional<QColor> forced = forcedColour(key))
        return *forced;
    if (Brush b = brushOf(resourceLookup(applicationResources(), key)))
        return b->color;
    warnOnce("brush", key);
    return argb(kMissingResourceColor);
}

Style themeStyle(const QString& name)
{
    const ResourceValue v = resourceLookup(applicationResources(), name);
    if (const Style* s = std::get_if<Style>(&v))
        return *s;
    warnOnce("style", name);
    return Style{"BodyTextBlockStyle", Style::Kind::Text, 14, QFont::Normal};
}

Brush statusColor(int kind)
{
    switch (kind) {
    case 1:
        return themeBrush("StatusNeutralColorBrush");
    case 2:
        return themeBrush("StatusAlertColorBrush");
    case 3:
        return themeBrush("StatusAlertFillColorBrush");
    default:
        return themeBrush("StatusAmberColorBrush");
    }
}

Brush accentTint()
{
    return withOpacity(themeBrush("AccentFillColorDefaultBrush"), 0.14);
}

} // namespace zq::ui
