// The resync confirmation: only its action button sends the request, every other way out sends
// nothing, and confirming twice sends twice.
#include <gtest/gtest.h>

#include <QTest>

#include "pages/account_actions.h"
#include "pages/dialogs.h"

namespace {

using quorin::Dialog;

// Each row ends one resync dialog a different way and is named for the fault it would catch; only
// the primary button may call the sender.
TEST(AccountActions, ResyncIsSentOnlyByItsButton)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    struct Row {
        const char* name; // the fault the row would catch
        std::function<void(Dialog*)> end;
        int sent;
    };
    const Row rows[] = {
        {"Enter sends", [](Dialog* d) { QTest::keyClick(d, Qt::Key_Return); }, 0},
        {"Escape sends", [](Dialog* d) { QTest::keyClick(d->closeButton(), Qt::Key_Escape); }, 0},
        {"Cancel sends", [](Dialog* d) { d->closeButton()->click(); }, 0},
        {"Resync does not send", [](Dialog* d) { d->primaryButton()->click(); }, 1},
    };
    for (const Row& row : rows) {
        int sent = 0;
        // askResync returns true once a dialog is up; the sender counts its calls and returns the
        // count as an id.
        ASSERT_TRUE(quorin::askResync(&window, [&] { return uint64_t(++sent); })) << row.name;
        ASSERT_NE(Dialog::current(), nullptr) << row.name;
        row.end(Dialog::current());
        // Runs deferred deletions so the dialog just closed is destroyed before the next row opens
        // another.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(sent, row.sent) << row.name;
    }

    int sent = 0;
    // Two confirmations in a row must call the sender twice.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(quorin::askResync(&window, [&] { return uint64_t(++sent); }));
        Dialog::current()->primaryButton()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(sent, 2) << "each confirmation sends its own request";
}

} // namespace
