// The updater's transitions and the card's content. Pure.
#include "shell/update_model.h"

namespace quorin {

bool UpdateModel::updateAvailable() const
{
    // Failed still counts as offering the release, so its card can name the version and offer
    // another try; a release that is present but not valid offers nothing in any state.
    return release && release->valid &&
           (state == UpdateState::Available || state == UpdateState::Downloading || state == UpdateState::Ready ||
            state == UpdateState::Failed);
}

std::optional<UpdateState> startCheck(UpdateModel& model)
{
    // Refused while nothing is installed or a check or download is under way; a check during a
    // download would otherwise replace Downloading with Checking.
    if (model.state == UpdateState::NotInstalled || model.state == UpdateState::Checking ||
        model.state == UpdateState::Downloading)
        return std::nullopt;
    // The caller keeps this state and hands it to finishCheck, which restores it if the check
    // fails.
    UpdateState previous = model.state;
    model.state = UpdateState::Checking;
    return previous;
}

void finishCheck(UpdateModel& model, UpdateState previous, const ReleaseCheck& check, bool downloaded, int64_t now)
{
    // A good check stamps the time and clears any earlier failure line, whether or not it found a
    // release.
    if (check.ok) {
        model.checkedAt = now;
        model.text.clear();
        if (check.release.valid) {
            model.release = check.release;
            model.state = downloaded ? UpdateState::Ready : UpdateState::Available;
        } else {
            model.release.reset();
            model.state = UpdateState::UpToDate;
        }
        return;
    }
    // The earlier state comes back only while a valid release is still known. A failed check
    // started from Available returns to Available, but one started from UpToDate, where the
    // release was reset, ends in NotChecked.
    model.state = model.release && model.release->valid ? previous : UpdateState::NotChecked;
    model.text = UPDATE_CHECK_FAILED_TEXT;
}

bool startDownload(UpdateModel& model)
{
    if (!model.release || !model.release->valid || model.state == UpdateState::Downloading)
        return false;
    // Each download gets a fresh flag, so a cancel set on an earlier download's flag cannot reach
    // this one.
    model.cancel = std::make_shared<std::atomic<bool>>(false);
    model.state = UpdateState::Downloading;
    return true;
}

void finishDownload(UpdateModel& model, bool ok, bool cancelled, const std::string& message)
{
    // The flag is dropped in every outcome. A cancel returns to Available and leaves the text as
    // it was; only a real failure sets the text, using a fixed line when the message is empty.
    model.cancel.reset();
    if (ok) {
        model.state = UpdateState::Ready;
    } else if (cancelled) {
        model.state = UpdateState::Available;
    } else {
        model.state = UpdateState::Failed;
        model.text = message.empty() ? "The download did not finish." : message;
    }
}

UpdateCard updateCard(const UpdateModel& model, const UpdateCardFacts& facts)
{
    UpdateCard card;
    const bool available = model.updateAvailable();
    const std::string releaseLine = available ? "Version " + model.release->versionText() : std::string();
    switch (model.state) {
    case UpdateState::NotChecked:
        card.title = model.text.empty() ? "Not checked yet" : model.text;
        card.button = "Check now";
        card.action = UpdateAction::Check;
        break;
    case UpdateState::NotInstalled:
        card.detail = UPDATE_NOT_INSTALLED_TEXT;
        break;
    case UpdateState::Checking:
        card.title = "Checking for updates…";
        break;
    case UpdateState::UpToDate:
        card.title = "Quorin is up to date";
        card.detail = facts.productVersion.empty()
                          ? "Checked at " + facts.checkedAtText
                          : "Version " + facts.productVersion + ", checked at " + facts.checkedAtText;
        card.button = "Check now";
        card.action = UpdateAction::Check;
        break;
    case UpdateState::Available:
        card.title = releaseLine + " is available";
        // A for-everyone install run without elevation gets only the explanation, with no button
        // or action.
        if (facts.installKind == InstallKind::ForEveryone && !facts.elevated) {
            card.detail = UPDATE_SYSTEM_INSTALL_TEXT;
        } else {
            card.detail = facts.sizeText;
            card.button = "Download";
            card.action = UpdateAction::Download;
            card.accent = true;
        }
        break;
    case UpdateState::Downloading:
        card.title = releaseLine + " is available";
        card.detail = "Downloading…";
        card.button = "Cancel";
        card.action = UpdateAction::Cancel;
        break;
    case UpdateState::Ready:
        card.title = releaseLine + " is ready to install";
        card.detail = "Quorin closes, updates and opens again.";
        card.button = "Restart to update";
        card.action = UpdateAction::Restart;
        card.accent = true;
        // A photo still downloading disables the restart: with 1 the detail reads "Waiting for 1
        // photo…", and with 3 it reads "Waiting for 3 photos…".
        if (facts.photosDownloading >= 1) {
            card.detail = "Waiting for " + std::to_string(facts.photosDownloading) +
                          (facts.photosDownloading == 1 ? " photo" : " photos") + " to finish downloading.";
            card.warning = true;
            card.enabled = false;
        }
        break;
    case UpdateState::Failed:
        card.title = releaseLine + " is available";
        card.detail = model.text;
        card.warning = true;
        card.button = "Try again";
        card.action = UpdateAction::Download;
        break;
    }
    if (model.state == UpdateState::Downloading || model.state == UpdateState::Ready) {
        card.bar = true;
        // An unknown size of 0 becomes a maximum of 1, so the maximum is never 0. Ready fills the
        // bar, and Downloading with an unknown size runs it indeterminate.
        const uint64_t size = model.release ? model.release->size : 0;
        card.barMaximum = size == 0 ? 1 : size;
        card.barValue = model.state == UpdateState::Ready ? card.barMaximum : 0;
        card.barIndeterminate = model.state == UpdateState::Downloading && size == 0;
    }
    // Notes appear in Available, Downloading and Ready, but not in Failed. Bullets appear only
    // when a group has two or more notes, and headings only when there are two or more groups, so
    // one group with one note gives an empty heading and the bare note.
    if (available && (model.state == UpdateState::Available || model.state == UpdateState::Downloading ||
                      model.state == UpdateState::Ready)) {
        const auto& groups = model.release->changes;
        for (const ReleaseChange& group : groups) {
            std::string text;
            for (const std::string& note : group.notes) {
                if (!text.empty())
                    text += "\n";
                text += (group.notes.size() >= 2 ? "\u2022 " : "") + note;
            }
            card.notes.emplace_back(groups.size() >= 2 ? "Version " + group.version : std::string(), text);
        }
    }
    return card;
}

} // namespace quorin
