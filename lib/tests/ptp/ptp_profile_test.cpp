// PTP profiles: the reading rules of one layer, scores and ties, extends chains and merge order,
// the folder lookup on generated folders, the one load shared by many threads, and every shipped
// file read without a warning.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ptp/ptp_context.h"
#include "ptp/ptp_profile.h"
#include "support/log_capture.h"
#include "support/ptp_profiles_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

namespace {

using zq::PtpProfileLayer;

// Each call uses a fresh string pool, so texts from separate calls are never pooled together. An
// empty optional means the reader rejected the text.
std::optional<PtpProfileLayer> layerOf(std::string_view text)
{
    zq::PtpStringPool pool;
    return zq::readPtpProfileLayer(text, pool);
}

// On a rejected text, the failure is recorded together with the text itself. A default layer is
// still returned, so the caller's checks run and fail visibly instead of throwing on an empty
// optional.
PtpProfileLayer mustRead(std::string_view text)
{
    auto layer = layerOf(text);
    EXPECT_TRUE(layer) << text;
    return layer.value_or(PtpProfileLayer());
}

// Sets only the DeviceInfo fields that matching reads. The version defaults to 100, which is the
// value the vendor-version score case expects to match.
zq::PtpDeviceInfo camera(uint32_t vendorExtensionId, std::string model, uint16_t version = 100)
{
    zq::PtpDeviceInfo info;
    info.vendorExtensionId = vendorExtensionId;
    info.vendorExtensionVersion = version;
    info.model = zq::String(model);
    return info;
}

// Missing parent folders are created first, so a nested path such as nikon/z/z9.toml is written in
// one call. Binary mode writes the bytes without newline translation.
void writeText(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PtpProfile, ReadingRulesOfOneLayer)
{
    // Each case holds one TOML text, whether the reader must accept it, and a check run on the
    // accepted layer. Rejected cases carry an empty check.
    struct Case {
        const char* name;
        const char* toml;
        bool valid;
        std::function<void(const PtpProfileLayer&)> check;
    };
    // Worked numbers: 0x1FFFF keeps its low 16 bits, giving 0xFFFF. 14337.0 is a whole float, so
    // it reads as 14337, which is 0x3801.
    const Case cases[] = {
        {"a code past 16 bits keeps its low bits", "[[response]]\ncode = 0x1FFFF\nname = 'x'", true,
         [](const PtpProfileLayer& l) { EXPECT_EQ(l.names[zq::PTP_NAMES_RESPONSE].at(0).code, 0xFFFF); }},
        {"a code with a fraction rejects the file", "[[response]]\ncode = 1.5", false, {}},
        {"a whole float code counts", "[[objectFormat]]\ncode = 14337.0", true,
         [](const PtpProfileLayer& l) { EXPECT_EQ(l.names[zq::PTP_NAMES_OBJECT_FORMAT].at(0).code, 0x3801); }},
        {"a boolean code is 1", "[[event]]\ncode = true", true,
         [](const PtpProfileLayer& l) { EXPECT_EQ(l.event.at(0).code, 1); }},
        {"a missing code rejects the file", "[[property]]\nname = 'x'", false, {}},
        {"a text code rejects the file", "[[storageType]]\ncode = '0x0004'", false, {}},
        {"a dataPhase in capitals rejects the file", "[[operation]]\ncode = 0x1009\ndataPhase = 'IN'", false, {}},
        {"a dataPhase that is no text is none", "[[operation]]\ncode = 0x1009\ndataPhase = 1", true,
         [](const PtpProfileLayer& l) { EXPECT_EQ(l.operation.at(0).dataPhase, zq::PtpDataPhase::None); }},
        {"operation fields",
         "[[operation]]\ncode = 0x101B\ncommandParams = [3, 0]\nparamNames = ['h', 7]\ndataPhase = 'in'\n"
         "responseParams = 1\nrequiresSession = 'yes'",
         true,
         [](const PtpProfileLayer& l) {
             const auto& op = l.operation.at(0);
             // [3, 0] has exactly two entries, so both are kept in order.
             EXPECT_EQ(op.commandParams, (std::array<uint8_t, 2>{3, 0}));
             ASSERT_EQ(op.paramNames.size(), 2u);
             EXPECT_EQ(op.paramNames[1].view(), "") << "an entry that is no text is an empty name";
             EXPECT_EQ(op.dataPhase, zq::PtpDataPhase::In);
             EXPECT_EQ(op.responseParams, 1);
             EXPECT_TRUE(op.requiresSession) << "a text counts as true";
         }},
        {"commandParams of another length are both 0", "[[operation]]\ncode = 1\ncommandParams = [1, 2, 3]", true,
         [](const PtpProfileLayer& l) {
             // Three entries is not two, so the pair falls back to zeros instead of keeping the
             // first two.
             EXPECT_EQ(l.operation.at(0).commandParams, (std::array<uint8_t, 2>{0, 0}));
         }},
        {"requiresSession 0 is false", "[[operation]]\ncode = 1\nrequiresSession = 0", true,
         [](const PtpProfileLayer& l) { EXPECT_FALSE(l.operation.at(0).requiresSession); }},
        {"values by the property's DataType",
         "[[property]]\ncode = 0x5010\ndataType = 3\nwritable = 1\nvalues = [{value = -3000, label = '-3'}, {value = 2.0}]\n"
         "[[property]]\ncode = 0x5003\ndataType = 0xFFFF\nvalues = [{value = 5, label = 'n'}, {value = '640x480'}]\n"
         "[[property]]\ncode = 0x5004\nvalues = [{value = true, preferred = true, format = 'jpeg'}]",
         true,
         [](const PtpProfileLayer& l) {
             ASSERT_EQ(l.property.size(), 3u);
             EXPECT_TRUE(l.property[0].writable);
             // dataType 3 makes both values signed. -3000 stays as it is, and the whole float 2.0
             // becomes int64 2; each is tagged with the type 3.
             EXPECT_EQ(l.property[0].values.at(0).value, (zq::PtpValue{int64_t(-3000), 3}));
             EXPECT_EQ(l.property[0].values.at(1).value, (zq::PtpValue{int64_t(2), 3}));
             EXPECT_EQ(l.property[1].values.at(0).value, (zq::PtpValue{zq::String(), 0xFFFF}))
                 << "a number for a text property is an empty text";
             // On the same 0xFFFF property a text value is kept as given, while the number before
             // it became an empty text.
             EXPECT_EQ(l.property[1].values.at(1).value, (zq::PtpValue{zq::String("640x480"), 0xFFFF}));
             // Without a dataType the tag is 0, and the boolean true is stored as the unsigned 1.
             EXPECT_EQ(l.property[2].values.at(0).value, (zq::PtpValue{uint64_t(1), 0}));
             EXPECT_TRUE(l.property[2].values.at(0).preferred);
             EXPECT_EQ(l.property[2].values.at(0).format.view(), "jpeg");
         }},
        {"elements that are no tables are skipped", "response = [1, 'x', {code = 0x2001, name = 'OK'}]", true,
         [](const PtpProfileLayer& l) { EXPECT_EQ(l.names[zq::PTP_NAMES_RESPONSE].size(), 1u); }},
        {"keys of another type are absent",
         "name = 5\nsensorWidth = 'wide'\nsensorHeight = 4000.0\ntraits = ['a', 1]\nmatch = {models = 'X'}", true,
         [](const PtpProfileLayer& l) {
             // A key of the wrong type reads as absent: a numeric name leaves the name empty and a
             // text width leaves 0. The whole float 4000.0 is accepted as a height of 4000.
             EXPECT_TRUE(l.name.empty());
             EXPECT_EQ(l.sensorWidth, 0);
             EXPECT_EQ(l.sensorHeight, 4000);
             // A traits list with a non-text entry still keeps both entries. Models given as one
             // text instead of a list yields no models.
             ASSERT_EQ(l.traits.size(), 2u);
             EXPECT_TRUE(l.models.empty());
         }},
        {"text that is not TOML", "name = 'unterminated", false, {}},
        {"a byte past ASCII in a key", "[commandCPar\xcc\x89]\nx = 1", false, {}},
        {"a byte past ASCII after a line-ending backslash", "s = \"\"\"\\\n\xc2\xa7\"\"\"", false, {}},
        {"letters past ASCII as escapes", "name = \"\\u00e9\\u00a7\"", true,
         [](const PtpProfileLayer& l) { EXPECT_EQ(l.name.view(), "\xc3\xa9\xc2\xa7"); }},
        {"an invalid entry in the last table rejects the file", "[[functionalMode]]\ncode = []", false, {}},
    };
    // Each text is parsed on its own, so a rejection cannot leak into the next case, and the trace
    // names the failing one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layer = layerOf(c.toml);
        ASSERT_EQ(layer.has_value(), c.valid);
        // The ASSERT above ends the test on a validity mismatch, so a check only ever runs on a
        // layer the case expected to be valid.
        if (layer && c.check)
            c.check(*layer);
    }
}

