// Shared pieces of the settings page tests: reaching the page of a window, the titles of the
// cards it shows, and a deadline wait that keeps Qt's events moving. Test (UI) thread only.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <QLineEdit>
#include <QString>
#include <QTest>

#include "pages/settings_page.h"
#include "ui/controls.h"
#include "ui/panels.h"
#include "window/main_window.h"

namespace settingstest {

inline quorin::SettingsPage& settingsPage(quorin::MainWindow& window)
{
    return static_cast<quorin::SettingsPage&>(window.page(quorin::SLOT_SETTINGS));
}

inline std::vector<QString> shownTitles(const quorin::SettingsPage& page)
{
    std::vector<QString> titles;
    for (const quorin::SettingsPage::Section& section : page.sections())
        if (section.card && !section.card->isCollapsed())
            titles.push_back(section.title);
    return titles;
}

// Puts the text in the filter box as typing would (the box's own setText is silent, as a build's is).
inline void typeFilter(quorin::SettingsPage& page, const QString& text)
{
    QLineEdit* edit = page.filterBox()->lineEdit();
    edit->setText(text);
    emit edit->textEdited(text);
}

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    return QTest::qWaitFor(condition, static_cast<int>(deadline.count()));
}

} // namespace settingstest
