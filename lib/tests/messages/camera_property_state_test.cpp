// Camera property state blobs: what the writer leaves out, and how the reader labels a setting
// and its current value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "camera_property_state_generated.h"
#include "messages/camera_property_state.h"

namespace {

using zq::CameraPropertyChoiceData;
using zq::CameraPropertyStateData;

// Shared fixture: a settable aperture whose current value "f4" matches the second of three
// choices. The third choice has an empty label and no raw code, so the reader shows its value as
// its text ("f5.6=f5.6"). Each case below copies it and changes one field.
CameraPropertyStateData aperture()
{
    CameraPropertyStateData s;
    s.camera = "6f1c1d9e-0000-5000-8000-000000000001";
    s.setting = "aperture";
    s.label = "Aperture";
    s.settable = true;
    s.exposure = 1;
    s.value = "f4";
    s.choices = {{"f2.8", "f/2.8", 0x1c}, {"f4", "f/4", 0x20}, {"f5.6", "", std::nullopt}};
    return s;
}

// Flattens the view's choices to "value=text" strings in their order, so a case can compare the
// whole list with one equality, e.g. {"f2.8=f/2.8", "f4=f/4", "f5.6=f5.6"}.
std::vector<std::string> texts(const zq::CameraPropertyView& v)
{
    std::vector<std::string> out;
    for (const auto& c : v.choices)
        out.push_back(c.value.str() + "=" + c.text.str());
    return out;
}

TEST(CameraPropertyState, ReaderRules)
{
    struct Case {
        const char* name;
        CameraPropertyStateData state;
        std::string label;
        std::string value;
        std::string valueText;
        std::vector<std::string> choices;
    };
    // Each variant differs from aperture() in one field, so a failing case points at one reader
    // rule.
    CameraPropertyStateData noLabel = aperture();
    noLabel.label = "";
    CameraPropertyStateData noMatch = aperture();
    noMatch.value = "f11";
    CameraPropertyStateData twoSame = aperture();
    // A second "f4" with another label is appended. Both stay in the list, and the expected
    // valueText is the later one's, "f/4 (second)".
    twoSame.choices.push_back({"f4", "f/4 (second)", std::nullopt});
    CameraPropertyStateData valueless = aperture();
    // The valueless choice goes in front, at index 0, and carries a raw code. The expected list
    // still starts at "f2.8", so the reader drops it rather than showing an empty value.
    valueless.choices.insert(valueless.choices.begin(), {"", "orphan label", 1});
    CameraPropertyStateData noChoices = aperture();
    noChoices.choices.clear();
    CameraPropertyStateData noValue = aperture();
    noValue.value = "";

    const Case cases[] = {
        {"label and matching choice", aperture(), "Aperture", "f4", "f/4", {"f2.8=f/2.8", "f4=f/4", "f5.6=f5.6"}},
        {"missing label shows the setting key",
         noLabel,
         "aperture",
         "f4",
         "f/4",
         {"f2.8=f/2.8", "f4=f/4", "f5.6=f5.6"}},
        {"value without a choice shows itself",
         noMatch,
         "Aperture",
         "f11",
         "f11",
         {"f2.8=f/2.8", "f4=f/4", "f5.6=f5.6"}},
        {"the last matching choice wins",
         twoSame,
         "Aperture",
         "f4",
         "f/4 (second)",
         {"f2.8=f/2.8", "f4=f/4", "f5.6=f5.6", "f4=f/4 (second)"}},
        {"choices without a value are skipped",
         valueless,
         "Aperture",
         "f4",
         "f/4",
         {"f2.8=f/2.8", "f4=f/4", "f5.6=f5.6"}},
        {"no choices", noChoices, "Aperture", "f4", "f4", {}},
        {"no current value", noValue, "Aperture", "", "", {"f2.8=f/2.8", "f4=f/4", "f5.6=f5.6"}},
    };
    // Each case goes through the writer and then the reader, so what the writer leaves out and how
    // the reader fills it in are checked together.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zq::Bytes blob = zq::encodeCameraPropertyState(c.state);
        const auto view = zq::readCameraPropertyState(blob.span());
        ASSERT_TRUE(view);
        // The setting, camera, settable flag and exposure are the same in every case, so they are
        // checked against fixed values.
        EXPECT_EQ(view->setting.str(), "aperture");
        EXPECT_EQ(view->camera, c.state.camera);
        EXPECT_EQ(view->label.str(), c.label);
        EXPECT_EQ(view->value.str(), c.value);
        EXPECT_EQ(view->valueText.str(), c.valueText);
        EXPECT_EQ(texts(*view), c.choices);
        EXPECT_TRUE(view->settable);
        EXPECT_EQ(view->exposure, 1);
    }
}