TEST(PtpProfile, EqualTextsOfOneLoadShareOneString)
{
    // Two readings share one pool. Identical texts under different keys and in different layers
    // must point at the same characters, which the data() comparisons check by address.
    zq::PtpStringPool pool;
    const auto a = zq::readPtpProfileLayer("name = 'same'\ntraits = ['same']", pool);
    const auto b = zq::readPtpProfileLayer("extends = 'same'", pool);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name.data(), a->traits[0].data());
    EXPECT_EQ(a->name.data(), b->extends.data());
}

TEST(PtpProfile, ScoresAndTies)
{
    // A layer's TOML, the body it is scored against, and the expected score. No value means the
    // layer does not match at all.
    struct Case {
        const char* name;
        const char* toml;
        zq::PtpDeviceInfo info;
        std::optional<uint32_t> score;
    };
    // The expected scores grow with the literal characters of the longest matching pattern. 'D850'
    // and 'X-T*3' have four each and give 8*4+4+1 = 37, '*AB' has two and gives 21, and a lone '*'
    // gives 5. A vendor id alone gives 1, and adding a matching version gives 3.
    const Case cases[] = {
        {"a vendor id alone", "match = {vendorExtensionId = 11}", camera(11, "EOS R5"), 1},
        {"another vendor id", "match = {vendorExtensionId = 11}", camera(10, "EOS R5"), std::nullopt},
        {"a vendor id and version", "match = {vendorExtensionId = 11, vendorExtensionVersion = 100}", camera(11, "x"),
         3},
        {"a version that differs", "match = {vendorExtensionId = 11, vendorExtensionVersion = 110}", camera(11, "x"),
         std::nullopt},
        {"a star matches any body", "match = {models = ['*']}", camera(0, "anything"), 5},
        {"a star matches an empty model", "match = {models = ['*']}", camera(0, ""), 5},
        {"no vendor id and no models never match", "name = 'x'", camera(0, "x"), std::nullopt},
        {"the longest matching pattern counts", "match = {vendorExtensionId = 10, models = ['D8*', 'D850', 'Z*']}",
         camera(10, "D850"), 8 * 4 + 4 + 1},
        {"patterns are case-sensitive", "match = {models = ['d850']}", camera(10, "D850"), std::nullopt},
        {"a star in the middle", "match = {models = ['X-T*3']}", camera(14, "X-T3"), 8 * 4 + 4 + 1},
        {"a star needs its tail", "match = {models = ['X-*5']}", camera(14, "X-T3"), std::nullopt},
        {"backtracking past a false start", "match = {models = ['*AB']}", camera(0, "AAB"), 8 * 2 + 4 + 1},
    };
    // Backtracking example, '*AB' against 'AAB': the star first takes nothing, 'A' meets the first
    // A, and 'B' fails on the second A. The star then takes one A, and the tail 'AB' matches.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::scorePtpProfileLayer(mustRead(c.toml), c.info), c.score);
    }

    // 'first' and 'second' score the same on vendor 11. 'model' matches bodies named 'EOS R' plus
    // anything.
    std::vector<PtpProfileLayer> layers = {mustRead("name = 'first'\nmatch = {vendorExtensionId = 11}"),
                                           mustRead("name = 'second'\nmatch = {vendorExtensionId = 11}"),
                                           mustRead("name = 'model'\nmatch = {models = ['EOS R*']}")};
    // Only the two equal layers are copied here, so the result depends on list order alone.
    const std::vector<PtpProfileLayer> equal = {layers[0], layers[1]};
    const auto* tie = zq::matchPtpProfileLayer(equal, camera(11, "EOS 5D"));
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->name.view(), "first") << "on an equal score the layer read first stays";
    // Against 'EOS R6' the pattern layer outscores both vendor-only layers even though it is
    // listed last.
    const auto* best = zq::matchPtpProfileLayer(layers, camera(11, "EOS R6"));
    ASSERT_TRUE(best);
    EXPECT_EQ(best->name.view(), "model");
}

