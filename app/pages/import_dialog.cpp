// The import dialog's content (UI thread).
#include "pages/import_dialog.h"

#include <QLineEdit>
#include <QPointer>

#include "ui/controls.h"
#include "ui/panels.h"
#include "ui/text.h"
#include "ui/text_formats.h"
#include "ui/theme.h"

namespace quorin {

using namespace zq::ui;

namespace {

// Each import button stores its own answer and then hides the dialog.
Button* importButton(const AnswerHolder& holder, int answer)
{
    Button* button = Button::withText("Import");
    button->setLook(ButtonLook::Accent);
    button->setMinWidth(124);
    button->onClick([holder, answer] { answerAndHide(holder, answer); });
    return button;
}

// The control fills the star column and the button keeps its natural width at the right.
Grid* dialogChoice(Element* control, Button* button)
{
    auto* grid = new Grid;
    grid->setColumns({GridLength::star(), GridLength::automatic()});
    grid->setColumnSpacing(8);
    control->setGridPosition(0, 0);
    button->setGridPosition(0, 1);
    grid->add(control);
    grid->add(button);
    return grid;
}

} // namespace

// Every handler captures the shared choices, so edits outlive the content and the caller reads
// them after the dialog closes. Each control starts from the values already in choices, so earlier
// picks show again.
Element* buildImportDialog(const AnswerHolder& holder, const ImportDialogPlan& plan,
                           const std::vector<SessionRow>& sessions, const std::string& current, int64_t nowMicros,
                           std::shared_ptr<ImportChoices> choices)
{
    auto* content = new StackPanel;
    content->setSpacing(10);
    content->setWidth(440);
    if (plan.askOriginals) {
        auto* question = new TextBlock("Where should the originals be kept?");
        question->setStyle(themeStyle("BodyStrongTextBlockStyle"));
        content->add(question);
        auto* keep = new RadioGroup(
            {"Copy them into the library", "Leave them where they are. Quorin will never move or delete them"});
        // Index 0 copies the originals into the library; index 1 leaves them where they are.
        keep->setSelectedIndex(choices->leaveInPlace ? 1 : 0);
        keep->onSelect([choices](int index) { choices->leaveInPlace = index == 1; });
        content->add(keep);
    }
    if (plan.offerRestore) {
        // "photo" is used only when exactly one was deleted.
        auto* restore =
            new CheckBox("Also bring back the " + withThousands(plan.deleted) +
                         (plan.deleted == 1 ? " photo" : " photos") + " deleted from the library, as new photos");
        restore->setChecked(choices->restore);
        restore->onClick([choices](bool checked) { choices->restore = checked; });
        content->add(restore);
    }
    // The divider appears only when at least one of the sections above was shown.
    if (plan.askOriginals || plan.offerRestore)
        content->add(dialogDivider());
    auto* which = new TextBlock("Which session should they go into?");
    which->setWrapping(TextWrapping::Wrap);
    content->add(which);
    // One session is current for imports and the tethered camera alike; choosing one here moves both.
    auto* shared = new TextBlock("A new or earlier session becomes the current session: photos you take with a "
                                 "camera go into it too.");
    shared->setStyle(themeStyle("CaptionTextBlockStyle"));
    shared->setForeground(themeBrush("TextFillColorSecondaryBrush"));
    shared->setWrapping(TextWrapping::Wrap);
    shared->setMargin({0, 0, 0, 4});
    content->add(shared);
    content->add(dialogHeading("A new session", "Groups these photos as one piece of work."));
    auto* name = new TextBox;
    name->setPlaceholderText("Name (optional)");
    name->lineEdit()->setMaxLength(80);
    name->setText(utf8ToHstring(choices->name));
    // toStdString gives UTF-8, matching utf8ToHstring used above.
    name->onTextChanged([choices](const QString& text) { choices->name = text.toStdString(); });
    // The dialog's window remembers its focused box even while another window is active.
    choices->nameHasFocus = [box = QPointer<TextBox>(name)] {
        return box && box->lineEdit()->window()->focusWidget() == box->lineEdit();
    };
    // Enter in the name box imports into a new session; every other key goes on to the box.
    name->onKey([holder](int key) {
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        answerAndHide(holder, IMPORT_NEW_SESSION);
        return true;
    });
    content->add(dialogChoice(name, importButton(holder, IMPORT_NEW_SESSION)));
    // The earlier-session section appears only when there are sessions. The combo box's index is
    // an index into `sessions`, and the current session reads "in progress" instead of its start
    // time.
    if (!sessions.empty()) {
        content->add(dialogDivider());
        content->add(dialogHeading("An earlier session", "They are added to it."));
        QStringList items;
        for (const SessionRow& row : sessions)
            items << sessionLabel(row) + QString::fromUtf8(" · ") +
                         (row.uuid == current ? QString("in progress") : relativeTime(row.startedAt, nowMicros));
        auto* box = new ComboBox(items);
        box->setSelectedIndex(choices->session);
        box->onSelectionChanged([choices](int index) { choices->session = index; });
        content->add(dialogChoice(box, importButton(holder, IMPORT_EARLIER_SESSION)));
    }
    content->add(dialogDivider());
    content->add(dialogHeading("No session", "They are not grouped."));
    Button* none = importButton(holder, IMPORT_NO_SESSION);
    none->setHorizontalAlignment(HAlign::Right);
    content->add(none);
    content->add(dialogDivider());
    // Cancel comes last and leaves the answer at 0.
    content->add(choiceCancelButton(holder));
    return content;
}

} // namespace quorin
