// The updater's transitions and what the update card says in each state.
#include <gtest/gtest.h>

#include "shell/update_model.h"

namespace {

using quorin::InstallKind;
using quorin::UpdateAction;
using quorin::UpdateState;

// Builds a valid release record for version 1.5.0 with the given size and change notes. The URL
// and the 64-character digest only need to be well formed.
quorin::ReleaseRecord release(uint64_t size, std::vector<quorin::ReleaseChange> changes = {})
{
    quorin::ReleaseRecord r;
    r.major = 1;
    r.minor = 5;
    r.patch = 0;
    r.url = "https://h/p.tar";
    r.sha256 = std::string(64, 'a');
    r.size = size;
    r.changes = std::move(changes);
    r.valid = true;
    return r;
}

// Each row sets a state, the model's text, whether a release is known and the card facts. It then
// checks every field of the card that updateCard builds.
TEST(UpdateCard, TextsAndButtonOfEachState)
{
    struct Row {
        const char* name;
        UpdateState state;
        bool withRelease;
        std::string text;
        quorin::UpdateCardFacts facts;
        std::string title;
        std::string detail;
        std::string button;
        UpdateAction action;
        bool accent;
        bool enabled;
        bool warning;
    };
    // The facts in order are the product version, a check time, a user install, not elevated, no
    // photos downloading, and the size text. The "12 MB" detail comes from here, not from the
    // release's size of 100.
    quorin::UpdateCardFacts plain{"1.4.2", "09:05", InstallKind::ForThisUser, false, 0, "12 MB"};
    quorin::UpdateCardFacts system = plain;
    // For an ordinary user, an install for everyone hides the download and shows the
    // system-install text. The elevated copy below gets the same card as a user install.
    system.installKind = InstallKind::ForEveryone;
    quorin::UpdateCardFacts systemAsRoot = system;
    systemAsRoot.elevated = true;
    quorin::UpdateCardFacts noVersion = plain;
    noVersion.productVersion.clear();
    quorin::UpdateCardFacts onePhoto = plain;
    // One and three photos test the singular and plural wording. Both disable the restart button
    // and set the warning.
    onePhoto.photosDownloading = 1;
    quorin::UpdateCardFacts threePhotos = plain;
    threePhotos.photosDownloading = 3;
    // The NotChecked title changes only when the model text is the check-failed text. A Failed
    // card repeats the model's text as its detail and offers the download again as "Try again",
    // with the warning set.
    const Row rows[] = {
        {"never checked", UpdateState::NotChecked, false, "", plain, "Not checked yet", "", "Check now",
         UpdateAction::Check, false, true, false},
        {"a failed first check", UpdateState::NotChecked, false, quorin::UPDATE_CHECK_FAILED_TEXT, plain,
         "The last check did not get through", "", "Check now", UpdateAction::Check, false, true, false},
        {"not installed", UpdateState::NotInstalled, false, "", plain, "", quorin::UPDATE_NOT_INSTALLED_TEXT, "",
         UpdateAction::None, false, true, false},
        {"checking", UpdateState::Checking, false, "", plain, "Checking for updates…", "", "", UpdateAction::None,
         false, true, false},
        {"up to date", UpdateState::UpToDate, false, "", plain, "Quorin is up to date",
         "Version 1.4.2, checked at 09:05", "Check now", UpdateAction::Check, false, true, false},
        {"up to date without a version", UpdateState::UpToDate, false, "", noVersion, "Quorin is up to date",
         "Checked at 09:05", "Check now", UpdateAction::Check, false, true, false},
        {"available", UpdateState::Available, true, "", plain, "Version 1.5.0 is available", "12 MB", "Download",
         UpdateAction::Download, true, true, false},
        {"a system install for a user", UpdateState::Available, true, "", system, "Version 1.5.0 is available",
         quorin::UPDATE_SYSTEM_INSTALL_TEXT, "", UpdateAction::None, false, true, false},
        {"a system install for root", UpdateState::Available, true, "", systemAsRoot, "Version 1.5.0 is available",
         "12 MB", "Download", UpdateAction::Download, true, true, false},
        {"downloading", UpdateState::Downloading, true, "", plain, "Version 1.5.0 is available", "Downloading…",
         "Cancel", UpdateAction::Cancel, false, true, false},
        {"ready", UpdateState::Ready, true, "", plain, "Version 1.5.0 is ready to install",
         "Quorin closes, updates and opens again.", "Restart to update", UpdateAction::Restart, true, true, false},
        {"ready, one photo still coming", UpdateState::Ready, true, "", onePhoto, "Version 1.5.0 is ready to install",
         "Waiting for 1 photo to finish downloading.", "Restart to update", UpdateAction::Restart, true, false, true},
        {"ready, three photos still coming", UpdateState::Ready, true, "", threePhotos,
         "Version 1.5.0 is ready to install", "Waiting for 3 photos to finish downloading.", "Restart to update",
         UpdateAction::Restart, true, false, true},
        {"failed", UpdateState::Failed, true, "The download was not complete.", plain, "Version 1.5.0 is available",
         "The download was not complete.", "Try again", UpdateAction::Download, false, true, true},
    };
    for (const Row& row : rows) {
        quorin::UpdateModel model;
        model.state = row.state;
        model.text = row.text;
        // Rows without a release leave the optional empty, and updateAvailable() must follow
        // exactly that.
        if (row.withRelease)
            model.release = release(100);
        auto card = quorin::updateCard(model, row.facts);
        EXPECT_EQ(card.title, row.title) << row.name;
        EXPECT_EQ(card.detail, row.detail) << row.name;
        EXPECT_EQ(card.button, row.button) << row.name;
        EXPECT_EQ(card.action, row.action) << row.name;
        EXPECT_EQ(card.accent, row.accent) << row.name;
        EXPECT_EQ(card.enabled, row.enabled) << row.name;
        EXPECT_EQ(card.warning, row.warning) << row.name;
        EXPECT_EQ(model.updateAvailable(), row.withRelease) << row.name;
    }
}

// While downloading, the bar's maximum is the release size, or 1 with an indeterminate bar when
// the size is 0. Ready fills the bar. Available and Failed show no bar and report maximum 1, value
// 0.
TEST(UpdateCard, ProgressBarAndChangeNotes)
{
    // Default facts; the bar and notes checks here do not set any of them.
    quorin::UpdateCardFacts facts;
    struct Row {
        const char* name;
        UpdateState state;
        uint64_t size;
        bool bar;
        uint64_t maximum;
        uint64_t value;
        bool indeterminate;
    };
    const Row rows[] = {
        {"downloading a known size", UpdateState::Downloading, 500, true, 500, 0, false},
        {"downloading an unknown size", UpdateState::Downloading, 0, true, 1, 0, true},
        {"ready fills the bar", UpdateState::Ready, 500, true, 500, 500, false},
        {"available has no bar", UpdateState::Available, 500, false, 1, 0, false},
        {"failed has no bar", UpdateState::Failed, 500, false, 1, 0, false},
    };
    for (const Row& row : rows) {
        quorin::UpdateModel model;
        model.state = row.state;
        model.release = release(row.size);
        auto card = quorin::updateCard(model, facts);
        EXPECT_EQ(card.bar, row.bar) << row.name;
        EXPECT_EQ(card.barMaximum, row.maximum) << row.name;
        EXPECT_EQ(card.barValue, row.value) << row.name;
        EXPECT_EQ(card.barIndeterminate, row.indeterminate) << row.name;
    }

    using Notes = std::vector<std::pair<std::string, std::string>>;
    struct NotesRow {
        const char* name;
        std::vector<quorin::ReleaseChange> changes;
        UpdateState state;
        Notes expected;
    };
    // A single group gets no heading. A group with two or more notes gets bullet lines joined by a
    // newline, and several groups each get a "Version" heading. A Failed card shows no notes.
    const NotesRow notesRows[] = {
        {"one group, one note: no heading, no bullet", {{"1.5", {"Faster"}}}, UpdateState::Available, {{"", "Faster"}}},
        {"one group, two notes: bullets",
         {{"1.5", {"Faster", "Smaller"}}},
         UpdateState::Available,
         {{"", "\u2022 Faster\n\u2022 Smaller"}}},
        {"two groups: headings, bullets only where two notes",
         {{"1.4", {"Fix"}}, {"1.5", {"A", "B"}}},
         UpdateState::Ready,
         {{"Version 1.4", "Fix"}, {"Version 1.5", "\u2022 A\n\u2022 B"}}},
        {"no notes once failed", {{"1.5", {"Faster"}}}, UpdateState::Failed, {}},
    };
    for (const NotesRow& row : notesRows) {
        quorin::UpdateModel model;
        model.state = row.state;
        model.release = release(1, row.changes);
        EXPECT_EQ(quorin::updateCard(model, facts).notes, row.expected) << row.name;
    }
}

// Checks each outcome of a release check from a given starting state, then the rules for starting
// and ending a download.
TEST(UpdateModel, Transitions)
{
    quorin::ReleaseCheck found;
    found.ok = true;
    found.release = release(10);
    quorin::ReleaseCheck none;
    none.ok = true;
    // An error with ok left false stands for a check that did not get through.
    quorin::ReleaseCheck failed;
    failed.error = "no network";
    struct Row {
        const char* name;
        UpdateState from;
        bool known; // a release found by an earlier check
        const quorin::ReleaseCheck* check;
        // Whether the package is already on disk. With a release found, true leads to Ready, and
        // false turns a Ready model back to Available.
        bool downloaded;
        UpdateState to;
        std::string text;
    };
    // A failure keeps a known release on offer in the state it had. With nothing known it falls
    // back to NotChecked with the failure text.
    const Row rows[] = {
        {"a newer release", UpdateState::NotChecked, false, &found, false, UpdateState::Available, ""},
        {"a newer release already downloaded", UpdateState::UpToDate, false, &found, true, UpdateState::Ready, ""},
        {"ready, the package deleted meanwhile", UpdateState::Ready, true, &found, false, UpdateState::Available, ""},
        {"nothing newer", UpdateState::Available, true, &none, false, UpdateState::UpToDate, ""},
        {"a failure with nothing known", UpdateState::UpToDate, false, &failed, false, UpdateState::NotChecked,
         quorin::UPDATE_CHECK_FAILED_TEXT},
        {"a failure keeps the release offered", UpdateState::Failed, true, &failed, false, UpdateState::Failed,
         quorin::UPDATE_CHECK_FAILED_TEXT},
    };
    for (const Row& row : rows) {
        quorin::UpdateModel model;
        model.state = row.from;
        if (row.known)
            model.release = release(10);
        // startCheck moves the model to Checking and returns a value that must be handed on to
        // finishCheck. The loop below shows it is refused in the busy states.
        auto previous = quorin::startCheck(model);
        ASSERT_TRUE(previous) << row.name;
        EXPECT_EQ(model.state, UpdateState::Checking) << row.name;
        quorin::finishCheck(model, *previous, *row.check, row.downloaded, 1000);
        EXPECT_EQ(model.state, row.to) << row.name;
        EXPECT_EQ(model.text, row.text) << row.name;
    }
    // NotInstalled, Checking and Downloading refuse a new check and leave the state untouched.
    for (UpdateState busy : {UpdateState::NotInstalled, UpdateState::Checking, UpdateState::Downloading}) {
        quorin::UpdateModel model;
        model.state = busy;
        EXPECT_FALSE(quorin::startCheck(model)) << static_cast<int>(busy);
        EXPECT_EQ(model.state, busy);
    }

    quorin::UpdateModel model;
    EXPECT_FALSE(quorin::startDownload(model)) << "no release, no download";
    model.release = release(10);
    model.state = UpdateState::Available;
    ASSERT_TRUE(quorin::startDownload(model));
    // A started download gives the model a cancel flag, and while the download is running a second
    // start is refused.
    ASSERT_TRUE(model.cancel);
    EXPECT_FALSE(quorin::startDownload(model)) << "one download at a time";
    struct End {
        const char* name;
        bool ok;
        bool cancelled;
        std::string message;
        UpdateState to;
        std::string text;
    };
    // A cancel returns to Available with no text. A failure without a message gets a default text,
    // and every end clears the cancel flag.
    const End ends[] = {
        {"verified", true, false, "", UpdateState::Ready, ""},
        {"cancelled", false, true, "", UpdateState::Available, ""},
        {"failed with a reason", false, false, "The download was not complete.", UpdateState::Failed,
         "The download was not complete."},
        {"failed without one", false, false, "", UpdateState::Failed, "The download did not finish."},
    };
    for (const End& end : ends) {
        // Each end runs on a copy of the model taken just after startDownload, so the rows do not
        // affect one another.
        quorin::UpdateModel m = model;
        quorin::finishDownload(m, end.ok, end.cancelled, end.message);
        EXPECT_EQ(m.state, end.to) << end.name;
        EXPECT_EQ(m.text, end.text) << end.name;
        EXPECT_FALSE(m.cancel) << end.name;
    }
}

} // namespace