TEST(PtpProfile, ChainsMergeFromTheOldestAncestorToTheMatchedLayer)
{
    // This is the base every profile starts from. It has no match table, so it is never chosen by
    // scoring.
    const PtpProfileLayer standard = mustRead(
        "name = 'standard'\nsensorWidth = 1\nsensorHeight = 1\ntraits = ['base']\n"
        "[[property]]\ncode = 0x5005\nname = 'WhiteBalance'\nvalues = [{value = 1}, {value = 2}, {value = 4}]\n"
        "[[response]]\ncode = 0x2001\nname = 'OK'");
    // The layers are listed as body, family, maker, so the merge must follow extends rather than
    // list position. Only body matches 'Z 9'; maker's extends names no layer in this list.
    std::vector<PtpProfileLayer> vendors = {
        mustRead(
            "name = 'body'\nextends = 'family'\nmatch = {models = ['Z 9']}\nsensorWidth = 8256\n"
            "traits = ['base', 'body']\n[[response]]\ncode = 0x2001\nname = 'Fine'\n[[response]]\ncode = 0x2001\nname = 'Finer'"),
        mustRead("name = 'family'\nextends = 'maker'\nsensorWidth = 6000\nsensorHeight = 4000\ntraits = ['family']\n"
                 "[[property]]\ncode = 0x5005\nname = 'WB'\nvalues = [{value = 2, label = 'Auto'}]"),
        mustRead("name = 'maker'\nextends = 'standard'\ntraits = ['maker']\nsensorWidth = 100\nsensorHeight = 100"),
    };
    // The merge runs standard, maker, family, body. The size goes 1x1, then 100x100, then
    // 6000x4000. Body's width 8256 comes without a height, so 6000x4000 stays. Body's repeated
    // 'base' trait is not added a second time.
    const zq::PtpProfile p = zq::buildPtpProfile(standard, vendors, camera(10, "Z 9"));
    EXPECT_EQ(p.traits, (std::vector<zq::String>{"base", "maker", "family", "body"}));
    EXPECT_EQ(p.sensorWidth, 6000) << "a width without a height leaves the earlier size";
    EXPECT_EQ(p.sensorHeight, 4000);
    // Standard's three WhiteBalance values give way to family's single entry; the two lists are
    // not combined.
    const auto* wb = p.findProperty(0x5005);
    ASSERT_TRUE(wb);
    EXPECT_EQ(wb->name.view(), "WB");
    ASSERT_EQ(wb->values.size(), 1u) << "a later layer's entry replaces the whole entry";
    EXPECT_EQ(wb->values[0].label.view(), "Auto");
    EXPECT_EQ(p.responseName(0x2001).view(), "Finer") << "a code given twice in one file ends with the later";
    // No layer names object format 0x3801, so its name is empty.
    EXPECT_TRUE(p.objectFormatName(0x3801).empty());

    // 'D850' fails body's only pattern, and no other layer has a match table, so nothing is
    // matched.
    const zq::PtpProfile none = zq::buildPtpProfile(standard, vendors, camera(10, "D850"));
    EXPECT_EQ(none.traits, std::vector<zq::String>{"base"}) << "no match: the standard layer alone";
    EXPECT_FALSE(none.hasTrait("body"));

    std::vector<PtpProfileLayer> orphan = {
        mustRead("name = 'o'\nextends = 'nowhere'\nmatch = {models = ['*']}\ntraits = ['o']")};
    EXPECT_EQ(zq::buildPtpProfile(standard, orphan, camera(0, "x")).traits, (std::vector<zq::String>{"base", "o"}));
}

