// The credential stores that need no desktop service: the stored form and the private file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "shell/credential_store.h"
#include "support/temp_dir.h"

namespace {

// Returns the permission bits, including the setuid, setgid and sticky bits kept by the 07777
// mask; lstat reports a link's own mode rather than its target's.
mode_t modeOf(const std::filesystem::path& path)
{
    // Zeroed first because the lstat result is not checked, so a missing path yields mode 0 and
    // fails the comparison instead of reading garbage.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(CredentialStore, StoredFormRoundTripsAnyBytes)
{
    // Each field must survive the round trip: blanks, line feeds, literal percent text, an equals
    // sign, high bytes and empty fields, so the encoding has to escape whatever would split or end
    // a field.
    const quorin::Credential credentials[] = {
        {"tok", "anna@example.test", "dev-1"},
        {"with blanks and\nline feeds", "a b@c", " "},
        {"%41 not an escape", "=", "\xff\xfe"},
        {"", "", ""},
    };
    for (const quorin::Credential& credential : credentials)
        EXPECT_EQ(quorin::decodeCredential(quorin::encodeCredential(credential)), credential);
    // The decoder takes exactly three fields: two or four space-separated parts are refused, and
    // so is a percent escape with only one digit.
    EXPECT_EQ(quorin::decodeCredential("a b"), std::nullopt);
    EXPECT_EQ(quorin::decodeCredential("a b c d"), std::nullopt);
    EXPECT_EQ(quorin::decodeCredential("a%4 b c"), std::nullopt);
}

TEST(CredentialStore, FileIsPrivateAndKeepsEachTarget)
{
    zqtest::TempDir dir;
    quorin::FileCredentialStore store(dir / "private");
    const quorin::Credential first{"token-one", "anna@example.test", "dev-1"};
    const quorin::Credential second{"token two", "ben@example.test", ""};
    ASSERT_TRUE(store.write("Quorin/S/abc", first));
    ASSERT_TRUE(store.write("Quorin/T/def", second));
    // The folder must be 0700 and the file 0600 after writes, whatever the umask.
    EXPECT_EQ(modeOf(dir / "private"), 0700u);
    EXPECT_EQ(modeOf(store.file()), 0600u);

    EXPECT_EQ(store.read("Quorin/S/abc"), first);
    EXPECT_EQ(store.read("Quorin/T/def"), second);
    // A key that is only a prefix of a stored one finds nothing, so lookups match whole keys.
    EXPECT_EQ(store.read("Quorin/S/ab"), std::nullopt);
    ASSERT_TRUE(store.write("Quorin/S/abc", second));
    EXPECT_EQ(store.read("Quorin/S/abc"), second);
    ASSERT_TRUE(store.remove("Quorin/S/abc"));
    EXPECT_EQ(store.read("Quorin/S/abc"), std::nullopt);
    EXPECT_EQ(store.read("Quorin/T/def"), second);
    // Removing a target that was never stored still reports success.
    EXPECT_TRUE(store.remove("never/stored"));

    // A folder others could enter is closed again at the next write.
    std::filesystem::permissions(dir / "private", std::filesystem::perms::all);
    ASSERT_TRUE(store.write("Quorin/S/abc", first));
    EXPECT_EQ(modeOf(dir / "private"), 0700u);
}

TEST(CredentialStore, DamagedOrForeignFilesAreNotTrusted)
{
    zqtest::TempDir dir;
    std::filesystem::create_directories(dir / "private");
    quorin::FileCredentialStore store(dir / "private");
    // Lines that do not parse are skipped; the good one still reads.
    std::string good = "\xff\x01 garbage\nQuorin/S/abc tok mail dev\nQuorin/S/bad %zz a b\nQuorin/S/short a b\n";
    std::vector<uint8_t> bytes(good.begin(), good.end());
    zqtest::writeFile(store.file(), bytes);
    EXPECT_EQ(store.read("Quorin/S/abc"), (quorin::Credential{"tok", "mail", "dev"}));
    EXPECT_EQ(store.read("Quorin/S/bad"), std::nullopt);

    // A link in place of the file is never followed, for reading or writing.
    zqtest::writeFile(dir / "elsewhere", bytes);
    std::filesystem::remove(store.file());
    // The file's name now points at a readable copy of the same good lines, so only a refusal to
    // follow the link explains an empty read.
    std::filesystem::create_symlink(dir / "elsewhere", store.file());
    EXPECT_EQ(store.read("Quorin/S/abc"), std::nullopt);
    EXPECT_FALSE(store.write("Quorin/S/abc", {"t", "m", "d"}));
    // The target is unchanged byte for byte, so the failed write did not go through the link.
    EXPECT_EQ(zqtest::readText(dir / "elsewhere"), good);
}

} // namespace
