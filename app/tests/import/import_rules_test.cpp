// The Import page's rules as tables: source statuses, the state vocabulary, kinds and filters,
// sorts, selection ranges, totals and bar texts in each state, the dialog's sections by source kind
// and the run's end. Test thread only.
#include <gtest/gtest.h>

#include "pages/import_rules.h"

namespace {

using namespace quorin;

// Makes a row whose filename equals its key, so kind and name rules read the key. An empty pair
// means no companion; capture time and sizes default to 0 and 10.
ImportObjectRow object(std::string key, std::string state, int64_t bytes = 10, std::string pair = {},
                       int64_t pairBytes = 0, int64_t taken = 0)
{
    ImportObjectRow row;
    row.key = key;
    row.filename = key;
    row.state = std::move(state);
    row.bytes = bytes;
    row.pairName = std::move(pair);
    row.pairBytes = pairBytes;
    row.capturedAt = taken;
    return row;
}

// Keeps the visible order, so the sort cases compare order as well as membership.
std::vector<std::string> keysOf(const std::vector<ImportObjectRow>& rows)
{
    std::vector<std::string> keys;
    for (const auto& row : rows)
        keys.push_back(row.key);
    return keys;
}

// Status words by kind and state. The cases pin down the singular "1 file", a thousands separator,
// and a folder part shown only from two folders up and never for a camera. "unsupported" reads
// differently for a folder and for a camera.
TEST(ImportRules, SourceStatusWordsByKindAndState)
{
    struct Case {
        const char* name;
        ImportSourceKind kind;
        const char* state;
        uint64_t files, folders;
        const char* expected;
    };
    const Case cases[] = {
        {"never read", ImportSourceKind::Camera, "", 0, 0, "not read yet"},
        {"reading counts files", ImportSourceKind::Camera, "scanning", 0, 0, "reading… 0 files"},
        {"one file is singular", ImportSourceKind::Folder, "done", 1, 1, "1 file"},
        {"folders shown from two", ImportSourceKind::CardReader, "done", 120, 3, "120 files in 3 folders"},
        {"one folder shows no folder part", ImportSourceKind::CardReader, "done", 120, 1, "120 files"},
        {"a camera never shows folders", ImportSourceKind::Camera, "done", 1200, 4, "1,200 files"},
        {"stopped", ImportSourceKind::Folder, "stopped", 57, 3, "stopped after 57 files in 3 folders"},
        {"gone folder", ImportSourceKind::Folder, "unsupported", 0, 0, "not there now"},
        {"tethered card", ImportSourceKind::Camera, "unsupported", 0, 0, "cannot be read from here"},
        {"failed", ImportSourceKind::CardReader, "failed", 4, 1, "could not be read"},
    };
    // SCOPED_TRACE tags each failure with its case name, since every case shares the same EXPECT
    // line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportSourceEntry entry;
        entry.kind = c.kind;
        entry.state = c.state;
        entry.files = c.files;
        entry.folders = c.folders;
        EXPECT_EQ(sourceStatus(entry), QString::fromUtf8(c.expected));
    }
}