TEST(PtpProfile, ExtendsLoopsAndLongChainsStopAtEightLayers)
{
    // L0 (matched) extends L1 ... extends L9: the chain holds L0 to L7.
    std::vector<PtpProfileLayer> chain;
    // Each Li extends L(i+1) and only L0 carries a match, so L0 is chosen and its chain would run
    // on past L9.
    for (int i = 0; i < 10; ++i) {
        std::string t = "name = 'L" + std::to_string(i) + "'\nextends = 'L" + std::to_string(i + 1) +
                        "'\ntraits = ['L" + std::to_string(i) + "']\n";
        if (i == 0)
            t += "match = {models = ['*']}\n";
        chain.push_back(mustRead(t));
    }
    // An empty standard layer adds nothing, so the traits show exactly which chain layers were
    // merged, oldest first.
    const zq::PtpProfile p = zq::buildPtpProfile(PtpProfileLayer(), chain, camera(0, "x"));
    EXPECT_EQ(p.traits, (std::vector<zq::String>{"L7", "L6", "L5", "L4", "L3", "L2", "L1", "L0"}));

    // A and B name each other, so the walk from A comes back round to A and has to stop.
    std::vector<PtpProfileLayer> loop = {
        mustRead(
            "name = 'A'\nextends = 'B'\nmatch = {models = ['*']}\nsensorWidth = 1\nsensorHeight = 1\ntraits = ['A']"),
        mustRead("name = 'B'\nextends = 'A'\nsensorWidth = 2\nsensorHeight = 2\ntraits = ['B']"),
    };
    // B is merged before A, so the width goes 2 and then 1.
    const zq::PtpProfile l = zq::buildPtpProfile(PtpProfileLayer(), loop, camera(0, "x"));
    EXPECT_EQ(l.sensorWidth, 1) << "the matched layer is merged last, loop or not";
    EXPECT_EQ(l.traits, (std::vector<zq::String>{"B", "A"}));
}

