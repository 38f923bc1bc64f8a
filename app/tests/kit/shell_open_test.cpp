// Opening with the desktop's handler: only absolute paths and http(s) addresses reach xdg-open,
// always as one argument, texts intact.
#include <gtest/gtest.h>

#include "kit/shell_open.h"

using namespace zq::kit;

TEST(ShellOpen, OnlyPathsAndWebAddressesAsOneArgument)
{
    std::vector<std::pair<QString, QStringList>> started;
    const Launcher previous = setLauncher([&](const QString& program, const QStringList& arguments) {
        started.emplace_back(program, arguments);
        return true;
    });
    const struct {
        const char* name;
        std::string target;
        bool opened;
    } cases[] = {
        {"a folder with non-ASCII and shell characters stays intact", "/home/me/Bilder/Ström; rm -rf ~ $(x)", true},
        {"https address", "https://example.org/account?a=1&b=2", true},
        {"http address in capitals", "HTTP://example.org", true},
        {"an empty text", "", false},
        {"a relative path", "Pictures/x.jpg", false},
        {"an option for the handler", "--help", false},
        {"another scheme", "file:///etc/passwd", false},
        {"a script scheme", "javascript:alert(1)", false},
        {"a bare scheme", "https://", false},
        {"an embedded NUL", std::string("/tmp/a\0b", 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        started.clear();
        shellOpen(c.target);
        if (!c.opened) {
            EXPECT_TRUE(started.empty());
            continue;
        }
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].first, QStringLiteral("xdg-open"));
        EXPECT_EQ(started[0].second, QStringList{QString::fromUtf8(c.target.data(), qsizetype(c.target.size()))});
    }
    setLauncher(previous);
}
