// The package reader: what it unpacks, and every kind of entry it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "shell/package_tar.h"
#include "support/tar_builder.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorintest::TarBuilder;
using quorintest::tarItem;

// One archive covers each accepted kind of entry: a file with its mode, a folder entry, a leading
// ./, a relative link, a name too long for the 100-byte ustar field carried in a pax path, a
// prefix field, and a pax header whose only record is a comment.
TEST(PackageTar, UnpacksATree)
{
    const std::string longName = std::string(120, 'n');
    auto archive = TarBuilder()
                       .file("quorin", "#!stub\n", 0755)
                       .add(tarItem("data/", '5').withMode(0755))
                       .file("./data/queries.sql", "select 1;")
                       .add(tarItem("libx.so", '2', "", "data/queries.sql"))
                       .add(tarItem("deep/" + longName, '0', "long").withPaxPath())
                       .add(tarItem("icon.png", '0', "png").withPrefix("share/icons"))
                       .add(tarItem("big").withPax(quorintest::paxRecord("comment", "x")))
                       .bytes();
    zqtest::TempDir dir;
    std::string error;
    // Empty braces give the default limits, and the target v must not exist yet.
    ASSERT_TRUE(quorin::unpackTar(archive, dir / "v", {}, error)) << error;
    EXPECT_EQ(zqtest::readText(dir / "v" / "quorin"), "#!stub\n");
    EXPECT_EQ(zqtest::readText(dir / "v" / "data" / "queries.sql"), "select 1;");
    EXPECT_EQ(zqtest::readText(dir / "v" / "deep" / longName), "long");
    EXPECT_EQ(zqtest::readText(dir / "v" / "share" / "icons" / "icon.png"), "png");
    // The link is recreated with its relative target exactly as written.
    EXPECT_EQ(fs::read_symlink(dir / "v" / "libx.so"), fs::path("data/queries.sql"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "v" / "quorin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((dir / "v" / "data" / "queries.sql").c_str(), &st), 0);
    // queries.sql was added without a mode and comes out 0644, while quorin keeps its 0755.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(PackageTar, RefusesWhatCouldLeaveTheTreeOrIsNotPlain)
{
    // Worked limits: 101 bytes is over the 100-byte entry bound; 80 + 80 = 160 is over the 150
    // total although each file fits; four entries exceed three.
    quorin::TarLimits small;
    small.maxEntryBytes = 100;
    small.maxTotalBytes = 150;
    small.maxEntries = 3;
    // A 512-byte header plus 600 bytes of data need more than 700 bytes, so cutting to 700 ends
    // the data early; no end marker is written either.
    auto truncated = TarBuilder().file("a", std::string(600, 'a')).bytes(false);
    truncated.resize(700);
    auto sizeTooBig = TarBuilder().file("a", "abc").bytes();
    // Offset 124 is the start of the ustar size field, so a leading 7 gives a huge octal size; the
    // checksum is recomputed so that only the size is wrong.
    sizeTooBig[124] = '7'; // a size far past the end
    quorintest::rechecksum(sizeTooBig, 0);
    struct Row {
        const char* name;
        std::vector<uint8_t> archive;
        quorin::TarLimits limits;
    };
    const Row rows[] = {
        {"an absolute path", TarBuilder().file("/etc/passwd", "x").bytes(), {}},
        {"a parent step", TarBuilder().file("a/../../x", "x").bytes(), {}},
        {"a parent step in a pax path", TarBuilder().add(tarItem("../x", '0', "x").withPaxPath()).bytes(), {}},
        {"a parent step in the prefix", TarBuilder().add(tarItem("x", '0', "x").withPrefix("..")).bytes(), {}},
        {"a link to an absolute path", TarBuilder().add(tarItem("l", '2', "", "/etc")).bytes(), {}},
        {"a link up the tree", TarBuilder().add(tarItem("a/l", '2', "", "../b")).bytes(), {}},
        {"a link up through a pax linkpath",
         TarBuilder().add(tarItem("l", '2', "", "ok").withPax(quorintest::paxRecord("linkpath", "../../x"))).bytes(),
         {}},
        {"an empty link", TarBuilder().add(tarItem("l", '2')).bytes(), {}},
        {"a hard link", TarBuilder().add(tarItem("h", '1', "", "a")).bytes(), {}},
        {"a character device", TarBuilder().add(tarItem("c", '3')).bytes(), {}},
        {"a block device", TarBuilder().add(tarItem("b", '4')).bytes(), {}},
        {"a fifo", TarBuilder().add(tarItem("f", '6')).bytes(), {}},
        {"a file over the entry bound", TarBuilder().file("a", std::string(101, 'a')).bytes(), small},
        {"files over the total bound",
         TarBuilder().file("a", std::string(80, 'a')).file("b", std::string(80, 'b')).bytes(), small},
        {"too many entries", TarBuilder().file("a", "").file("b", "").file("c", "").file("d", "").bytes(), small},
        {"a damaged checksum", TarBuilder().add(tarItem("a", '0', "x").withBadChecksum()).bytes(), {}},
        {"no end marker", TarBuilder().file("a", "x").bytes(false), {}},
        {"data cut short", truncated, {}},
        {"a size past the end", sizeTooBig, {}},
        {"an empty name", TarBuilder().file("", "x").bytes(), {}},
        {"a name of dots only", TarBuilder().file("./.", "x").bytes(), {}},
        {"a malformed pax record", TarBuilder().add(tarItem("x").withPax("garbage")).bytes(), {}},
        {"a file twice", TarBuilder().file("a", "1").file("a", "2").bytes(), {}},
        {"a file through a link", TarBuilder().add(tarItem("l", '2', "", "d")).file("l/x", "x").bytes(), {}},
    };
    // Each row gets a fresh folder and must fail with an error text, leaving nothing at the
    // outside names the rows aim for: etc, x and b.
    for (const Row& row : rows) {
        zqtest::TempDir dir;
        std::string error;
        EXPECT_FALSE(quorin::unpackTar(row.archive, dir / "v", row.limits, error)) << row.name;
        EXPECT_FALSE(error.empty()) << row.name;
        EXPECT_FALSE(fs::exists(dir / "etc")) << row.name;
        EXPECT_FALSE(fs::exists(dir / "x")) << row.name;
        EXPECT_FALSE(fs::exists(dir / "b")) << row.name;
    }
}

// An existing target folder is refused, and nothing is written into it.
TEST(PackageTar, RefusesAFolderThatExists)
{
    zqtest::TempDir dir;
    fs::create_directories(dir / "v");
    std::string error;
    EXPECT_FALSE(quorin::unpackTar(TarBuilder().file("a", "x").bytes(), dir / "v", {}, error));
    EXPECT_FALSE(fs::exists(dir / "v" / "a"));
}

} // namespace
