// Pills: the kit's small rounded chips (tags, filters, state words, counts) with their hover and
// "chosen" looks and an optional round remove button. Built and used on the UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/panels.h"
#include "ui/text.h"

namespace zq::kit {

enum class PillKind { Tinted = 0, Outline = 1, Card = 2, Alert = 3 };

// A text and, optionally, a brush of its own that no hover changes.
struct PillSegment {
    QString text;
    ui::Brush brush;
};

ui::Grid* pill(PillKind kind, const std::vector<PillSegment>& segments, bool chosen, bool interactive,
               std::function<void()> onRemove = {}, const QString& removeTip = {});
ui::Border* pillRemove(const QString& tip, std::function<void()> onRemove);
// A tinted, interactive pill of one tag; a tap is handled and reports the tag as given.
ui::Grid* tagPill(const std::string& tag, bool chosen, std::function<void(const std::string&)> onTap);

} // namespace zq::kit
