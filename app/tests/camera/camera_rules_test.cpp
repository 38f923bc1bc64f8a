// The Camera page's rules as tables: which cameras are listed and chosen, the header for each
// camera state, where photos go and what "Send them here too" sets, the stage caption, the
// not-plugged text, the new-photos link and the card key. Pure; test thread only.
#include <gtest/gtest.h>

#include "pages/camera_rules.h"
#include "ui/text_formats.h"

namespace {

using quorin::CameraHeader;
using quorin::CameraHeaderState;
using quorin::CameraListRow;
using zq::kit::CameraPropertyView;

// A row with only an id and a model; the serial, counts and capture times keep their defaults.
CameraListRow camera(const char* id, const char* model = "Body")
{
    CameraListRow row;
    row.id = id;
    row.model = model;
    return row;
}

// listedCameras returns indices into rows; this maps them back to ids so cases can compare ids.
std::vector<std::string> ids(const std::vector<CameraListRow>& rows, const std::vector<size_t>& picked)
{
    std::vector<std::string> out;
    for (size_t i : picked)
        out.push_back(rows[i].id);
    return out;
}

// The listing keeps only cameras tethered or seen in this run and known to rows. The tethered one
// goes first, and the rest follow rows' order; seen is a std::set, so its own order can't decide
// it.
TEST(CameraRules, TheListHoldsTheCamerasOfThisRunTheTetheredOneFirst)
{
    const std::vector<CameraListRow> rows = {camera("a"), camera("b"), camera("c"), camera("d")};
    struct Case {
        const char* name;
        std::string tethered;
        std::set<std::string> seen;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"no camera ever tethered lists none", "", {}, {}},
        {"the tethered camera comes first, then the seen in query order", "c", {"d", "a", "c"}, {"c", "a", "d"}},
        {"a camera gone stays listed", "", {"b"}, {"b"}},
        {"a camera the library does not know is left out", "z", {"z", "b"}, {"b"}},
        {"cameras never tethered in this run are dropped", "a", {"a"}, {"a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(rows, quorin::listedCameras(rows, c.tethered, c.seen)), c.listed) << c.name;
}

TEST(CameraRules, ANewlyTetheredCameraIsChosenOnceAndTheChoiceStands)
{
    // choice carries state between calls, so each line below depends on the calls before it.
    quorin::CameraChoice choice;
    const std::vector<CameraListRow> both = {camera("a"), camera("b")};
    EXPECT_EQ(quorin::chooseCamera(choice, "", {}), std::nullopt) << "nothing listed, nothing chosen";
    EXPECT_EQ(choice.chosenId, "");
    // A camera becoming tethered is chosen: a is at index 0.
    EXPECT_EQ(quorin::chooseCamera(choice, "a", both), 0u) << "tethered: chosen";
    choice.chosenId = "b";
    // a was already tethered on the previous call, so the user's choice of b (index 1) is kept.
    EXPECT_EQ(quorin::chooseCamera(choice, "a", both), 1u)
        << "the user's choice stands while the same camera is tethered";
    EXPECT_EQ(quorin::chooseCamera(choice, "", both), 1u) << "the camera going away leaves the choice";
    // a going away and coming back counts as a new tethering, which overrides the choice of b.
    EXPECT_EQ(quorin::chooseCamera(choice, "a", both), 0u) << "tethered again: chosen again";
    choice.chosenId = "gone";
    EXPECT_EQ(quorin::chooseCamera(choice, "a", both), 0u)
        << "a chosen camera no longer listed falls back to the first";
    EXPECT_EQ(choice.chosenId, "a");
}

TEST(CameraRules, TheHeaderSaysEachStateOfTheCamera)
{
    struct Case {
        const char* name;
        CameraHeaderState state;
        // Each header holds a brush resource name, a header line and a status text.
        CameraHeader header;
    };
    CameraHeaderState live;
    live.live = live.haveChosen = true;
    live.cameraName = "Body A";
    CameraHeaderState silentLive = live;
    silentLive.silent = true;
    CameraHeaderState capturing = live;
    // command 1 yields "Taking a photo…" and command 2 "Focusing…"; neither changes the brush or
    // the header line.
    capturing.command = 1;
    CameraHeaderState focusing = live;
    focusing.command = 2;
    CameraHeaderState cardMode = live;
    // Card mode only turns the brush to caution; both texts stay those of the ready state.
    cardMode.cardMode = true;
    CameraHeaderState opening;
    opening.opening = true;
    CameraHeaderState openingSilent = opening;
    openingSilent.silent = true;
    CameraHeaderState stopped;
    // The stopped notice names silentName ("Body B") even though another camera ("Body C") is
    // chosen.
    stopped.silentNotice = true;
    stopped.silentName = "Body B";
    stopped.haveChosen = true;
    stopped.cameraName = "Body C";
    CameraHeaderState stoppedUnnamed;
    stoppedUnnamed.silentNotice = true;
    CameraHeaderState unplugged;
    unplugged.haveChosen = true;
    unplugged.cameraName = "Body A";
    const QString caution = "SystemFillColorCautionBrush", success = "SystemFillColorSuccessBrush";
    const Case cases[] = {
        {"no camera", {}, {"TextFillColorTertiaryBrush", "No camera attached to this computer", "No camera connected"}},
        {"opening", opening, {caution, "A camera is connected · opening", "Opening the camera…"}},
        {"opening and slow",
         openingSilent,
         {caution, "A camera is connected · waiting for it to answer",
          "Waiting for the camera to answer, which can take up to 30 seconds"}},
        {"ready", live, {success, "Body A · ready", "Ready"}},
        {"silent while tethered",
         silentLive,
         {caution, "Body A · waiting for it to answer", "Waiting for Body A to answer…"}},
        {"taking a photo", capturing, {success, "Body A · ready", "Taking a photo…"}},
        {"focusing", focusing, {success, "Body A · ready", "Focusing…"}},
        {"card mode is a caution", cardMode, {caution, "Body A · ready", "Ready"}},
        {"stopped names the camera that stopped, not the chosen one",
         stopped,
         {caution, "Body B · not answering", "Body B has stopped answering - unplug its cable and plug it back in"}},
        {"stopped with no name known",
         stoppedUnnamed,
         {caution, "A camera · not answering",
          "A camera has stopped answering - unplug its cable and plug it back in"}},
        {"chosen but not plugged in",
         unplugged,
         {"TextFillColorTertiaryBrush", "Body A · not plugged into this computer", "No camera connected"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quorin::cameraHeader(c.state), c.header) << c.name;
}

// Builds a storage-mode setting. "sd2" gets the label "Second card"; every other value is labelled
// by itself.
CameraPropertyView storage(const std::string& value, std::vector<std::string> choices, bool settable = true)
{
    CameraPropertyView view;
    view.key = "storage-mode";
    view.settable = settable;
    view.value = value;
    view.valueLabel = value == "sd2" ? "Second card" : value;
    for (const std::string& choice : choices)
        view.choices.push_back({choice, choice == "sd2" ? "Second card" : choice});
    return view;
}

TEST(CameraRules, StorageModesAndTheBannersTarget)
{
    struct Case {
        const char* name;
        CameraPropertyView property;
        std::vector<std::string> order;
        std::optional<std::string> target;
    };
    // Known values come first as both, host, card, then the camera's other values in its order.
    // The target prefers both to host, and there is none when neither is offered or the setting
    // isn't settable. A setting that isn't settable still gets its order.
    const Case cases[] = {
        {"card and both: both", storage("card", {"card", "both"}), {"both", "card"}, "both"},
        {"card and host: host", storage("card", {"card", "host"}), {"host", "card"}, "host"},
        {"card alone: no button", storage("card", {"card"}), {"card"}, std::nullopt},
        {"not settable: no button", storage("card", {"card", "both"}, false), {"both", "card"}, std::nullopt},
        {"the table's order, then the camera's others in its order",
         storage("host", {"sd2", "card", "host", "both", "cloud"}),
         {"both", "host", "card", "sd2", "cloud"},
         "both"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> order;
        for (const auto& choice : quorin::storageChoices(c.property))
            order.push_back(choice.value);
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(quorin::sendHereTarget(c.property), c.target) << c.name;
    }

    using T = quorin::StorageModeText;
    EXPECT_EQ(quorin::storageModeText("both", "x"), (T{"This computer and the card", "Both keep every photo."}));
    EXPECT_EQ(quorin::storageModeText("host", "x"), (T{"This computer only", "Nothing is written to the card."}));
    EXPECT_EQ(quorin::storageModeText("card", "x"), (T{"The card only", "Quorin will not receive them."}));
    // The match is exact, so "Card" is unknown. The passed label is used and the explanation is
    // empty.
    EXPECT_EQ(quorin::storageModeText("Card", "Camera’s own"), (T{"Camera’s own", ""})) << "exact comparison";
    // fixedStorageText appends the no-other-choice sentence to the mode's explanation. An unknown
    // value has no explanation, so the sentence stands alone.
    EXPECT_EQ(quorin::fixedStorageText(storage("card", {"card"})),
              (T{"The card only", "Quorin will not receive them. This camera offers no other choice while tethered."}));
    EXPECT_EQ(quorin::fixedStorageText(storage("sd2", {"sd2"})),
              (T{"Second card", "This camera offers no other choice while tethered."}))
        << "an unknown value: the camera's own label and no explanation";
}

TEST(CameraRules, TextsOfTheStageAndTheList)
{
    struct Case {
        const char* name;
        QString got, want;
    };
    const int64_t now = 1'800'000'000'000'000;
    CameraListRow serialled = camera("a");
    serialled.serial = "SN-1";
    CameraListRow used = camera("b");
    used.lastCapture = now - 5 * 60'000'000LL;
    const Case cases[] = {
        {"one photo in the session", quorin::stageCaption(1, true), "1 photo in this session"},
        {"thousands since the window opened", quorin::stageCaption(1500, false),
         zq::ui::withThousands(1500) + " photos since Quorin opened"},
        {"none yet in the session", quorin::stageCaption(0, true), "No photos in this session yet"},
        {"none yet without a session", quorin::stageCaption(0, false), "No photos since Quorin opened yet"},
        {"a camera with no photos here", quorin::notPluggedText(0), "Connect it over USB to take its photos in here."},
        {"a camera with one photo", quorin::notPluggedText(1),
         "Connect it over USB to take its photos in here. Its 1 photo is in Photos."},
        {"a camera with many photos", quorin::notPluggedText(1204),
         "Connect it over USB to take its photos in here. Its " + zq::ui::withThousands(1204) +
             " photos are in Photos."},
        {"one new photo", quorin::newPhotosLinkText(1), "1 new photo on the card"},
        {"twelve new photos", quorin::newPhotosLinkText(12), "12 new photos on the card"},
        {"tethered, with its serial", quorin::cameraListLine(serialled, true, now), "SN-1 · on this computer"},
        {"no serial, no photos", quorin::cameraListLine(camera("c"), false, now), "no photos here"},
        {"its last photo", quorin::cameraListLine(used, false, now),
         "last photo " + zq::ui::relativeTime(used.lastCapture, now)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(CameraRules, NewPhotosCountOnlyTheTetheredCamerasReadCard)
{
    // Builds an import source with only its key, its state and its new-object count set.
    const auto source = [](const char* key, const char* state, uint64_t fresh) {
        quorin::ImportSourceRow row;
        row.source = key;
        row.state = state;
        row.newObjects = fresh;
        return row;
    };
    const std::vector<quorin::ImportSourceRow> sources = {source("camera:a", "done", 12), source("camera:b", "done", 3),
                                                          source("/media/card", "done", 7),
                                                          source("camera:a", "scanning", 99)};
    // Only camera:a in state done counts: the scanning duplicate's 99, camera:b's 3 and the
    // folder's 7 are ignored.
    EXPECT_EQ(quorin::newPhotosOnCard(sources, "a"), 12u);
    EXPECT_EQ(quorin::newPhotosOnCard(sources, ""), 0u) << "no tethered camera";
    EXPECT_EQ(quorin::newPhotosOnCard(sources, "c"), 0u) << "its card not read";
    // While the card is still being read, its count is withheld.
    EXPECT_EQ(quorin::newPhotosOnCard({source("camera:a", "scanning", 5)}, "a"), 0u) << "still being read";
}

TEST(CameraRules, TheCardKeyChangesWithWhatTheCardsShowOnly)
{
    // The sixth column holds "3", which otherCameras changes to "4" to stand for a camera's photo
    // count.
    const zq::QueryRows cameras = {{"a", "Maker", "Body", "", "0", "3", "1", "2"}};
    const zq::QueryRows none;
    std::vector<CameraPropertyView> properties = {storage("both", {"both", "card"})};
    quorin::CameraCardInputs base{"a", "a", false, false, 0, &cameras, &none, &none, &none, &properties};
    const std::string key = quorin::cameraCardKey(base);
    // The key is deterministic: the same inputs give the same key.
    EXPECT_EQ(quorin::cameraCardKey(base), key) << "the same inputs, the same key";
    struct Case {
        const char* name;
        std::function<void(quorin::CameraCardInputs&, std::vector<CameraPropertyView>&)> change;
    };
    const zq::QueryRows otherCameras = {{"a", "Maker", "Body", "", "0", "4", "1", "2"}};
    const Case cases[] = {
        {"another chosen camera", [](auto& in, auto&) { in.chosenId = "b"; }},
        {"the form opened", [](auto& in, auto&) { in.formOpen = true; }},
        {"the tags opened", [](auto& in, auto&) { in.tagsOpen = true; }},
        {"new photos on the card", [](auto& in, auto&) { in.newPhotos = 2; }},
        {"a camera's photo count", [&](auto& in, auto&) { in.cameras = &otherCameras; }},
        {"a setting's value", [](auto&, auto& p) { p[0].value = "card"; }},
        {"a setting no longer settable", [](auto&, auto& p) { p[0].settable = false; }},
        {"a choice more",
         [](auto&, auto& p) {
             p[0].choices.push_back({"host", "host"});
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from copies of base and of properties, so it differs from base in
        // exactly one input and the shared vector stays untouched.
        quorin::CameraCardInputs in = base;
        std::vector<CameraPropertyView> changed = properties;
        in.properties = &changed;
        c.change(in, changed);
        // Every change shown on the card must change the key.
        EXPECT_NE(quorin::cameraCardKey(in), key) << c.name;
    }
}

} // namespace