TEST(PtpProfile, FolderLookupOrder)
{
    zqtest::TempDir tmp;
    // Creates a folder holding a standard.toml file and returns its path, so the lookup accepts
    // that folder.
    const auto good = [&](const char* name) {
        writeText(tmp / name / "standard.toml", "name = 'standard'");
        return zq::String((tmp / name).string());
    };
    const zq::String env = good("env"), exe = good("exe"), installed = good("installed");
    const zq::String empty((tmp / "empty").string());
    std::filesystem::create_directories(tmp / "empty");
    // This creates a folder named standard.toml. The name exists, but not as a regular file, so
    // its parent must be passed over.
    std::filesystem::create_directories(tmp / "dirnamed" / "standard.toml");
    const zq::String dirNamed((tmp / "dirnamed").string());
    struct Case {
        const char* name;
        zq::PtpDataDirs dirs;
        zq::String expect;
    };
    // Each case lists the environment, beside-executable and installed candidates in that order.
    // An empty text is a candidate that was not given, and an empty result means no candidate
    // qualified.
    const Case cases[] = {
        {"the environment first", {env, exe, installed}, env},
        {"a folder without standard.toml is passed over", {empty, exe, installed}, exe},
        {"standard.toml must be a regular file", {dirNamed, zq::String(), installed}, installed},
        {"the installed folder last", {zq::String(), empty, installed}, installed},
        {"none found", {empty, zq::String(), zq::String()}, zq::String()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zq::findPtpDataDir(c.dirs), c.expect);
    }
    // These are the real candidates computed for this process.
    const zq::PtpDataDirs real = zq::ptpDataDirs();
    EXPECT_FALSE(zq::findPtpDataDir(zq::PtpDataDirs{zq::String(), real.besideExecutable, zq::String()}).empty())
        << "the build puts a ptp folder beside the test binary";
    EXPECT_NE(real.installed.view().find("/quorin/ptp"), std::string_view::npos);
    // Never a folder relative to wherever the program was started.
    EXPECT_TRUE(real.installed.view().starts_with("/"));
    EXPECT_TRUE(real.besideExecutable.view().starts_with("/"));
}

using OpenContext = zqtest::ScopedPtpProfiles;