// sourceMessage returns nothing when the list should show. The loop compares an absent message as
// an empty title, so "stopped" and "scanning" expect "".
TEST(ImportRules, AFailedOrUnreadableSourceShowsItsMessageInsteadOfTheList)
{
    struct Case {
        const char* name;
        ImportSourceKind kind;
        const char* state;
        const char* title; // empty: the list shows
    };
    const Case cases[] = {
        {"failed", ImportSourceKind::CardReader, "failed", "Could not be read"},
        {"a folder that is gone", ImportSourceKind::Folder, "unsupported", "Not there now"},
        {"a tethered camera's card", ImportSourceKind::Camera, "unsupported", "This card cannot be read from here"},
        {"stopped shows what was read", ImportSourceKind::Folder, "stopped", ""},
        {"reading shows the reading panel", ImportSourceKind::Folder, "scanning", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportSourceEntry entry;
        entry.kind = c.kind;
        entry.state = c.state;
        const auto message = sourceMessage(entry);
        EXPECT_EQ(message ? message->title : QString(), QString::fromUtf8(c.title));
    }
}

// The list is the camera first, then each mounted card, then kept folders only. The refused
// folder, with kept false, is left out, leaving four entries. A card matches its listing row by
// path and takes that row's state; the unlabeled mount shows as "Card (x)".
TEST(ImportRules, TheSourceListTakesCameraCardsThenKeptFoldersWithTheirCounts)
{
    ImportSourceRow folder;
    folder.source = "/home/me/Trip/";
    folder.kind = "folder";
    folder.path = "/home/me/Trip/";
    folder.kept = true;
    folder.state = "done";
    folder.files = 9;
    folder.newObjects = 4;
    ImportSourceRow refused = folder;
    refused.source = refused.path = "/home/me/link";
    refused.kept = false;
    ImportSourceRow card;
    card.source = "/media/me/CARD";
    card.kind = "card";
    card.state = "scanning";
    const auto list = importSourceList(ImportCamera{"c1", "Body A"},
                                       {{"/media/me/CARD", "EOS_DIGITAL"}, {"/media/x", ""}}, {card, folder, refused});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].key, "camera:c1");
    EXPECT_EQ(list[0].subtitle, "its card");
    EXPECT_EQ(list[0].state, "");
    // A labeled card shows its label, then the last part of its path in parentheses.
    EXPECT_EQ(list[1].title, "EOS_DIGITAL (CARD)");
    EXPECT_EQ(list[1].state, "scanning");
    EXPECT_EQ(list[2].title, "Card (x)");
    // When the mount's last path part is the label itself, the label appears once.
    EXPECT_EQ(cardLabel({"/media/me/EOS_DIGITAL", "EOS_DIGITAL"}), "EOS_DIGITAL") << "the label is not said twice";
    // The folder's title is the last part of its path, without the trailing slash. Its fresh count
    // comes from newObjects, and a source with no new count gives empty text.
    EXPECT_EQ(list[3].title, "Trip");
    EXPECT_EQ(list[3].fresh, 4u);
    EXPECT_EQ(sourceNewText(list[3]), "4 new");
    EXPECT_EQ(sourceNewText(list[1]), "");
}

