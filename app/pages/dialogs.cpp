// The window's dialogs and their shared pieces. UI thread only: the open dialog is remembered in
// one static pointer, read and written on that thread.
#include "pages/dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/control_style.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {

using namespace zq::ui;

namespace {

QPointer<Dialog> g_current;

} // namespace

Dialog::Dialog(QWidget* window) : QDialog(window)
{
    // Deletion happens only through the deleteLater in finish, so Qt must not also delete the
    // dialog when it closes.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

Dialog::~Dialog()
{
    // A window that goes takes its dialog along: the caller's function is not run for it.
    qApp->removeEventFilter(this);
}

// A finished dialog can still exist until its deleteLater runs, so a dialog that has finished is
// never reported as open.
Dialog* Dialog::current()
{
    Dialog* open = g_current.data();
    return open != nullptr && !open->m_finished ? open : nullptr;
}

// Every way out ends here. m_finished makes a second call do nothing, so the result is reported at
// most once. g_current is cleared before the callback runs, so the callback can open the next
// dialog without showDialog refusing it.
void Dialog::finish(DialogResult result)
{
    if (m_finished)
        return;
    m_finished = true;
    qApp->removeEventFilter(this);
    if (g_current == this)
        g_current = nullptr;
    QDialog::hide();
    // The callback is moved out of the member before it runs, which leaves m_onClosed empty and
    // keeps the callback alive even though deletion has been scheduled.
    std::function<void(DialogResult)> onClosed = std::move(m_onClosed);
    // Deletion waits for the event loop, so this object and its members stay valid while the
    // callback below runs.
    deleteLater();
    // A dialog that presentDialog never showed finishes without calling back.
    if (onClosed && m_presented)
        onClosed(result);
}

// QDialog's accept and reject arrive here and go through finish too: Accepted gives Primary, any
// other code gives None.
void Dialog::done(int code)
{
    finish(code == QDialog::Accepted ? DialogResult::Primary : DialogResult::None);
}

// The window's close box is accepted as is, and finish hides the dialog with no choice.
void Dialog::closeEvent(QCloseEvent* event)
{
    event->accept();
    finish(DialogResult::None);
}

// Keys are checked in this order: the spec's onKey, then Escape, then Enter. Any other key returns
// false and reaches the focused control. For example, a choice dialog has no default button, so
// Enter cancels it unless its onKey takes the key.
bool Dialog::takeKey(int key)
{
    if (m_spec.onKey && m_spec.onKey(key))
        return true;
    if (key == Qt::Key_Escape) {
        finish(DialogResult::None);
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Only a dialog whose default is its action acts on Enter; every other one cancels, even
        // with its action's button focused.
        finish(m_spec.defaultButton == DialogButton::Primary ? DialogResult::Primary : DialogResult::None);
        return true;
    }
    return false;
}

// m_fitting stops a nested call while this sizing is still under way. Example: a 1000×600 window
// leaves room of 952×552. A natural width of 700 is cut to 560. If the wrapped height at 560 is
// 800, that exceeds 552, so the dialog scrolls and is 552 high plus the bar's width wider. Without
// a window the room is 1024×700, and it is never less than 240×160.
void Dialog::fitToContent()
{
    if (!m_body || !m_scroll || m_fitting)
        return;
    m_fitting = true;
    // A readable line, never wider than the window leaves room for.
    constexpr int READABLE_WIDTH = 560;
    constexpr int WINDOW_MARGIN = 24;
    QSize room(1024, 700);
    if (QWidget* window = parentWidget())
        room = window->size();
    room -= QSize(2 * WINDOW_MARGIN, 2 * WINDOW_MARGIN);
    room = room.expandedTo(QSize(240, 160));
    // An unbounded measure gives the unwrapped width, which caps the dialog's width when the
    // content is narrower than a readable line.
    const double natural = m_body->measure(QSizeF(zq::ui::kInfinity, zq::ui::kInfinity)).width();
    const int width =
        static_cast<int>(std::ceil(std::min(natural, static_cast<double>(std::min(READABLE_WIDTH, room.width())))));
    // The height the content takes at that width, wrapped texts included.
    const int height = static_cast<int>(std::ceil(m_body->measure(QSizeF(width, zq::ui::kInfinity)).height()));
    // The body keeps its full wrapped height inside the resizable scroll area, so content that
    // does not fit scrolls instead of being squeezed.
    m_body->setMinimumHeight(height);
    const bool scrolls = height > room.height();
    m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // The bar's width is added to the dialog rather than taken from the width the content was
    // measured at.
    const int bar = scrolls ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    setFixedSize(width + bar, std::min(height, room.height()));
    m_fitting = false;
}

// The filter is installed on the application, so it sees events for every object. It returns false
// for layout requests, so they are still handled normally.
bool Dialog::eventFilter(QObject* watched, QEvent* event)
{
    // The content changed its size (a text set after the dialog opened): fit it again.
    if (event->type() == QEvent::LayoutRequest && !m_finished && m_scroll &&
        (watched == this || watched == m_scroll->viewport() || watched == m_scroll)) {
        fitToContent();
        return false;
    }
    if (event->type() != QEvent::KeyPress || m_finished)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only keys pressed in this dialog or one of its children are taken; keys aimed at other
    // windows pass through.
    if (widget == nullptr || (widget != this && !isAncestorOf(widget)))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!takeKey(key->key()))
        return false;
    key->accept();
    return true;
}

