// The window's dialogs: one open at a time, shown over the window without a nested event loop
// (the caller hands a function that runs once the dialog is hidden), Enter and Escape that cancel
// unless the dialog takes the key itself, and the pieces the session and import dialogs share.
// UI thread only; the open dialog is a child of its window and dies with it.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QPointer>

#include "rows/query_rows.h"
#include "ui/controls.h"
#include "ui/panels.h"

class QScrollArea;

namespace quorin {

// None: closed without a choice (Escape, the close button, Hide, the window's close box).
enum class DialogResult { None, Primary };
enum class DialogButton { None, Primary, Close };

struct DialogSpec {
    QString title;
    zq::ui::Element* content = nullptr; // the dialog takes it
    QString primaryText;                // no primary button when empty
    QString closeText;                  // no close button when empty
    DialogButton defaultButton = DialogButton::None;
    // Sees every key pressed in the dialog first; true when it used the key.
    std::function<bool(int key)> onKey;
};

class Dialog : public QDialog {
public:
    explicit Dialog(QWidget* window);
    ~Dialog() override;

    // The dialog open now in this process, or null.
    static Dialog* current();

    // Ends the dialog with no choice, as a ContentDialog's Hide does.
    void hideDialog() { finish(DialogResult::None); }
    void finish(DialogResult result);
    bool isFinished() const { return m_finished; }

    zq::ui::Button* primaryButton() const { return m_primary; }
    zq::ui::Button* closeButton() const { return m_close; }
    zq::ui::Element* body() const { return m_body; }

    void done(int code) override;

    // Sizes the dialog to its content at a readable width within its window; what does not fit
    // the window's height scrolls. Runs again whenever the content asks for a new layout.
    void fitToContent();

private:
    friend Dialog* presentDialog(Dialog* dialog, DialogSpec spec, std::function<void(DialogResult)> onClosed);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool takeKey(int key);

    DialogSpec m_spec;
    std::function<void(DialogResult)> m_onClosed;
    QPointer<zq::ui::Button> m_primary, m_close;
    QPointer<zq::ui::Element> m_body;
    QPointer<QScrollArea> m_scroll;
    bool m_fitting = false;
    bool m_presented = false;
    bool m_finished = false;
};

// Shows the dialog over `window` and returns at once. `onClosed` runs once, after the dialog is
// hidden, and never once the window is gone. Null, with nothing shown and `onClosed` never run,
// when another dialog is open or there is no window.
Dialog* showDialog(QWidget* window, DialogSpec spec, std::function<void(DialogResult)> onClosed);

// An action that changes or removes something: the action's word and "Cancel", Cancel the default;
// `onClosed` gets true only for the action's button.
Dialog* showConfirmation(QWidget* window, const QString& title, zq::ui::Element* content, const QString& action,
                         std::function<void(bool confirmed)> onClosed);
// A notice with "OK".
Dialog* showNotice(QWidget* window, const QString& title, zq::ui::Element* content, std::function<void()> onClosed);

// What a choice's button holds: the answer shared with the caller and a weak reference to the
// dialog. The answer starts at 0, "cancelled".
struct AnswerHolder {
    std::shared_ptr<int> answer = std::make_shared<int>(0);
    QPointer<Dialog> dialog;
};
// Stores the answer, then hides the dialog when it still exists.
void answerAndHide(const AnswerHolder& holder, int answer);

// A choice dialog: no built-in buttons; `build` makes the content (sections, choice buttons and
// `choiceCancelButton` last) with the holder; `onKey` sees keys first (Enter for the main choice).
// `onAnswered` gets the stored answer once the dialog is hidden.
Dialog* showChoice(QWidget* window, const QString& title,
                   const std::function<zq::ui::Element*(const AnswerHolder&)>& build,
                   std::function<bool(int key, const AnswerHolder&)> onKey, std::function<void(int answer)> onAnswered);

// The "Cancel" that ends a choice dialog with answer 0.
zq::ui::Button* choiceCancelButton(const AnswerHolder& holder);
zq::ui::Border* dialogDivider();
zq::ui::StackPanel* dialogHeading(const QString& title, const QString& text);

QString sessionLabel(const SessionRow& row);
QString sessionStartedLine(const SessionRow& row, int64_t nowMicros);
QString sessionStartedLine(const SessionRow& row);

} // namespace quorin