TEST(PtpProfile, LoadingReadsNestedLayersAndSkipsABadFileWithItsWarning)
{
    // One folder holds the standard file, two good nested layers and four files that must not
    // count.
    zqtest::TempDir tmp;
    writeText(tmp / "standard.toml", "name = 'standard'\ntraits = ['std']");
    writeText(tmp / "nikon" / "nikon.toml", "name = 'nikon'\nmatch = {vendorExtensionId = 10}\ntraits = ['nikon']");
    writeText(tmp / "nikon" / "z" / "z9.toml",
              "name = 'z9'\nextends = 'nikon'\nmatch = {vendorExtensionId = 10, models = ['Z 9']}\ntraits = ['z9']");
    // The code is given as text, which the reading rules reject, so this file is skipped with a
    // parse warning.
    writeText(tmp / "bad.toml", "[[response]]\ncode = 'OK'");
    // The extension is in capitals. The probe with model 'x' below would match its '*' pattern if
    // this file were read.
    writeText(tmp / "upper.TOML", "name = 'upper'\nmatch = {models = ['*']}\ntraits = ['upper']");
    // The header plus PTP_PROFILE_FILE_CAP comment characters puts the file past the cap, so it is
    // skipped although it is valid TOML.
    writeText(tmp / "huge.toml",
              "name = 'huge'\nmatch = {models = ['*']}\n" + std::string(zq::PTP_PROFILE_FILE_CAP, '#'));
    // A directory that merely carries a .toml name.
    std::filesystem::create_directories(tmp / "folder.toml");
    zqtest::LogCapture log;
    // Each open context reads its folder once; the log counts below depend on this.
    OpenContext open(tmp.str());
    // z9 matches both the vendor id and the model, so it outscores nikon. Its extends then pulls
    // nikon in between std and z9.
    const zq::PtpProfile p = zq::ptpProfileFor(camera(10, "Z 9"));
    EXPECT_EQ(p.traits, (std::vector<zq::String>{"std", "nikon", "z9"}));
    EXPECT_EQ(log.count("ptp: failed to parse profile " + (tmp / "bad.toml").string()), 1u);
    EXPECT_EQ(log.count("ptp: profile " + (tmp / "huge.toml").string() + " is larger than 4194304 bytes - skipped"),
              1u);
    EXPECT_EQ(log.count("ptp: loaded 2 vendor/model profile layer(s)"), 1u)
        << "profile.TOML, a file past the cap and a folder named .toml are not read";
    // Vendor 0 and model 'x' match neither layer, so only the standard traits remain, and the load
    // message is not logged again.
    EXPECT_EQ(zq::ptpProfileFor(camera(0, "x")).traits, std::vector<zq::String>{"std"});
    EXPECT_EQ(log.count("ptp: loaded 2 vendor/model profile layer(s)"), 1u) << "loaded once per open";
}

TEST(PtpProfile, AMissingFolderIsReportedOnceAndGivesEmptyProfiles)
{
    zqtest::TempDir tmp;
    zqtest::LogCapture log;
    // The empty folder has no standard.toml, so no data folder is found.
    OpenContext open(tmp.str());
    const zq::PtpProfile p = zq::ptpProfileFor(camera(10, "x"));
    EXPECT_TRUE(p.traits.empty() && p.property.empty() && p.names[zq::PTP_NAMES_RESPONSE].empty());
    EXPECT_EQ(p.sensorWidth, 0);
    // A second request in the same open context, which must not log the warning again.
    zq::ptpProfileFor(camera(10, "x"));
    size_t warnings = 0;
    // The warning is matched by its fixed start and end, since the tried folders in the middle
    // depend on the machine.
    for (const auto& line : log.lines())
        if (line.text.starts_with("ptp: profile data dir not found (tried $ZQ_PTP_DATA, then ") &&
            line.text.ends_with("Set $ZQ_PTP_DATA to lib/data/ptp."))
            ++warnings;
    EXPECT_EQ(warnings, 1u) << "a failed load is not repeated until the context is opened again";
}

TEST(PtpProfile, TheEnvironmentNamesTheFirstFolder)
{
    zqtest::ScopedEnv env("ZQ_PTP_DATA", "/somewhere/ptp");
    EXPECT_EQ(zq::ptpDataDirs().fromEnvironment.view(), "/somewhere/ptp");
    // With the variable unset, the environment candidate is an empty text rather than any
    // fallback.
    zqtest::ScopedEnv unset("ZQ_PTP_DATA", std::nullopt);
    EXPECT_TRUE(zq::ptpDataDirs().fromEnvironment.empty());
}

