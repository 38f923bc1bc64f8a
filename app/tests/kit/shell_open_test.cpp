// Opening with the desktop's handler: only absolute paths and http(s) addresses reach xdg-open,
// always as one argument, texts intact; a file is shown in the file manager by its file:// address,
// or its folder opened where no file manager takes the call.
#include <gtest/gtest.h>

#include "kit/shell_open.h"

using namespace zq::kit;

// setLauncher swaps out the real process start and returns the previous launcher, restored at the
// end. The stub only records program and arguments, so nothing is run.
TEST(ShellOpen, OnlyPathsAndWebAddressesAsOneArgument)
{
    std::vector<std::pair<QString, QStringList>> started;
    // The third parameter, the failure callback, is ignored here because these cases only check
    // what would be started.
    const Launcher previous = setLauncher([&](const QString& program, const QStringList& arguments,
                                              std::function<void()>) { started.emplace_back(program, arguments); });
    // Accepted targets are absolute paths and http or https addresses, in any letter case. Refused
    // are empty, relative and dash-led texts, other schemes, a scheme with nothing after it, and
    // any embedded NUL.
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
        // Cleared per case so a refused target is checked against an empty record rather than the
        // previous case's call.
        started.clear();
        shellOpen(c.target);
        if (!c.opened) {
            EXPECT_TRUE(started.empty());
            continue;
        }
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].first, QStringLiteral("xdg-open"));
        // The expected value is built from the exact bytes and size. A single list element shows
        // that spaces, ";" and "$(x)" were not split or interpreted, and that "ö" arrives decoded
        // as UTF-8.
        EXPECT_EQ(started[0].second, QStringList{QString::fromUtf8(c.target.data(), qsizetype(c.target.size()))});
    }
    setLauncher(previous);
}

TEST(ShellOpen, AFileIsShownByTheFileManagerOrItsFolderOpened)
{
    std::vector<QStringList> calls;
    std::function<void()> fail;
    // The show-items stub records the file addresses and keeps the failure callback. The test then
    // decides when the file manager "does not answer".
    const ShowItemsCall previousCall = setShowItemsCall([&](const QStringList& uris, std::function<void()> failed) {
        calls.push_back(uris);
        fail = std::move(failed);
    });
    std::vector<QStringList> started;
    const Launcher previous =
        setLauncher([&](const QString& program, const QStringList& arguments, std::function<void()>) {
            EXPECT_EQ(program, QStringLiteral("xdg-open"));
            started.push_back(arguments);
        });
    const struct {
        const char* name;
        std::string path;
        const char* uri;    // nullptr: nothing is called
        const char* folder; // what xdg-open gets when no file manager answers
    } cases[] = {
        {"spaces, a hash and non-ASCII are percent-encoded", "/home/me/My Photos/Ström #1.jpg",
         "file:///home/me/My%20Photos/Str%C3%B6m%20%231.jpg", "/home/me/My Photos/"},
        {"shell characters stay text", "/tmp/$(x); rm -rf ~/a.jpg", "file:///tmp/$(x);%20rm%20-rf%20~/a.jpg",
         "/tmp/$(x); rm -rf ~/"},
        {"a file at the root", "/a.jpg", "file:///a.jpg", "/"},
        {"a relative path", "Pictures/a.jpg", nullptr, nullptr},
        {"an empty path", "", nullptr, nullptr},
        {"an embedded NUL", std::string("/tmp/a\0b", 8), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        started.clear();
        // Reset so ASSERT_TRUE(fail) proves that this case's call, not an earlier one, passed a
        // callback.
        fail = nullptr;
        showInFileManager(c.path);
        if (c.uri == nullptr) {
            EXPECT_TRUE(calls.empty());
            EXPECT_TRUE(started.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], QStringList{QString::fromUtf8(c.uri)});
        EXPECT_TRUE(started.empty()) << "the folder opens only when the file manager does not answer";
        ASSERT_TRUE(fail);
        // Invoking the stored failure triggers the fallback: one xdg-open start for the folder.
        fail();
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0], QStringList{QString::fromUtf8(c.folder)});
    }
    setLauncher(previous);
    setShowItemsCall(previousCall);
}

// Neither a file manager on the bus nor a program for the target: the photographer is told, not
// left guessing.
TEST(ShellOpen, WhatNothingCouldOpenIsSaid)
{
    // This show-items stub fails at once, so every file request falls straight through to opening
    // its folder.
    const ShowItemsCall previousCall =
        setShowItemsCall([](const QStringList&, std::function<void()> failed) { failed(); });
    const struct {
        const char* name;
        std::function<void(std::function<void()> said)> act;
        bool opens;
        bool said;
    } cases[] = {
        {"a file: no file manager, xdg-open opened its folder",
         [](std::function<void()> said) { showInFileManager("/home/me/a.jpg", std::move(said)); }, true, false},
        {"a file: no file manager, nothing opened its folder",
         [](std::function<void()> said) { showInFileManager("/home/me/a.jpg", std::move(said)); }, false, true},
        {"a file whose path cannot be shown",
         [](std::function<void()> said) { showInFileManager("a.jpg", std::move(said)); }, true, true},
        {"a folder opened", [](std::function<void()> said) { shellOpen("/home/me/Pictures", std::move(said)); }, true,
         false},
        {"a folder nothing opened", [](std::function<void()> said) { shellOpen("/home/me/Pictures", std::move(said)); },
         false, true},
        {"a web address nothing opened",
         [](std::function<void()> said) { shellOpen("https://example.org/devices", std::move(said)); }, false, true},
        {"a target that is not opened at all", [](std::function<void()> said) { shellOpen("--help", std::move(said)); },
         true, true},
    };
    // "said" should be true exactly when nothing opened: either the launcher failed, or the target
    // was refused before launching ("a.jpg", "--help"). For refused targets "opens" is irrelevant,
    // because the launcher is never reached.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Installed per case because the stub reads c.opens. The failure is reported
        // synchronously, which is why "said" can be checked right after act.
        const Launcher previous = setLauncher([&](const QString&, const QStringList&, std::function<void()> failed) {
            if (!c.opens)
                failed();
        });
        bool said = false;
        c.act([&] { said = true; });
        EXPECT_EQ(said, c.said);
        setLauncher(previous);
    }
    setShowItemsCall(previousCall);
}
