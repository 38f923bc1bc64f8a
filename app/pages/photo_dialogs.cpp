// The photo dialogs (UI thread).
#include "pages/photo_dialogs.h"

#include <algorithm>

#include "api/request_builders.h"
#include "base/thread_owner.h"
#include "db/library_queries.h"
#include "kit/figures.h"
#include "pages/dialogs.h"
#include "pages/page.h"
#include "shell/core_host.h"
#include "ui/dispatcher.h"
#include "ui/text.h"
#include "ui/text_formats.h"

namespace quorin {
namespace {

// Interval at which the free-space dialog polls the holder-check row. Each tick runs one query, so
// a check that takes the full 10000 ms limit reads the row about 50 times.
constexpr auto HOLDER_TICK = std::chrono::milliseconds(200);
// Appended to the could-not-check and answered texts but not to the waiting text, so the
// reassurance shows only once there is an outcome.
const char* const STAYS = "\n\nThe photo stays in the library.";

// Returns a newly allocated, unparented block. Each caller passes it straight to a dialog as its
// content.
zq::ui::TextBlock* wrapped(const QString& text)
{
    auto* block = new zq::ui::TextBlock(text);
    block->setWrapping(zq::ui::TextWrapping::Wrap);
    return block;
}

} // namespace

// Separators depend on position: the last name gets " and " and earlier ones get ", ". For example
// {"A","B","C"} gives "A, B and C", one name gives "A", and an empty vector gives an empty string.
QString joinedNames(const std::vector<std::string>& names)
{
    QString out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += i + 1 == names.size() ? " and " : ", ";
        out += zq::ui::utf8ToHstring(names[i]);
    }
    return out;
}

// The button is disabled (false) so nothing can be freed while the holder check is still pending.
FreeSpaceText freeSpaceWaiting()
{
    return {QString::fromUtf8("Checking which other devices hold this photo…"), "Free up space", false};
}

// The button stays enabled here: the photographer may go ahead, but the text warns that this may
// be the only copy.
FreeSpaceText freeSpaceCouldNotCheck()
{
    return {QString::fromUtf8("Quorin could not check whether another device holds the original. If none does, this "
                              "deletes the only copy, and that cannot be undone.") +
                STAYS,
            "Free up space anyway", true};
}

// Only files held on this computer and not left in place are judged. For each one, the loop looks
// for holders of the same kind that are not this device, and collects their distinct names in
// first-seen order. Example: kinds A and B are held here; holders list A on "Laptop" and B only on
// you. B then has no other holder, so onlyCopy becomes true.
FreeSpaceText freeSpaceAnswered(const std::vector<PhotoFileRow>& files, const std::vector<PhotoHolderRow>& holders)
{
    std::vector<std::string> names;
    bool onlyCopy = false;
    for (const PhotoFileRow& file : files) {
        // A file in the photographer's own folder is never deleted: it is no only copy to lose.
        if (!zq::kit::fileHeldHere(file) || file.leftInPlace)
            continue;
        bool other = false;
        for (const PhotoHolderRow& holder : holders) {
            if (holder.kind != file.kind || holder.isYou)
                continue;
            other = true;
            if (std::find(names.begin(), names.end(), holder.name) == names.end())
                names.push_back(holder.name);
        }
        // A single file without another holder is enough, and once set, onlyCopy stays true for
        // the remaining files.
        onlyCopy = onlyCopy || !other;
    }
    // The only-copy outcome wins over the names list: the names gathered for other files are not
    // shown in this case.
    if (onlyCopy)
        return {QString::fromUtf8("This computer holds the only copy of the original: the server lists it on no other "
                                  "device. Freeing the space deletes it, and that cannot be undone.") +
                    STAYS,
                "Delete the only copy", true};
    return {"The server lists the original on " + joinedNames(names) +
                " as well, and Transfer the original here brings it back from there." + STAYS,
            "Free up space", true};
}