// The steps run in a set order: store the spec and callback, build the content, size it, make the
// dialog current, install the filter, then open it. m_presented is set only here, which is what
// lets finish run the callback.
Dialog* presentDialog(Dialog* dialog, DialogSpec spec, std::function<void(DialogResult)> onClosed)
{
    dialog->m_spec = std::move(spec);
    dialog->m_onClosed = std::move(onClosed);
    dialog->setWindowTitle(dialog->m_spec.title);
    // A dialog is a window of its own and takes nothing of the main window's palette: its check
    // boxes, radio buttons and text boxes would draw the computer's colours on the theme's.
    dialog->setPalette(themePalette(QApplication::palette()));

    auto* body = new StackPanel;
    body->setSpacing(16);
    body->setPadding(Thickness(24));
    body->setBackground(themeBrush("SolidBackgroundFillColorBaseBrush"));
    auto* title = new TextBlock(dialog->m_spec.title);
    title->setStyle(themeStyle("SubtitleTextBlockStyle"));
    title->setWrapping(TextWrapping::Wrap);
    body->add(title);
    if (dialog->m_spec.content != nullptr)
        body->add(dialog->m_spec.content);
    if (!dialog->m_spec.primaryText.isEmpty() || !dialog->m_spec.closeText.isEmpty()) {
        auto* buttons = new StackPanel(Orientation::Horizontal);
        buttons->setSpacing(8);
        buttons->setHorizontalAlignment(HAlign::Right);
        // The buttons hold a weak reference, so a click that arrives after the dialog is gone does
        // nothing.
        QPointer<Dialog> self(dialog);
        if (!dialog->m_spec.primaryText.isEmpty()) {
            Button* primary = Button::withText(dialog->m_spec.primaryText);
            primary->setMinWidth(124);
            // The accent style marks the default. Enter confirms only when Primary is the default,
            // and that choice is made in takeKey.
            if (dialog->m_spec.defaultButton == DialogButton::Primary)
                primary->setStyle(themeStyle("AccentButtonStyle"));
            primary->onClick([self] {
                if (self)
                    self->finish(DialogResult::Primary);
            });
            buttons->add(primary);
            dialog->m_primary = primary;
        }
        if (!dialog->m_spec.closeText.isEmpty()) {
            Button* close = Button::withText(dialog->m_spec.closeText);
            close->setMinWidth(124);
            if (dialog->m_spec.defaultButton == DialogButton::Close)
                close->setStyle(themeStyle("AccentButtonStyle"));
            close->onClick([self] {
                if (self)
                    self->finish(DialogResult::None);
            });
            buttons->add(close);
            dialog->m_close = close;
        }
        body->add(buttons);
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The first control of the content takes the focus when the dialog opens, not the scroller.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(body);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    dialog->m_body = body;
    dialog->m_scroll = scroll;
    // The dialog is sized before open, so it first appears at its fitted size.
    dialog->fitToContent();

    g_current = dialog;
    dialog->m_presented = true;
    qApp->installEventFilter(dialog);
    // Window-modal and shown at once: the caller's code goes on, nothing waits in a nested loop.
    dialog->open();
    return dialog;
}

Dialog* showDialog(QWidget* window, DialogSpec spec, std::function<void(DialogResult)> onClosed)
{
    // A refused dialog still owns the spec's content, so the content is deleted here and the
    // callback is dropped without being run.
    if (window == nullptr || Dialog::current() != nullptr) {
        delete spec.content;
        return nullptr;
    }
    return presentDialog(new Dialog(window), std::move(spec), std::move(onClosed));
}

// Cancel is the default, so Enter cancels. Only a click on the action's button, or a key the
// content takes, confirms.
Dialog* showConfirmation(QWidget* window, const QString& title, Element* content, const QString& action,
                         std::function<void(bool)> onClosed)
{
    DialogSpec spec;
    spec.title = title;
    spec.content = content;
    spec.primaryText = action;
    spec.closeText = QStringLiteral("Cancel");
    spec.defaultButton = DialogButton::Close;
    return showDialog(window, std::move(spec), [onClosed = std::move(onClosed)](DialogResult result) {
        if (onClosed)
            onClosed(result == DialogResult::Primary);
    });
}

// With only a close button, every way out gives None and runs onClosed.
Dialog* showNotice(QWidget* window, const QString& title, Element* content, std::function<void()> onClosed)
{
    DialogSpec spec;
    spec.title = title;
    spec.content = content;
    spec.closeText = QStringLiteral("OK");
    spec.defaultButton = DialogButton::Close;
    return showDialog(window, std::move(spec), [onClosed = std::move(onClosed)](DialogResult) {
        if (onClosed)
            onClosed();
    });
}

// The answer is stored before hiding, because hiding runs the dialog's callback, which reads it.
// If the dialog is already gone, only the answer is set.
void answerAndHide(const AnswerHolder& holder, int answer)
{
    if (holder.answer)
        *holder.answer = answer;
    if (Dialog* dialog = holder.dialog.data())
        dialog->hideDialog();
}

// The dialog is made before the content, so the buttons built by build already hold a weak
// reference to it. A refusal happens before build runs, so there is nothing to delete. The
// buttons, onKey and the closing callback all share the same answer cell.
Dialog* showChoice(QWidget* window, const QString& title, const std::function<Element*(const AnswerHolder&)>& build,
                   std::function<bool(int, const AnswerHolder&)> onKey, std::function<void(int)> onAnswered)
{
    if (window == nullptr || Dialog::current() != nullptr)
        return nullptr;
    auto* dialog = new Dialog(window);
    AnswerHolder holder;
    holder.dialog = dialog;
    DialogSpec spec;
    spec.title = title;
    spec.content = build ? build(holder) : nullptr;
    spec.defaultButton = DialogButton::None;
    if (onKey)
        spec.onKey = [onKey = std::move(onKey), holder](int key) { return onKey(key, holder); };
    return presentDialog(dialog, std::move(spec),
                         [answer = holder.answer, onAnswered = std::move(onAnswered)](DialogResult) {
                             // Escape and Hide leave whatever the buttons stored: 0 when none was pressed.
                             if (onAnswered)
                                 onAnswered(*answer);
                         });
}

// Cancel stores 0 and hides, which gives the same answer as Escape or the close box.
Button* choiceCancelButton(const AnswerHolder& holder)
{
    Button* cancel = Button::withText(QStringLiteral("Cancel"));
    cancel->setMinWidth(124);
    cancel->setHorizontalAlignment(HAlign::Right);
    cancel->onClick([holder] { answerAndHide(holder, 0); });
    return cancel;
}

Border* dialogDivider()
{
    auto* divider = new Border;
    divider->setHeight(1);
    divider->setMargin(Thickness(0, 4, 0, 0));
    divider->setBackground(themeBrush("DividerStrokeColorDefaultBrush"));
    return divider;
}

StackPanel* dialogHeading(const QString& title, const QString& text)
{
    auto* panel = new StackPanel;
    panel->setSpacing(2);
    auto* heading = new TextBlock(title);
    heading->setStyle(themeStyle("BodyStrongTextBlockStyle"));
    auto* body = new TextBlock(text);
    body->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    body->setWrapping(TextWrapping::Wrap);
    panel->add(heading);
    panel->add(body);
    return panel;
}

// Gives, for example, "#12 Portraits", or "#12 (unnamed)" when the name is empty.
QString sessionLabel(const SessionRow& row)
{
    const std::string& name = row.name;
    return QStringLiteral("#") + utf8ToHstring(row.number) + QStringLiteral(" ") +
           (name.empty() ? QStringLiteral("(unnamed)") : utf8ToHstring(name));
}

// "photo" is used only for exactly 1; 0 and every other count read "photos".
QString sessionStartedLine(const SessionRow& row, int64_t nowMicros)
{
    const uint64_t photos = row.photos;
    return QStringLiteral("Started ") + relativeTime(row.startedAt, nowMicros) + QStringLiteral(" · ") +
           withThousands(photos) + (photos == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos"));
}

// Same line, but relativeTime works out the current time itself.
QString sessionStartedLine(const SessionRow& row)
{
    const uint64_t photos = row.photos;
    return QStringLiteral("Started ") + relativeTime(row.startedAt) + QStringLiteral(" · ") + withThousands(photos) +
           (photos == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos"));
}

} // namespace quorin
