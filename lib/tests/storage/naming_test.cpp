// Photo storage names and the name helpers the camera drivers use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage/storage_paths.h"

namespace zqtest {
namespace {

using zq::String;

// photoFileName builds QN_, then the sequence number padded to at least six digits, a hyphen, the
// part of the photo id after its last hyphen, an optional hyphen and suffix, and finally a dot and
// the lowercased extension, or bin when none is given. Characters such as ?, / and space become
// underscores, and a part made only of dots becomes one underscore. Non-ASCII letters pass through
// unchanged.
TEST(StorageNaming, PhotoFileNames)
{
    const String photo = "01890a5d-ac96-774b-bcce-a1b2c3d4e5f6";
    struct Case {
        // fault names the mistake a mismatch would reveal, not what the case expects.
        const char* fault;
        uint64_t seqnum;
        const char* extension;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"zero not padded to six digits", 0, "CR3", "", "QN_000000-a1b2c3d4e5f6.cr3"},
        {"six digits padded further", 999999, "jpg", "", "QN_999999-a1b2c3d4e5f6.jpg"},
        {"seven digits cut or padded", 1234567, "cr3", "", "QN_1234567-a1b2c3d4e5f6.cr3"},
        {"missing extension left empty", 42, "", "", "QN_000042-a1b2c3d4e5f6.bin"},
        {"suffix not joined by a hyphen", 42, "JPG", "preview", "QN_000042-a1b2c3d4e5f6-preview.jpg"},
        {"extension not sanitised", 42, "j?g", "", "QN_000042-a1b2c3d4e5f6.j_g"},
        {"extension of dots kept as dots", 42, "..", "", "QN_000042-a1b2c3d4e5f6._"},
        {"suffix of dots kept as dots", 42, "jpg", "...", "QN_000042-a1b2c3d4e5f6-_.jpg"},
        {"separator in suffix kept", 42, "jpg", "a/b c", "QN_000042-a1b2c3d4e5f6-a_b_c.jpg"},
        {"non-ASCII letters replaced", 42, "jpg", "Ärger", "QN_000042-a1b2c3d4e5f6-Ärger.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::photoFileName(c.seqnum, photo, c.extension, c.suffix).str(), c.expected) << c.fault;

    // Without a hyphen the whole id is used. With a trailing hyphen the id part is empty, so ends-
    // gives QN_000007-.jpg.
    EXPECT_EQ(zq::photoFileName(7, "nodash", "jpg", "").str(), "QN_000007-nodash.jpg");
    EXPECT_EQ(zq::photoFileName(7, "ends-", "jpg", "").str(), "QN_000007-.jpg");
}

TEST(StorageNaming, CameraFolders)
{
    // Folder names follow the same rule: CAM_ plus the part after the last hyphen. An empty id
    // therefore yields just CAM_.
    EXPECT_EQ(zq::cameraFolderName("6f1d2c3b-1a2b-5c3d-8e4f-5f1c2a9b8e7d").str(), "CAM_5f1c2a9b8e7d");
    EXPECT_EQ(zq::cameraFolderName("nodash").str(), "CAM_nodash");
    EXPECT_EQ(zq::cameraFolderName("").str(), "CAM_");
    EXPECT_EQ(zq::cameraFolderPath("x-abc", "/photos"), std::filesystem::path("/photos/CAM_abc"));
    // An empty root is the working folder: the path stays relative.
    EXPECT_EQ(zq::cameraFolderPath("x-abc", ""), std::filesystem::path("CAM_abc"));
}

// Camera file names and identities are outside input: whatever they hold, the file lands in its
// camera's folder directly under the root.
TEST(StorageNaming, NamesFromACameraNeverLeaveThePhotoFolder)
{
    // Each text goes after a hyphen in both the camera id and the photo id, and is also fed to
    // fileExtension. The resulting names must add exactly one path component under the folder,
    // even after lexical normalisation resolves any dot-dot.
    const std::filesystem::path root = "/photos";
    const char* hostile[] = {
        "../../etc/passwd", "..",          ".",          "a/..",       "x.../..",
        "IMG.J/../../x",    "\\..\\..\\x", "/abs/olute", "x.\x01\x7f", "",
    };
    for (const char* text : hostile) {
        const String camera = String(std::string("cam-") + text);
        const std::filesystem::path folder = zq::cameraFolderPath(camera, root.string());
        EXPECT_EQ(folder.parent_path(), root) << text;
        EXPECT_EQ(folder.filename().string().rfind("CAM_", 0), 0u) << text;

        for (const char* suffix : {"", "preview"}) {
            const String name = zq::photoFileName(1, String(std::string("p-") + text), zq::fileExtension(text), suffix);
            const std::filesystem::path file = folder / name.str();
            EXPECT_EQ(name.view().find('/'), std::string_view::npos) << text;
            EXPECT_EQ(file.lexically_normal().parent_path(), folder) << text;
            EXPECT_EQ(file.filename().string().rfind("QN_", 0), 0u) << text;
        }
    }
}

TEST(StorageNaming, ExtensionsAndNameComparison)
{
    struct Ext {
        const char* name;
        const char* extension;
    };
    // The extension is what follows the last dot. A leading dot, as in a hidden name, or a
    // trailing dot gives none.
    for (const Ext& c : {Ext{"IMG_1.CR3", "CR3"}, Ext{"a.b.jpg", "jpg"}, Ext{".hidden", ""}, Ext{"trailing.", ""},
                         Ext{"none", ""}, Ext{"", ""}})
        EXPECT_EQ(zq::fileExtension(c.name).str(), c.extension) << c.name;

    EXPECT_EQ(zq::replaceExtension("IMG_1.CR3", "JPG").str(), "IMG_1.JPG");
    EXPECT_EQ(zq::replaceExtension("a.b.c", "d").str(), "a.b.d");
    // replaceExtension returns an empty string instead of appending when the name has no
    // extension.
    EXPECT_EQ(zq::replaceExtension("none", "JPG").str(), "");
    EXPECT_EQ(zq::replaceExtension(".hidden", "JPG").str(), "");
    // Only ASCII letters are folded, so Ä is left as it is.
    EXPECT_EQ(zq::asciiLower("IMG_Ä.CR3").str(), "img_Ä.cr3");

    struct Same {
        const char* fault;
        const char* first;
        const char* second;
        bool extensionOnly;
        bool same;
    };
    // As these cases expect, whole names compare case-sensitively and extensions ignore case. An
    // empty name on either side matches. A first name without an extension matches, while a second
    // one without an extension does not.
    const Same cases[] = {
        {"empty first name compared", "", "B.JPG", false, true},
        {"empty second name compared", "A.JPG", "", true, true},
        {"whole names compared by extension", "A.JPG", "B.JPG", false, false},
        {"case of whole names folded", "a.jpg", "A.JPG", false, false},
        {"extension case not folded", "A.jpg", "B.JPG", true, true},
        {"different extensions equal", "A.CR3", "A.JPG", true, false},
        {"first without extension not a wildcard", "A", "B.CR3", true, true},
        {"second without extension taken as equal", "A.CR3", "B", true, false},
    };
    for (const Same& c : cases)
        EXPECT_EQ(zq::sameFileName(c.first, c.second, c.extensionOnly), c.same) << c.fault;
}

} // namespace
} // namespace zqtest
