// Texts that tell an age ("5m ago"), kept with their times: a list or card built once and kept
// across paints would otherwise go on telling the age it had when it was built, and a row built
// later beside it another. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <QPointer>
#include <QString>

namespace zq::ui {

class TextBlock;

class AgeTexts {
public:
    // Sets `text` to `before` and the age of `at` by the window clock, and keeps it to follow.
    void show(TextBlock* text, int64_t at, const QString& before = QString());
    // Tells every kept text's age again by the window clock; texts destroyed since are let go.
    void follow();

private:
    struct Age {
        QPointer<TextBlock> text;
        int64_t at = 0;
        QString before;
    };
    std::vector<Age> m_ages;
};

} // namespace zq::ui