// Each state maps to a label, importability, dimming and pill kind. "deleted" and "failed" can be
// imported again. Matching is case-sensitive: "New" is unknown and falls back to the same answers
// as "listed".
TEST(ImportRules, StateVocabulary)
{
    struct Case {
        const char* state;
        const char* label;
        bool importable, dimmed;
        int pill;
    };
    const Case cases[] = {
        {"new", "New", true, false, 0},
        {"imported", "In the library", false, true, 2},
        {"deleted", "Deleted from the library", true, false, 2},
        {"importing", "Importing", false, false, 2},
        {"failed", "Could not be read", true, false, 3},
        {"unsupported", "Not a photo", false, true, 2},
        {"copy", "Copy on the other card", false, true, 2},
        {"listed", "Reading…", false, false, 2},
        {"New", "Reading…", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(importStateLabel(c.state), QString::fromUtf8(c.label));
        EXPECT_EQ(importableState(c.state), c.importable);
        EXPECT_EQ(importStateDimmed(c.state), c.dimmed);
        EXPECT_EQ(importStatePillKind(c.state), c.pill);
    }
}

// The kind is the upper-cased text after the last dot, joined with the companion's as "CR3 + JPG".
// A name without a dot has no kind.
TEST(ImportRules, KindTextsAndNames)
{
    struct Case {
        const char* name;
        const char* file;
        const char* pair;
        const char* kind;
    };
    const Case cases[] = {
        {"a raw with its JPEG", "IMG_1.cr3", "IMG_1.JPG", "CR3 + JPG"},
        {"no dot, no kind", "README", "", ""},
        {"two dots take the last", "a.b.jpeg", "", "JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportObjectRow row = object(c.file, "new");
        row.pairName = c.pair;
        EXPECT_EQ(importObjectKind(row), c.kind);
    }
    // A pair's name text joins both file names with " + ". Markup in a name comes back unchanged.
    EXPECT_EQ(importNameText(object("IMG_1.CR3", "new", 1, "IMG_1.JPG")), "IMG_1.CR3 + IMG_1.JPG");
    EXPECT_EQ(importNameText(object("<b>x</b>.jpg", "new")), "<b>x</b>.jpg") << "names are plain text";
}

// Kind chips behave like a radio: a new kind replaces the old one, and choosing the kept kind
// again removes it. A repeated text chip is kept once. The state chip is added after the text
// chip, so chips[0] is still the text chip, labelled in curly quotes.
TEST(ImportRules, ChipsKeepOneStateAndOneKindAndTextChipsStay)
{
    ImportChips chips;
    setImportFilter(chips, ImportChipKind::Kind, "JPG");
    setImportFilter(chips, ImportChipKind::Kind, "CR3 + JPG");
    EXPECT_EQ(chips, (ImportChips{{ImportChipKind::Kind, "CR3 + JPG"}})) << "a second kind replaces the first";
    setImportFilter(chips, ImportChipKind::Kind, "CR3 + JPG");
    EXPECT_TRUE(chips.empty()) << "a kept kind chosen again goes";
    setImportFilter(chips, ImportChipKind::Text, "jpg");
    setImportFilter(chips, ImportChipKind::Text, "jpg");
    EXPECT_EQ(chips.size(), 1u) << "a kept text stays once";
    setImportFilter(chips, ImportChipKind::State, "new");
    EXPECT_EQ(importChipLabel(chips[0]), QString::fromUtf8("“jpg”"));

    // The third argument decides whether state chips take part. With it, the "new" chip rejects an
    // imported object; without it, only the text chip "jpg" is tested, and the object matches.
    const ImportObjectRow imported = object("a.JPG", "imported");
    EXPECT_FALSE(matchesImportFilter(imported, chips, true));
    EXPECT_TRUE(matchesImportFilter(imported, chips, false)) << "state chips pass without the flag";
    // A text chip narrows what "all new" takes; a lone "new" state chip does not.
    EXPECT_TRUE(narrowsNew(chips));
    EXPECT_FALSE(narrowsNew({{ImportChipKind::State, "new"}}));

    // Kind chips whose kind is no longer counted in the rows are dropped (HEIC here), and text
    // chips stay.
    ImportChips kinds{{ImportChipKind::Kind, "HEIC"}, {ImportChipKind::Text, "x"}};
    pruneKindChips(kinds, {{"JPG", 3}});
    EXPECT_EQ(kinds, (ImportChips{{ImportChipKind::Text, "x"}}));
}

TEST(ImportRules, ChipOffersAndLines)
{
    // The three state offers are made even for states with no rows ("In the library" counts 0).
    // "copy" gets no offer, and failed appears only when present. Kinds follow byte order, so "CR3
    // + JPG" comes before "JPG".
    const auto offers = importChipOffers({{"new", 3}, {"copy", 1}}, {{"JPG", 3}, {"CR3 + JPG", 1}});
    std::vector<QString> labels;
    for (const auto& o : offers)
        labels.push_back(o.label);
    EXPECT_EQ(labels, (std::vector<QString>{"New", "In the library", "Deleted", "CR3 + JPG", "JPG"}))
        << "failed only when present; kinds in byte order";
    EXPECT_EQ(offers[1].count, 0u);
    EXPECT_EQ(chipLines({QString(9, 'a'), QString(16, 'b'), "c"}), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(chipLines({QString(31, 'a'), "b"}), (std::vector<int>{0, 1})) << "a long chip gets its own line";
}

// Capture times are 3, 1, 2, 2 in input order, and the pair's sizes are 30 and 30.
TEST(ImportRules, SortsAndFilters)
{
    const std::vector<ImportObjectRow> rows = {
        object("IMG_9.JPG", "new", 50, {}, 0, 3),
        object("IMG_10.JPG", "new", 40, {}, 0, 1),
        object("img_2.CR3", "new", 30, "img_2.JPG", 30, 2),
        object("A.JPG", "imported", 5, {}, 0, 2),
    };
    struct Case {
        const char* name;
        int sort;
        std::vector<std::string> order;
    };
    // Oldest first is stable: img_2 and A.JPG both at 2 keep their input order. Byte order puts
    // 'A' before 'I' before 'i', and "IMG_10" before "IMG_9" because '1' < '9'. Largest uses raw
    // plus companion bytes: 60, 50, 40, 5.
    const Case cases[] = {
        {"newest keeps the query's order", 0, {"IMG_9.JPG", "IMG_10.JPG", "img_2.CR3", "A.JPG"}},
        {"oldest, equal times keep their order", 1, {"IMG_10.JPG", "img_2.CR3", "A.JPG", "IMG_9.JPG"}},
        {"by name in byte order", 2, {"A.JPG", "IMG_10.JPG", "IMG_9.JPG", "img_2.CR3"}},
        {"largest by the pair's sum", 3, {"img_2.CR3", "IMG_9.JPG", "IMG_10.JPG", "A.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keysOf(importVisible(rows, {}, "", c.sort)), c.order);
    }
    // Typed text keeps only the rows whose names contain it, and a state chip keeps only that
    // state.
    EXPECT_EQ(keysOf(importVisible(rows, {}, "CR3", 0)), (std::vector<std::string>{"img_2.CR3"}));
    EXPECT_EQ(keysOf(importVisible(rows, {{ImportChipKind::State, "imported"}}, "", 0)),
              (std::vector<std::string>{"A.JPG"}));
}

// Here i % 3 == 1 makes k1, k4 and k7 imported, so they cannot be selected.
TEST(ImportRules, SelectionByTapsAndShiftRanges)
{
    std::vector<ImportObjectRow> visible;
    for (int i = 0; i < 10; ++i)
        visible.push_back(object("k" + std::to_string(i), i % 3 == 1 ? "imported" : "new"));
    std::set<std::string> selection;
    std::string anchor;
    // A tap returns the keys whose selection changed. Tapping an imported object changes nothing,
    // yet still moves the anchor.
    EXPECT_TRUE(tapImportObject(selection, anchor, visible, "k1", false).empty())
        << "an imported object selects nothing";
    EXPECT_EQ(anchor, "k1") << "but it moves the anchor";
    tapImportObject(selection, anchor, visible, "k0", false);
    tapImportObject(selection, anchor, visible, "k3", false);
    EXPECT_EQ(selection, (std::set<std::string>{"k0", "k3"}));
    tapImportObject(selection, anchor, visible, "k3", false);
    EXPECT_EQ(selection, (std::set<std::string>{"k0"})) << "a second tap unselects";
    // Tapping k0 twice unselects and then reselects it, leaving {k0} with k0 as the anchor.
    tapImportObject(selection, anchor, visible, "k0", false);
    tapImportObject(selection, anchor, visible, "k0", false);
    // A shift-tap from k0 to k9 adds every importable key between them. Six are newly added (k2,
    // k3, k5, k6, k8, k9); k0 was already selected, so it does not count as a change.
    const auto changed = tapImportObject(selection, anchor, visible, "k9", true);
    EXPECT_EQ(selection, (std::set<std::string>{"k0", "k2", "k3", "k5", "k6", "k8", "k9"}))
        << "the range adds importable objects only and never unselects";
    EXPECT_EQ(changed.size(), 6u);
    // An anchor that is not among the visible rows turns a shift-tap into a plain tap.
    std::string gone = "missing";
    std::set<std::string> plain;
    tapImportObject(plain, gone, visible, "k2", true);
    EXPECT_EQ(plain, (std::set<std::string>{"k2"})) << "no visible anchor: a plain tap";

    // k2 becomes unimportable and k9 leaves the visible list, so pruning drops both from the
    // selection.
    visible[2].state = "importing";
    visible.pop_back();
    pruneImportSelection(selection, visible);
    EXPECT_EQ(selection, (std::set<std::string>{"k0", "k3", "k5", "k6", "k8"}));
}

// The page keeps what "import all new" takes row by row as objects change; it must end where a
// count over all the rows does, for every chip that narrows it.
TEST(ImportRules, TheNewObjectsKeptRowByRowMatchACountOverAll)
{
    // Each change first removes the row's old contribution with -1, then adds its new one with +1.
    // After every step, the running take must equal a fresh count for each of the four chip sets,
    // including a state chip that does not narrow.
    std::vector<ImportObjectRow> rows = {object("a.JPG", "new", 10), object("b.CR3", "new", 30, "b.JPG", 7),
                                         object("c.JPG", "imported", 5), object("d.JPG", "new", 3),
                                         object("e.MOV", "unsupported", 99)};
    const std::vector<std::pair<size_t, const char*>> changes = {
        {0, "importing"}, {2, "new"}, {1, "imported"}, {0, "new"}, {4, "new"}, {3, "failed"}, {3, "new"}};
    for (const ImportChips& chips :
         {ImportChips{}, ImportChips{{ImportChipKind::Kind, "JPG"}}, ImportChips{{ImportChipKind::Text, "b."}},
          ImportChips{{ImportChipKind::State, "imported"}}}) {
        std::vector<ImportObjectRow> now = rows;
        ImportTake kept = importFresh(now, chips);
        for (const auto& [at, state] : changes) {
            ImportObjectRow changed = now[at];
            changed.state = state;
            kept.addFresh(now[at], chips, -1);
            kept.addFresh(changed, chips, +1);
            now[at] = changed;
            ASSERT_EQ(kept, importFresh(now, chips)) << (chips.empty() ? "" : chips.front().value) << " " << state;
        }
    }
    // a (10), the b pair (30 + 7) and d (3) give three objects and 50 bytes. The imported and
    // unsupported rows add nothing.
    EXPECT_EQ(importFresh(rows, {}), (ImportTake{3, 50})) << "a pair brings both files' bytes";
}

TEST(ImportRules, TotalsAndBarInTheFourStates)
{
    // Only "a" is new, so the headline and button count one photo, in the singular.
    const std::vector<ImportObjectRow> one = {object("a", "new", 1000), object("b", "imported")};
    ImportRun idle;
    ImportTotals t = importTotals(idle, 0, one, {}, {});
    EXPECT_EQ(t.heading, "Import");
    EXPECT_EQ(t.headline, "1 photo to import");
    ImportBar bar = importBar(idle, false, "s", one, {}, {}, false);
    EXPECT_EQ(bar.newButton, "Import 1 new photo");
    EXPECT_TRUE(bar.newEnabled);
    EXPECT_TRUE(bar.text.isEmpty());

    // With nothing new, the bar shows the message and a disabled button that still reads zero in
    // the plural.
    const std::vector<ImportObjectRow> none = {object("b", "imported")};
    EXPECT_EQ(importTotals(idle, 0, none, {}, {}).headline, "Nothing new to import");
    bar = importBar(idle, false, "s", none, {}, {}, false);
    EXPECT_EQ(bar.text, "Nothing new to import");
    EXPECT_EQ(bar.newButton, "Import 0 new photos");
    EXPECT_FALSE(bar.newEnabled);

    // Three rows can be selected even though "c" is deleted and not new. Typed words (the last
    // argument) change the button to "all 2 new", because c does not count as new.
    std::vector<ImportObjectRow> three = {object("a", "new"), object("b", "new"), object("c", "deleted")};
    const std::set<std::string> selected{"a", "b", "c"};
    EXPECT_EQ(importTotals(idle, 0, three, selected, {}).headline, "3 photos selected");
    bar = importBar(idle, false, "s", three, selected, {}, false);
    EXPECT_EQ(bar.text, "3 selected");
    EXPECT_EQ(bar.selectedButton, "Import 3 selected");
    EXPECT_EQ(importBar(idle, false, "s", three, {}, {}, true).newButton, "Import all 2 new photos")
        << "typed words narrow the list, not the import, and the button says so";

    // While reading, the bar offers only a stop and no import button.
    bar = importBar(idle, true, "s", {}, {}, {}, false);
    EXPECT_EQ(bar.text, "Reading what is there…");
    EXPECT_TRUE(bar.stopReading);
    EXPECT_TRUE(bar.newButton.isEmpty());

    // The bar counts the photo in flight, so 3 done shows "4 of 10". When all are done it stays at
    // "10 of 10".
    ImportRun run;
    run.running = run.shown = true;
    run.photos = 10;
    run.photosDone = 3;
    run.bytes = 1000;
    run.start = 0;
    bar = importBar(run, false, "s", three, {}, {}, false);
    EXPECT_EQ(bar.text, "Importing 4 of 10…");
    EXPECT_TRUE(bar.stopImport);
    t = importTotals(run, 0, three, {}, {});
    EXPECT_EQ(t.heading, "Importing");
    EXPECT_EQ(t.values[1], "—") << "no rate before the first byte";
    // The amount done is shown in KB, with a no-break space before the unit, even at zero.
    EXPECT_TRUE(t.values[0].startsWith(QString::fromUtf8("0\u00A0KB of "))) << t.values[0].toStdString();
    EXPECT_EQ(t.values[3], "—");
    run.photosDone = 10;
    EXPECT_EQ(importBar(run, false, "s", three, {}, {}, false).text, "Importing 10 of 10…");

    run.running = false;
    run.photosDone = 4;
    run.bytesDone = 400;
    // With start at 0, an end of 3725'000'000'000 reads as 3725 seconds, which is 62:05. Left to
    // do is 10 - 4 = 6 photos, and "nothing" once all ten are done.
    run.end = 3725'000'000'000;
    t = importTotals(run, 0, three, {}, {});
    EXPECT_EQ(t.heading, "Imported");
    EXPECT_EQ(t.labels[2], "Took");
    EXPECT_EQ(t.values[2], "62:05");
    EXPECT_EQ(t.labels[3], "Left to do");
    EXPECT_EQ(t.values[3], "6 photos");
    run.photosDone = 10;
    EXPECT_EQ(importTotals(run, 0, three, {}, {}).values[3], "nothing");
    EXPECT_EQ(minutesSeconds(75'000'000'000), "1:15");
    // A negative duration shows as 0:00.
    EXPECT_EQ(minutesSeconds(-5), "0:00");
}

// Returns keys only when a chip narrows the new objects. A state chip leaves the list empty,
// meaning all new. A kind chip JPG keeps a.JPG, because c.JPG is imported.
TEST(ImportRules, ImportAllNewHandsKeysOnlyWhenAChipNarrowsThem)
{
    const std::vector<ImportObjectRow> rows = {object("a.JPG", "new"), object("b.CR3", "new"),
                                               object("c.JPG", "imported")};
    EXPECT_TRUE(importAllNewKeys(rows, {{ImportChipKind::State, "imported"}}).empty());
    EXPECT_EQ(importAllNewKeys(rows, {{ImportChipKind::Kind, "JPG"}}), (std::vector<std::string>{"a.JPG"}));
}

// No keys means all new: a and b make 2 photos, and the three deleted rows are offered as a
// restore. Only a folder asks about the originals. A selection counts its deleted rows as photos
// and flags anyDeleted without offering a restore.
TEST(ImportRules, DialogSectionsBySourceKindAndKeys)
{
    const std::vector<ImportObjectRow> rows = {object("a", "new"),     object("b", "new"),     object("c", "deleted"),
                                               object("d", "deleted"), object("e", "deleted"), object("f", "imported")};
    struct Case {
        const char* name;
        bool folder;
        std::vector<std::string> keys;
        uint64_t photos, deleted;
        bool askOriginals, offerRestore, anyDeleted;
        const char* title;
    };
    const Case cases[] = {
        {"a folder asks about the originals", true, {}, 2, 3, true, true, false, "Import 2 photos"},
        {"a card never does", false, {}, 2, 3, false, true, false, "Import 2 photos"},
        {"a selection with a deleted photo brings it back unasked",
         true,
         {"a", "c"},
         2,
         0,
         true,
         false,
         true,
         "Import 2 photos"},
        {"one photo is singular", false, {"b"}, 1, 0, false, false, false, "Import 1 photo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = importDialogPlan(c.folder, c.keys, rows);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->photos, c.photos);
        EXPECT_EQ(plan->deleted, c.deleted);
        EXPECT_EQ(plan->askOriginals, c.askOriginals);
        EXPECT_EQ(plan->offerRestore, c.offerRestore);
        EXPECT_EQ(plan->anyDeleted, c.anyDeleted);
        EXPECT_EQ(plan->title, c.title);
    }
    // With nothing importable there is no plan, and so no dialog.
    EXPECT_FALSE(importDialogPlan(true, {}, {object("f", "imported")})) << "nothing to import: no dialog";
    EXPECT_FALSE(importDialogPlan(true, {}, {}));
    // The batch holds the two new rows, or five when the deleted ones are brought back too.
    EXPECT_EQ(importRunBatch({}, false, rows).size(), 2u);
    EXPECT_EQ(importRunBatch({}, true, rows).size(), 5u);
}

TEST(ImportRules, ARunEndsWhenItsRequestAnswersOrWasRefusedAndSaysWhatIsLeft)
{
    // Each case starts a shown, running run of three photos, a, b and c, at 10, 20 and 30 bytes. A
    // request of 0 stands for a refused start.
    const auto start = [](uint64_t request) {
        ImportRun run;
        run.running = run.shown = true;
        run.batch = {{"a", 10}, {"b", 20}, {"c", 30}};
        run.photos = 3;
        run.bytes = 60;
        run.request = request;
        return run;
    };
    struct Case {
        const char* name;
        uint64_t request;
        std::vector<ImportObjectRow> rows;
        ImportRequestState state;
        bool over;
        uint64_t done;
        int64_t bytesDone;
        const char* message;
    };
    // A failed file counts as done, bytes included, so "all done" reports 3 photos and 60 bytes. A
    // run that is answered with rows still new ends and names what is left. Rows that vanish end
    // the run only once the core answers.
    const Case cases[] = {
        {"going on",
         7,
         {object("a", "imported"), object("b", "importing"), object("c", "new")},
         {true, false},
         false,
         1,
         10,
         ""},
        {"all done before the answer",
         7,
         {object("a", "imported"), object("b", "imported"), object("c", "failed")},
         {true, false},
         true,
         3,
         60,
         "1 photo could not be read."},
        {"answered with some left (a stop or a restart)",
         7,
         {object("a", "imported"), object("b", "new"), object("c", "new")},
         {false, false},
         true,
         1,
         10,
         "2 photos could not be imported."},
        {"refused by the core",
         0,
         {object("a", "new"), object("b", "new"), object("c", "new")},
         {false, false},
         true,
         0,
         0,
         "The import could not start: the core refused it."},
        {"answered as failed",
         7,
         {object("a", "new"), object("b", "new"), object("c", "new")},
         {false, true},
         true,
         0,
         0,
         "The import stopped: this source cannot be imported from now."},
        {"the source went away", 7, {}, {true, false}, false, 0, 0, ""},
        {"the source went away and the core answered",
         7,
         {},
         {false, false},
         true,
         0,
         0,
         "The import ended: the source went away."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportRun run = start(c.request);
        const ImportTrack track = trackImportRun(run, c.rows, c.state);
        EXPECT_EQ(track.over, c.over);
        EXPECT_EQ(run.photosDone, c.done);
        EXPECT_EQ(run.bytesDone, c.bytesDone);
        EXPECT_EQ(track.message, QString::fromUtf8(c.message));
    }
}

// Stopped by the photographer: the totals say what was done, counted until the core answers the
// stop, and the run that has already ended is not ended again.
TEST(ImportRules, AStoppedRunCountsWhatWasDoneUntilTheCoreAnswers)
{
    ImportRun run;
    run.shown = true;
    run.stopping = true;
    run.batch = {{"a", 10}, {"b", 20}, {"c", 30}};
    run.photos = 3;
    run.bytes = 60;
    run.request = 7;
    ImportTrack track =
        trackImportRun(run, {object("a", "imported"), object("b", "importing"), object("c", "new")}, {true, false});
    EXPECT_FALSE(track.over);
    EXPECT_EQ(run.photosDone, 1u);
    EXPECT_EQ(run.bytesDone, 10);
    EXPECT_TRUE(run.stopping);

    track = trackImportRun(run, {object("a", "imported"), object("b", "imported"), object("c", "new")}, {false, false});
    EXPECT_FALSE(track.over) << "the run ended at the stop";
    EXPECT_TRUE(track.message.isEmpty());
    EXPECT_EQ(run.photosDone, 2u) << "the photo in flight at the stop was finished";
    EXPECT_EQ(run.bytesDone, 30);
    EXPECT_FALSE(run.stopping);
    const ImportTotals totals = importTotals(run, 0, true, {}, false);
    EXPECT_EQ(totals.headline, "2 of 3 photos");
    EXPECT_EQ(totals.heading, "Imported");

    // After the answer, later rows no longer change the counts.
    trackImportRun(run, {object("a", "new"), object("b", "new"), object("c", "new")}, {false, false});
    EXPECT_EQ(run.photosDone, 2u) << "once answered, the totals stay";
}

} // namespace