// markerAtOpen is the row's marker from before the request was sent, so a row with a different
// marker belongs to this check; a row with the same marker is old and ignored. Until a new row
// appears the limit is 1500 ms; a new but unanswered row extends it to 10000 ms. Example: at 1600
// ms with no new row the result is CouldNotCheck, but with a new unanswered row it is Wait.
HolderStep holderStep(const std::optional<PhotoHolderCheckRow>& latest, const std::string& markerAtOpen,
                      std::chrono::milliseconds elapsed)
{
    auto limit = HOLDER_FIRST_LIMIT;
    if (latest && latest->marker != markerAtOpen) {
        if (latest->answered)
            return HolderStep::Answered;
        limit = HOLDER_ASKED_LIMIT;
    }
    return elapsed >= limit ? HolderStep::CouldNotCheck : HolderStep::Wait;
}

// For example, n = 3 gives "Delete 3 photos and their files?".
QString deleteTitle(size_t n)
{
    return n == 1 ? QString("Delete this photo and its files?")
                  : "Delete " + QString::number(n) + " photos and their files?";
}

// For example, n = 1 gives "Delete 1 photo" and n = 2 gives "Delete 2 photos".
QString deleteAction(size_t n)
{
    return "Delete " + QString::number(n) + (n == 1 ? " photo" : " photos");
}

// Returns on the first file that is both left in place and on disk, so only that one path is
// named.
QString leftInPlaceNote(const std::vector<PhotoFileRow>& files)
{
    for (const PhotoFileRow& file : files)
        if (file.leftInPlace && zq::kit::fileOnDisk(file))
            return "\n\nThe original in your own folder stays where it is: " + zq::ui::utf8ToHstring(file.path);
    return {};
}

// All three requests for one photo are sent before the next photo's; an empty list sends nothing.
void sendDeletePhotos(const std::vector<std::string>& ids)
{
    for (const std::string& id : ids) {
        zq::sendFreePhotoFiles(id);
        zq::sendDeletePhotoFiles(id);
        zq::sendRemovePhoto(id);
    }
}

PhotoDialogs::PhotoDialogs(PageContext& context, QWidget* window) : m_context(context), m_window(window) {}

PhotoDialogs::~PhotoDialogs() = default;

std::vector<PhotoFileRow> PhotoDialogs::files(const std::string& id) const
{
    return rowsOf<PhotoFileRow>(m_context.queries.run(PhotoFileRow::QUERY, {id}));
}

// The id is captured by value so the callback still has it after this call returns; a decline
// sends nothing.
void PhotoDialogs::confirmRemove(const std::string& id)
{
    m_context.uiThread.check("photo dialogs");
    m_open = showConfirmation(m_window, "Remove this photo from the library?",
                              wrapped("It leaves the library on every device. Its files stay on disk, on every device "
                                      "that holds them, and nothing in the app leads to them afterwards."),
                              "Remove", [id](bool confirmed) {
                                  if (confirmed)
                                      zq::sendRemovePhoto(id);
                              });
}

void PhotoDialogs::confirmDelete(std::vector<std::string> ids, std::function<std::vector<std::string>()> atConfirm)
{
    m_context.uiThread.check("photo dialogs");
    // With no ids there is no dialog, and m_open keeps whatever it held before.
    if (ids.empty())
        return;
    QString text = QString::fromUtf8("Every copy, on every device. No copy will exist anywhere afterwards, and this "
                                     "cannot be undone.\n\nThe copies on this computer go now. Your other devices "
                                     "drop theirs the next time they sync.");
    // The note about the photographer's own folder is added only for a single photo; for several
    // photos no file rows are read.
    if (ids.size() == 1)
        text += leftInPlaceNote(files(ids.front()));
    m_open = showConfirmation(m_window, deleteTitle(ids.size()), wrapped(text), deleteAction(ids.size()),
                              [ids, atConfirm](bool confirmed) {
                                  if (confirmed)
                                      sendDeletePhotos(atConfirm ? atConfirm() : ids);
                              });
}

