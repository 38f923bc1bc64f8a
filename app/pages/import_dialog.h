// The import dialog's content: where the originals go (folders only), whether deleted photos come
// back, and which session the photos join, each choice with its own Import button. What the
// photographer sets is kept in a shared record that outlives the dialog. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/dialogs.h"
#include "pages/import_rules.h"

namespace quorin {

// Answers of the import dialog's buttons.
inline constexpr int IMPORT_CANCELLED = 0;
inline constexpr int IMPORT_NEW_SESSION = 1;
inline constexpr int IMPORT_EARLIER_SESSION = 2;
inline constexpr int IMPORT_NO_SESSION = 3;

struct ImportChoices {
    bool leaveInPlace = false;
    bool restore = false;
    std::string name; // the new session's name, UTF-8
    int session = -1; // position in the sessions list
    // Whether the name box holds the keyboard (Enter there starts the import into a new session).
    std::function<bool()> nameHasFocus;
};

// Builds the content; `choices` starts from the defaults and follows every control.
zq::ui::Element* buildImportDialog(const AnswerHolder& holder, const ImportDialogPlan& plan,
                                   const std::vector<SessionRow>& sessions, const std::string& current,
                                   int64_t nowMicros, std::shared_ptr<ImportChoices> choices);

} // namespace quorin
