// The Import page's run, the import in progress: the dialog that asks what goes into which
// session, the requests that start and stop it, and the counting that follows it to its end, kept
// for the totals until the next run. UI thread only; the core host keeps the request ids it waits
// for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QPointer>

#include "pages/import_rules.h"

class QWidget;

namespace quorin {

class Dialog;
class ImportList;
struct PageContext;

// The steady clock in nanoseconds, as the run's start and end are kept.
int64_t importNowNanos();

class ImportRunner {
public:
    struct Hooks {
        // The run ended by itself or could not start: what was selected for it is done with.
        std::function<void()> ended;
        // Paints the page now, or once the events pending have run.
        std::function<void()> repaint, postRepaint;
    };

    // Dialogs open over `window`.
    ImportRunner(PageContext& context, QWidget* window, Hooks hooks);

    const ImportRun& run() const { return m_run; }
    Dialog* dialog() const;

    // Opens the import dialog for these keys of `source` (empty: every new object), counted over
    // `objects`; false when it did not open (a run or a dialog is under way, nothing to import).
    bool ask(const std::string& source, bool folder, std::vector<std::string> keys,
             const std::vector<ImportObjectRow>& objects);
    void stop();
    // Counts the run over its source's objects: `list`'s when it shows the run's source
    // (`shownSource`), else read here; ends the run when it is over.
    void track(const std::string& shownSource, const ImportList& list);
    // Another source was chosen: a finished run's figures give way to the new source's.
    void sourceChanged();

private:
    void start(const std::string& session);
    void end(const QString& message);

    PageContext& m_context;
    QPointer<QWidget> m_window;
    Hooks m_hooks;
    ImportRun m_run;
    QPointer<Dialog> m_dialog;
};

} // namespace quorin
