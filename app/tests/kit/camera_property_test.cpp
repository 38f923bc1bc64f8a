// The camera property decode on valid, short and hostile blobs.
#include <gtest/gtest.h>

#include "kit/camera_property_data.h"
#include "messages/camera_property_state.h"

using namespace zq::kit;

namespace {

// Encodes the state with encodeCameraPropertyState and copies the bytes into a std::string, the
// form that decodeCameraProperty reads.
std::string stateBlob(const zq::CameraPropertyStateData& state)
{
    const zq::Bytes bytes = zq::encodeCameraPropertyState(state);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Builds the fixture the tests change. It has four choices: one has an empty value, so the decode
// drops it, and the last has no label. The decoded list therefore has three choices, and the last
// one is labelled "f5.6".
zq::CameraPropertyStateData aperture()
{
    zq::CameraPropertyStateData s;
    s.camera = "cam-1";
    s.setting = "aperture";
    s.label = "Aperture";
    s.settable = true;
    s.value = "f4";
    s.choices = {{"f2.8", "f/2.8", {}}, {"f4", "f/4", 4}, {"", "no value", {}}, {"f5.6", "", {}}};
    return s;
}

} // namespace

// The key comes from the state's setting. The value label comes from the choice whose value equals
// the current value: "f4" finds "f/4".
TEST(CameraProperty, DecodesAValidState)
{
    const auto view = decodeCameraProperty(stateBlob(aperture()));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->key, "aperture");
    EXPECT_EQ(view->label, "Aperture");
    EXPECT_TRUE(view->settable);
    EXPECT_EQ(view->value, "f4");
    EXPECT_EQ(view->valueLabel, "f/4");
    ASSERT_EQ(view->choices.size(), 3u) << "a choice without a value is dropped";
    EXPECT_EQ(view->choices[0].value, "f2.8");
    EXPECT_EQ(view->choices[2].label, "f5.6") << "a choice without a label shows its value";
}

// Each case changes a fresh copy of the fixture. An empty label falls back to the key. A value
// that no choice carries is its own label. With two choices valued "f4", the later one's label is
// used, and the list grows to four because the added choice has a value. With no choices, the
// value labels itself.
TEST(CameraProperty, LabelAndValueFallbacks)
{
    struct Case {
        const char* name;
        std::function<void(zq::CameraPropertyStateData&)> change;
        std::string label, valueLabel;
        size_t choices;
    };
    const Case cases[] = {
        {"no label shows the key", [](auto& s) { s.label = ""; }, "aperture", "f/4", 3},
        {"a value no choice carries labels itself", [](auto& s) { s.value = "f22"; }, "Aperture", "f22", 3},
        {"the later of two matching choices wins",
         [](auto& s) {
             // Appended after "f5.6", so it is the last choice that matches "f4".
             s.choices.push_back({"f4", "four", {}});
         },
         "Aperture", "four", 4},
        {"no choices", [](auto& s) { s.choices.clear(); }, "Aperture", "f4", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zq::CameraPropertyStateData s = aperture();
        c.change(s);
        const auto view = decodeCameraProperty(stateBlob(s));
        ASSERT_TRUE(view);
        EXPECT_EQ(view->label, c.label);
        EXPECT_EQ(view->valueLabel, c.valueLabel);
        EXPECT_EQ(view->choices.size(), c.choices);
    }
}

// Each broken input must give an empty result from decodeCameraProperty, and never a partial view.
TEST(CameraProperty, ShortAndHostileBlobsGiveNothing)
{
    const std::string good = stateBlob(aperture());
    std::string badRoot = good;
    badRoot[0] = char(0xF0); // root offset far past the end
    // Half the bytes, so anything the buffer refers to in its second half lies past the end.
    std::string cut = good.substr(0, good.size() / 2);
    zq::CameraPropertyStateData keyless = aperture();
    // Otherwise valid. Only the empty setting key makes the decode refuse it.
    keyless.setting = "";
    const struct {
        const char* name;
        std::string blob;
    } cases[] = {
        {"empty", ""},
        {"eleven bytes", good.substr(0, 11)},
        {"root offset out of the blob", badRoot},
        {"cut in half", cut},
        {"text that is not a buffer", std::string(64, 'A')},
        {"no setting key", stateBlob(keyless)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeCameraProperty(c.blob));
    }
}