TEST(CameraPropertyState, WriterLeavesOutWhatIsEmpty)
{
    CameraPropertyStateData s = aperture();
    s.choices.clear();
    s.label = "";
    s.settable = false;
    s.exposure = 0;
    const zq::Bytes blob = zq::encodeCameraPropertyState(s);
    // The blob is read as a raw flatbuffer rather than through the reader, so a field that is not
    // stored can be told apart from one the reader fills with a default.
    const auto* state = flatbuffers::GetRoot<zq::CameraPropertyState>(blob.data());
    EXPECT_FALSE(state->choices()) << "no choices: no vector";
    EXPECT_FALSE(state->label()) << "an empty text is not written";
    const auto* table = reinterpret_cast<const flatbuffers::Table*>(state);
    // GetOptionalFieldOffset gives 0 when the vtable has no slot for the field: false and 0 are
    // the scalar defaults and are not stored.
    EXPECT_EQ(table->GetOptionalFieldOffset(zq::CameraPropertyState::VT_SETTABLE), 0);
    EXPECT_EQ(table->GetOptionalFieldOffset(zq::CameraPropertyState::VT_EXPOSURE), 0);

    // Raw codes: 0x1c comes back as given, and a choice with no code reads as nullopt.
    const auto view = zq::readCameraPropertyState(zq::encodeCameraPropertyState(aperture()).span());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->choices[0].raw, std::optional<uint64_t>(0x1c));
    EXPECT_EQ(view->choices[2].raw, std::nullopt) << "no code: absent";
    CameraPropertyStateData zeroRaw = aperture();
    // 0 is the scalar default, so this checks that the writer still stores it. Otherwise it would
    // read back as absent.
    zeroRaw.choices = {{"auto", "Auto", 0}};
    EXPECT_EQ(zq::readCameraPropertyState(zq::encodeCameraPropertyState(zeroRaw).span())->choices[0].raw,
              std::optional<uint64_t>(0))
        << "raw 0 is written and differs from absent";
}

TEST(CameraPropertyState, RefusedBlobs)
{
    const zq::Bytes good = zq::encodeCameraPropertyState(aperture());
    std::vector<uint8_t> v(good.data(), good.data() + good.size());

    CameraPropertyStateData noSetting = aperture();
    noSetting.setting = "";
    EXPECT_FALSE(zq::readCameraPropertyState(zq::encodeCameraPropertyState(noSetting).span()))
        << "a blob without its setting is not shown";

    // Break the terminating 0 of the label "f/2.8" inside a choice: the whole blob fails.
    std::vector<uint8_t> badChoice = v;
    // The label bytes are found in the encoded blob. A flatbuffer string is followed by a 0 byte,
    // so overwriting the byte after "f/2.8" leaves that string unterminated.
    const std::string needle = "f/2.8";
    auto at = std::search(badChoice.begin(), badChoice.end(), needle.begin(), needle.end());
    ASSERT_NE(at, badChoice.end());
    at[needle.size()] = 'x';
    EXPECT_FALSE(zq::readCameraPropertyState(badChoice));

    // The first 11 bytes of a valid blob are too short to read.
    EXPECT_FALSE(zq::readCameraPropertyState(std::span<const uint8_t>(v.data(), 11)));
    EXPECT_FALSE(zq::readCameraPropertyState({}));
    // An empty span is refused even when its pointer is unaligned.
    EXPECT_FALSE(zq::readCameraPropertyState(std::span<const uint8_t>(v.data() + 1, 0)))
        << "no bytes at an odd address: refused without copying";

    // A blob at an odd address (as a database may hand it over) still reads.
    std::vector<uint8_t> shifted(v.size() + 1);
    // Copying one byte in makes the data start at an odd address. The reader must still return the
    // same view, checked here through valueText "f/4".
    std::memcpy(shifted.data() + 1, v.data(), v.size());
    const auto view = zq::readCameraPropertyState(std::span<const uint8_t>(shifted.data() + 1, v.size()));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->valueText.str(), "f/4");
}

} // namespace
