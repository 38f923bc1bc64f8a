// The setting vocabulary: kind lookups and the image-quality keys and labels.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "camera/camera_driver.h"
#include "camera/camera_settings.h"

namespace {

TEST(SettingKinds, KeysAreExactAndUnknownKindsHaveNoKey)
{
    // The numbers 2 and 10 are the kinds the engine test's scripted settings use; the empty key,
    // kind 13 and kind 0xFFFF all have no match.
    EXPECT_EQ(zq::settingKindOf("iso"), uint16_t(2));
    EXPECT_EQ(zq::settingKindOf("storage-mode"), uint16_t(10));
    EXPECT_EQ(zq::settingKindOf("ISO"), std::nullopt) << "lookups are case-sensitive";
    EXPECT_EQ(zq::settingKindOf(""), std::nullopt);
    EXPECT_EQ(zq::settingKindKey(12), "color-temperature");
    EXPECT_EQ(zq::settingKindLabel(1), "Shutter Speed");
    EXPECT_TRUE(zq::settingKindKey(13).empty());
    EXPECT_TRUE(zq::settingKindLabel(0xFFFF).empty());
    // The same key under different kinds names different values.
    EXPECT_EQ(zq::settingValueLabel(10, "host"), "Host (computer)");
    EXPECT_EQ(zq::settingValueLabel(6, "manual"), "Manual");
    EXPECT_TRUE(zq::settingValueLabel(10, "manual").empty());
}

TEST(SettingKinds, KindNumbersAndKeysAreUnique)
{
    // insert's second member is false for a repeat, so each failed check points to a duplicated
    // kind number or key. Values must belong to a kind that has a key, and each (kind, key) pair
    // must be unique, while the same key may appear under two kinds.
    std::set<uint16_t> numbers;
    std::set<std::string_view> keys;
    for (const auto& kind : zq::settingKinds()) {
        EXPECT_TRUE(numbers.insert(kind.kind).second);
        EXPECT_TRUE(keys.insert(kind.key).second);
    }
    std::set<std::pair<uint16_t, std::string_view>> values;
    for (const auto& value : zq::settingValues()) {
        EXPECT_FALSE(zq::settingKindKey(value.kind).empty()) << value.key;
        EXPECT_TRUE(values.insert({value.kind, value.key}).second) << value.key;
    }
}

TEST(QualityKeys, KeysAndLabels)
{
    // Each row gives kind, size and chroma codes and the expected key and label. The key puts
    // chroma before size, an unknown kind reads as raw, and unknown size and chroma codes are
    // dropped. qualityOption must match both and carry no raw code.
    struct Row {
        const char* name;
        uint8_t kind, size, chroma;
        const char* key;
        const char* label;
    };
    const Row rows[] = {
        {"chroma comes before size", 2, 1, 1, "raw-jpeg-422-large", "RAW + JPEG 4:2:2 (Large)"},
        {"no size and no chroma", 4, 0, 0, "jpeg", "JPEG"},
        {"chroma alone", 7, 0, 2, "heif-420", "HEIF 4:2:0"},
        {"size alone", 1, 2, 0, "craw-medium", "CRAW (Medium)"},
        {"an unknown kind reads as raw", 9, 0, 0, "raw", "RAW"},
        {"unknown size and chroma read as none", 4, 77, 9, "jpeg", "JPEG"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zq::qualityKey(row.kind, row.size, row.chroma).view(), row.key);
        EXPECT_EQ(zq::qualityLabel(row.kind, row.size, row.chroma).view(), row.label);
        const zq::SettingOption option = zq::qualityOption(row.kind, row.size, row.chroma);
        EXPECT_EQ(option.key.view(), row.key);
        EXPECT_EQ(option.label.view(), row.label);
        EXPECT_FALSE(option.raw.has_value());
    }
}

TEST(QualityKeys, EveryKeyParsesBackToItsCodes)
{
    // Round trip over every combination of listed kinds, sizes and chromas: each generated key
    // must parse back to the same three codes.
    for (const auto& kind : zq::qualityKinds()) {
        for (const auto& size : zq::qualitySizes()) {
            for (const auto& chroma : zq::qualityChromas()) {
                const zq::String key = zq::qualityKey(kind.code, size.code, chroma.code);
                const zq::QualitySpec spec = zq::parseQualityKey(key);
                ASSERT_TRUE(spec.found) << key.view();
                EXPECT_EQ(spec.kind, kind.code) << key.view();
                EXPECT_EQ(spec.size, size.code) << key.view();
                EXPECT_EQ(spec.chroma, chroma.code) << key.view();
            }
        }
    }
}

TEST(QualityKeys, OnlyExactKeysParse)
{
    // Refused are size before chroma, wrong case, surrounding spaces, a trailing or doubled dash,
    // the empty key, and two keys outside the accepted set.
    const char* refused[] = {"raw-large-422",     "RAW", "jpeg ", " jpeg", "jpeg-", "raw--large", "", "heif-444",
                             "raw-jpeg-large-420"};
    for (const char* text : refused)
        EXPECT_FALSE(zq::parseQualityKey(text).found) << '"' << text << '"';
    // "raw-jpeg" must not be taken for raw with a suffix.
    const zq::QualitySpec spec = zq::parseQualityKey("raw-jpeg");
    ASSERT_TRUE(spec.found);
    // Kind 2 is the kind code that the key rows show as "raw-jpeg".
    EXPECT_EQ(spec.kind, 2);
}

TEST(QualityKinds, ProcessedAndHeifFlags)
{
    EXPECT_TRUE(zq::qualityIsHeif(5));
    EXPECT_FALSE(zq::qualityIsHeif(4));
    EXPECT_FALSE(zq::qualityIsHeif(8));
    EXPECT_FALSE(zq::qualityHasProcessed(0));
    // Kind 3 reports a processed image, while 0 and 200 report none; for HEIF only kind 5 of the
    // three codes checked is true.
    EXPECT_TRUE(zq::qualityHasProcessed(3));
    EXPECT_FALSE(zq::qualityHasProcessed(200));
}

} // namespace