TEST(PtpProfile, EightThreadsAskingAtOnceLoadOnce)
{
    zqtest::TempDir tmp;
    writeText(tmp / "standard.toml", "name = 'standard'\ntraits = ['std']");
    // Twenty vendor layers, each matched by its own vendor id from 100 to 119.
    for (int i = 0; i < 20; ++i)
        writeText(tmp / ("v" + std::to_string(i) + ".toml"),
                  "name = 'v" + std::to_string(i) + "'\nmatch = {vendorExtensionId = " + std::to_string(100 + i) + "}");
    zqtest::LogCapture log;
    OpenContext open(tmp.str());
    std::atomic<int> ready{0};
    std::atomic<int> withStd{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread counts itself ready and spins until all eight are, so their ptpProfileFor
        // calls start together and race on the first load.
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < 8) {
            }
            // Vendor 100 matches v0, which has no traits, so 'std' can only come from the standard
            // layer of a finished load.
            if (zq::ptpProfileFor(camera(100, "x")).hasTrait("std"))
                ++withStd;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(withStd.load(), 8);
    // The load message appears exactly once although eight threads asked.
    EXPECT_EQ(log.count("ptp: loaded 20 vendor/model profile layer(s)"), 1u);
}

TEST(PtpProfile, EveryShippedFileReadsWithoutAWarning)
{
    zqtest::LogCapture log;
    OpenContext open(ZQ_SOURCE_PTP_DATA);
    const zq::PtpProfile standard = zq::ptpProfileFor(camera(0, "any"));
    // Any warning while loading fails here, and the loop below reports each one by its text.
    EXPECT_EQ(log.countLevel(ZQ_LOG_WARNING), 0u);
    for (const auto& line : log.lines())
        if (line.level == ZQ_LOG_WARNING)
            ADD_FAILURE() << line.text;
    // These names come from the standard layer and must be present for any body.
    EXPECT_EQ(standard.responseName(0x2019).view(), "DeviceBusy");
    EXPECT_EQ(standard.objectFormatName(0x3801).view(), "EXIF/JPEG");
    ASSERT_TRUE(standard.findProperty(0x5005));

    // Every vendor file is read as a layer of its own.
    size_t vendorFiles = 0;
    // Counts every .toml below the folder at any depth, except files named standard.toml. The load
    // message must report exactly that many layers, so none was rejected.
    for (const auto& e : std::filesystem::recursive_directory_iterator(ZQ_SOURCE_PTP_DATA))
        if (e.path().extension() == ".toml" && e.path().filename() != "standard.toml")
            ++vendorFiles;
    EXPECT_EQ(log.count("ptp: loaded " + std::to_string(vendorFiles) + " vendor/model profile layer(s)"), 1u);

    // The properties the drivers look up, each on its maker's body.
    struct Case {
        const char* name;
        zq::PtpDeviceInfo info;
        uint16_t property;
    };
    // Each body must find its property with at least one value to choose from.
    const Case cases[] = {
        {"Canon capture destination", camera(11, "Canon EOS R5"), 0xD11C},
        {"Nikon image quality", camera(10, "Z 6"), 0x5004},
        {"Sony image quality", camera(17, "ILCE-7M3"), 0xD203},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zq::PtpProfile p = zq::ptpProfileFor(c.info);
        const auto* prop = p.findProperty(c.property);
        ASSERT_TRUE(prop);
        EXPECT_FALSE(prop->values.empty());
    }
}

} // namespace

namespace {

using Text = const zq::String zq::PtpPropertyValueDef::*;

// The code a driver writes for a text: the first preferred match, else the last.
std::optional<uint64_t> writtenFor(const zq::PtpPropertyDef& def, Text field, std::string_view text)
{
    std::optional<uint64_t> last;
    for (const zq::PtpPropertyValueDef& v : def.values) {
        // Only unsigned values count, so a signed or text value carrying the same label is
        // skipped.
        const auto* code = std::get_if<uint64_t>(&v.value.data);
        // The member pointer selects storageMode, format or size, so one helper serves every row.
        if (!code || (v.*field).view() != text)
            continue;
        if (v.preferred)
            return *code;
        // A non-preferred match is only remembered, so a later preferred one can still win.
        last = *code;
    }
    return last;
}

// The text a driver reads for a code the body reports: that of the first value with the code.
std::string readAs(const zq::PtpPropertyDef& def, Text field, uint64_t code)
{
    for (const zq::PtpPropertyValueDef& v : def.values) {
        const auto* c = std::get_if<uint64_t>(&v.value.data);
        // A value with an empty field is passed over even when its code matches.
        if (c && *c == code && !(v.*field).empty())
            return std::string((v.*field).view());
    }
    // An empty result covers both a code that is absent and a code whose field is empty.
    return {};
}

} // namespace