void PhotoDialogs::confirmFreeSpace(const std::string& id)
{
    m_context.uiThread.check("photo dialogs");
    auto* content = wrapped(freeSpaceWaiting().text);
    // The files and the note are read once, at open. The answered outcome later re-reads the files
    // instead.
    const std::vector<PhotoFileRow> held = files(id);
    const QString note = leftInPlaceNote(held);
    auto checkOf = [this, id]() -> std::optional<PhotoHolderCheckRow> {
        const zq::QueryRows rows = m_context.queries.run(PhotoHolderCheckRow::QUERY, {id});
        if (rows.empty())
            return std::nullopt;
        return PhotoHolderCheckRow::from(rows.front());
    };
    // The marker is read before sendCheckPhotoHolders, so any row the check writes afterwards
    // counts as new. Without a row, the marker is an empty string.
    const std::optional<PhotoHolderCheckRow> atOpen = checkOf();
    const std::string marker = atOpen ? atOpen->marker : std::string();
    const bool paired = m_context.core.account().signedIn();

    DialogSpec spec;
    spec.title = "Free up space on this computer?";
    spec.content = content;
    spec.primaryText = freeSpaceWaiting().primary;
    spec.closeText = "Cancel";
    spec.defaultButton = DialogButton::Close;
    // The timer slot is created before the dialog so the close callback can stop a timer that does
    // not exist yet. The QPointer becomes null if the timer is destroyed first.
    auto timer = std::make_shared<QPointer<zq::ui::Timer>>();
    // Any close stops the polling; only the primary button sends the free request.
    Dialog* dialog = showDialog(m_window, std::move(spec), [id, timer](DialogResult result) {
        if (*timer)
            (*timer)->stop();
        if (result == DialogResult::Primary)
            zq::sendFreePhotoFiles(id);
    });
    m_open = dialog;
    // showDialog can return null; in that case no request is sent and no timer is started.
    if (!dialog)
        return;
    QPointer<zq::ui::TextBlock> body = content;
    QPointer<Dialog> open = dialog;
    // The QPointers make show a no-op once the dialog or its body is gone. Each call replaces the
    // button's content with a new text block and sets whether it may be pressed.
    auto show = [body, open, note](const FreeSpaceText& outcome) {
        if (body)
            body->setText(outcome.text + note);
        if (open && open->primaryButton()) {
            open->primaryButton()->setContent(new zq::ui::TextBlock(outcome.primary));
            open->primaryButton()->setEnabled(outcome.enabled);
        }
    };
    // Unpaired, the check is neither sent nor polled: the dialog goes straight to the
    // could-not-check outcome.
    if (!paired) {
        show(freeSpaceCouldNotCheck());
        return;
    }
    // The spec carries the button text but not its state; this call disables the button while
    // waiting.
    show(freeSpaceWaiting());
    zq::sendCheckPhotoHolders(id);
    const auto start = zq::ui::clock().steadyNow();
    // Once a decision is made, later ticks return immediately. The repeating timer keeps running
    // until the dialog's close callback stops it.
    auto decided = std::make_shared<bool>(false);
    *timer = new zq::ui::Timer(dialog);
    (*timer)->setInterval(HOLDER_TICK);
    (*timer)->setRepeating(true);
    (*timer)->onTick([this, id, start, decided, marker, checkOf, show] {
        if (*decided)
            return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(zq::ui::clock().steadyNow() - start);
        const std::optional<PhotoHolderCheckRow> latest = checkOf();
        switch (holderStep(latest, marker, elapsed)) {
        case HolderStep::Wait:
            return;
        case HolderStep::CouldNotCheck:
            *decided = true;
            show(freeSpaceCouldNotCheck());
            return;
        case HolderStep::Answered:
            *decided = true;
            // An answered check that failed is treated the same as a check that timed out.
            if (latest->failed) {
                show(freeSpaceCouldNotCheck());
                return;
            }
            // Files and holders are read at answer time, not at open.
            show(freeSpaceAnswered(files(id),
                                   rowsOf<PhotoHolderRow>(m_context.queries.run(PhotoHolderRow::QUERY, {id}))));
            return;
        }
    });
    (*timer)->start();
}

} // namespace quorin
