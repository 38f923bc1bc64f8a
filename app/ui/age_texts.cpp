// Texts that tell an age (UI thread).
#include "ui/age_texts.h"

#include "ui/text.h"
#include "ui/text_formats.h"

namespace zq::ui {

void AgeTexts::show(TextBlock* text, int64_t at, const QString& before)
{
    // The age is worked out now from `at`; the text is also kept, so follow() can tell it again
    // later.
    text->setText(before + relativeTime(at));
    m_ages.push_back({text, at, before});
}

void AgeTexts::follow()
{
    // A destroyed TextBlock leaves a null QPointer, so such entries are dropped before any text is
    // set.
    std::erase_if(m_ages, [](const Age& a) { return a.text.isNull(); });
    for (const Age& a : m_ages)
        a.text->setText(a.before + relativeTime(a.at));
}

} // namespace zq::ui