// The shipped values against the public PTP tables. Sources are libgphoto2 at commit 813de344:
// its camlibs/ptp2 ptp.h and config.c tables, and the property dumps in camlibs/ptp2/cameras.
TEST(PtpProfile, ShippedValuesFollowThePublicTables)
{
    OpenContext open(ZQ_SOURCE_PTP_DATA);
    const Text storage = &zq::PtpPropertyValueDef::storageMode;
    const Text format = &zq::PtpPropertyValueDef::format;
    const Text size = &zq::PtpPropertyValueDef::size;
    // Each row names a body, a property and a field, the text a driver writes, the code expected
    // for it, and further codes that must read back as the same text.
    struct Row {
        const char* source;
        uint32_t vendor;
        const char* model;
        uint16_t property;
        Text field;
        const char* text;
        uint64_t written;
        std::vector<uint64_t> alsoRead; // other codes bodies report for the same text
    };
    const std::vector<Row> rows = {
        {"ptp.h PTP_CANON_EOS_CAPTUREDEST_HD", 11, "Canon EOS R5", 0xD11C, storage, "host", 4, {}},
        {"dumps canon-eos-r.txt, canon-eos6d.txt", 11, "Canon EOS R5", 0xD11C, storage, "card", 2, {1}},
        {"dumps canon-eos-r.txt, canon-eos6d.txt", 11, "Canon EOS R", 0xD11C, storage, "both", 6, {5}},
        {"dump canon-eos-r6.txt", 11, "Canon EOS R6", 0xD11C, storage, "card", 1, {}},
        {"dump canon-eos-r6.txt", 11, "Canon EOS R6", 0xD11C, storage, "both", 5, {}},
        {"dump canon-eos-r6.txt", 11, "Canon EOS R6", 0xD11C, storage, "host", 4, {}},
        {"config.c nikon_d850_compression", 10, "D850", 0x5004, format, "raw-jpeg", 0x0C, {0x08, 0x0A}},
        {"config.c nikon_d850_compression", 10, "Z 6", 0x5004, format, "raw-jpeg", 0x0C, {0x08, 0x0A}},
        {"config.c nikon_d850_compression", 10, "Z 7", 0x5004, format, "raw", 0x07, {}},
        {"config.c nikon_d850_compression", 10, "Z 9", 0x5004, format, "jpeg", 0x04, {0x00, 0x02}},
        {"config.c nikon_d40_compression", 10, "D40", 0x5004, format, "raw", 3, {}},
        {"config.c sony_300_compression", 17, "ILCE-7M3", 0xD253, format, "raw", 1, {}},
        {"config.c sony_300_compression", 17, "ILCE-7M4", 0xD253, format, "raw-jpeg", 2, {}},
        {"config.c sony_300_compression", 17, "ILCE-1", 0xD253, format, "jpeg", 3, {}},
        {"config.c sony_capturetarget", 17, "ILCE-7M3", 0xD222, storage, "host", 0x01, {}},
        {"config.c sony_capturetarget", 17, "ILCE-7M3", 0xD222, storage, "card", 0x10, {}},
        {"config.c sony_capturetarget", 17, "ILCE-7M3", 0xD222, storage, "both", 0x11, {}},
        {"config.c sony_size", 17, "ILCE-7RM4", 0xD203, size, "small", 3, {}},
    };
    // Each row is checked both ways: the text must write the expected code, and that code plus
    // every alsoRead code must read back as the text. For example, on 'Z 9', 'jpeg' writes 0x04,
    // and a body reporting 0x00 or 0x02 must also read as 'jpeg'.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.model) + " " + row.text + " (" + row.source + ")");
        const zq::PtpProfile p = zq::ptpProfileFor(camera(row.vendor, row.model));
        const zq::PtpPropertyDef* def = p.findProperty(row.property);
        ASSERT_TRUE(def);
        EXPECT_EQ(writtenFor(*def, row.field, row.text), row.written);
        EXPECT_EQ(readAs(*def, row.field, row.written), row.text);
        for (const uint64_t code : row.alsoRead)
            EXPECT_EQ(readAs(*def, row.field, code), row.text) << code;
    }
    // On the D850 and Z bodies 6 is TIFF, which no quality of ours names.
    const zq::PtpProfile z6 = zq::ptpProfileFor(camera(10, "Z 6"));
    EXPECT_EQ(readAs(*z6.findProperty(0x5004), format, 6), "");
}
