// Theme resources: colours and brushes per key per theme, text and button styles, the forced
// light and dark rules, status colours. The theme choice and the resource dictionaries belong to
// the UI thread; every function here is called there while elements are built.
#pragma once

#include <map>
#include <memory>
#include <variant>
#include <vector>

#include <QFont>
#include <QString>

#include "ui/brush.h"

namespace zq::ui {

// A named text or button style.
struct Style {
    enum class Kind { Text, Button };
    QString name;
    Kind kind = Kind::Text;
    double fontSize = 14;
    QFont::Weight weight = QFont::Normal;
};

// What a key holds: nothing, a colour, a brush or a style.
using ResourceValue = std::variant<std::monostate, QColor, Brush, Style>;

// A dictionary with theme dictionaries (keyed "Light" and "Default", the dark one) and merged
// dictionaries, searched the way the resources of the original platform are.
struct ResourceDictionary {
    std::map<QString, ResourceValue> entries;
    std::map<QString, std::shared_ptr<ResourceDictionary>> themeDictionaries;
    std::vector<std::shared_ptr<ResourceDictionary>> merged;
};

// The key in the dictionary, its theme dictionary for the computer's theme, then its merged
// dictionaries (the last merged first).
ResourceValue resourceLookup(const ResourceDictionary& dictionary, const QString& key);
// The key in the theme dictionary `themeKey`, of this dictionary or, in index order, of its merged
// dictionaries; nothing when none has it.
ResourceValue themeLookup(const ResourceDictionary& dictionary, const QString& themeKey, const QString& key);

// The application's resources, made on first use.
ResourceDictionary& applicationResources();

// 0 follow the computer, 1 light, 2 dark. Written by the shell; other values read as 0.
void setThemeChoice(int choice);
int themeChoice();

// Whether the computer asks for dark windows (the desktop's colour-scheme preference, else the
// lightness of the palette).
bool computerPrefersDark();

// The brush of a resource under the theme choice. An unknown key gives a loud magenta brush and
// one WARNING per key, never an exception.
Brush themeBrush(const QString& key);
// The colour themeBrush(key) would hold now: what a brush of that key paints with.
QColor themeColour(const QString& key);
// The style of that name; an unknown name gives the body text style and a WARNING.
Style themeStyle(const QString& name);
bool isDarkTheme();
// The kit's own colours: 1 neutral grey, 2 alert text and outline, 3 alert fill, else amber.
Brush statusColor(int kind);
// The accent colour at opacity 0.14.
Brush accentTint();

// Shown for keys nobody defined: impossible to miss on screen.
inline constexpr uint32_t kMissingResourceColor = 0xFFFF00FF;

} // namespace zq::ui
