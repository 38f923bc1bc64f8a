// How a copy was installed, told from the install records by file identity.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/install_record.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorin::InstallKind;

// Creates the parent folders first so the record paths can sit anywhere under the temporary
// folder; write errors are not checked.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A record counts only if the folder it names is the same folder on disk as the version folder,
// whatever text was used to reach it.
TEST(InstallRecord, KindByFileIdentity)
{
    zqtest::TempDir dir;
    const fs::path root = dir / "app";
    const fs::path version = root / "versions" / "1.2.3";
    fs::create_directories(version);
    // current is a link to the version folder, so a record naming current must resolve through the
    // link.
    fs::create_directory_symlink(version, root / "current");
    const fs::path other = dir / "elsewhere";
    fs::create_directories(other);
    // a must exist so that the path a/../app can be resolved by the file system.
    fs::create_directories(dir / "a" / "b");
    writeText(dir / "file", "x");

    const fs::path user = dir / "user.json";
    const fs::path system = dir / "system.json";
    struct Row {
        const char* name;
        std::optional<std::string> userText;
        std::optional<std::string> systemText;
        InstallKind expected;
    };
    // Each row sets at most one user and one system record; a user record that matches wins, a
    // user record for another folder falls back to the system one, and anything unreadable,
    // relative, of the wrong type, missing or not a folder counts as not installed.
    const Row rows[] = {
        {"the user record through the current link", quorin::installRecordText(root / "current"), std::nullopt,
         InstallKind::ForThisUser},
        {"the same folder written with other text",
         quorin::installRecordText(dir / "a" / ".." / "app" / "versions" / "." / "1.2.3"), std::nullopt,
         InstallKind::ForThisUser},
        {"the system record", std::nullopt, quorin::installRecordText(root / "current"), InstallKind::ForEveryone},
        {"the user record wins over the system one", quorin::installRecordText(version),
         quorin::installRecordText(version), InstallKind::ForThisUser},
        {"a user record of another folder falls to the system one", quorin::installRecordText(other),
         quorin::installRecordText(version), InstallKind::ForEveryone},
        {"records of other folders", quorin::installRecordText(other), quorin::installRecordText(other),
         InstallKind::NotInstalled},
        {"a missing folder is different", quorin::installRecordText(dir / "gone"), std::nullopt,
         InstallKind::NotInstalled},
        {"a file is no folder", quorin::installRecordText(dir / "file"), std::nullopt, InstallKind::NotInstalled},
        {"no records", std::nullopt, std::nullopt, InstallKind::NotInstalled},
        {"a relative path names nothing", std::string(R"({"path": "app/current"})"), std::nullopt,
         InstallKind::NotInstalled},
        {"a record that is not JSON", std::string("path=/"), std::nullopt, InstallKind::NotInstalled},
        {"a path of the wrong type", std::string(R"({"path": 1})"), std::nullopt, InstallKind::NotInstalled},
        {"an oversized record", R"({"path": ")" + version.string() + "\"}" + std::string(70000, ' '), std::nullopt,
         InstallKind::NotInstalled},
    };
    // Both records are removed before every row so no row sees another's files; removing a missing
    // file is not an error.
    for (const Row& row : rows) {
        fs::remove(user);
        fs::remove(system);
        if (row.userText)
            writeText(user, *row.userText);
        if (row.systemText)
            writeText(system, *row.systemText);
        EXPECT_EQ(quorin::installKind(version, user, system), row.expected) << row.name;
    }
}

} // namespace
