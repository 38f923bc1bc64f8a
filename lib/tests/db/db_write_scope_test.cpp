// Write scopes against a real library file: a transaction at the top, a savepoint inside one, and
// the query modules built on them joining a caller's transaction instead of failing to begin
// their own. Test thread only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_cameras.h"
#include "db/db_context.h"
#include "db/db_sync_tables.h"
#include "db/db_write_scope.h"
#include "support/library_fixture.h"
#include "support/test_environment.h"

namespace {

using zq::DbWriteScope;
using zq::String;
using zqtest::dbExec;
using zqtest::dbInt;
using zqtest::dbRows;

// Each test gets a fresh library whose pull_cursors starts empty. put and cursors go through the
// same connection the scopes open on, so every put lands inside whichever scope is open at the
// time.
class DbWriteScopeTest : public zqtest::LibraryFixture {
protected:
    // The values are pasted between single quotes exactly as given, so callers pass quote-free
    // text. It returns dbExec's success, letting each write be asserted.
    static bool put(const std::string& server, const std::string& kind, const std::string& cursor)
    {
        return dbExec("INSERT INTO pull_cursors (server, kind, cursor) VALUES ('" + server + "', '" + kind + "', '" +
                      cursor + "');");
    }
    static std::vector<std::string> cursors()
    {
        return dbRows("SELECT server, kind, cursor FROM pull_cursors ORDER BY server, kind;");
    }
};

TEST_F(DbWriteScopeTest, AtTheTopItIsATransaction)
{
    {
        // No transaction is running yet, so this scope begins one and nested() is false. Leaving
        // the block without commit rolls the insert back.
        DbWriteScope scope(zq::dbConnection());
        ASSERT_TRUE(scope.isOpen());
        EXPECT_FALSE(scope.nested());
        ASSERT_TRUE(put("S", "tags", "dropped"));
    }
    EXPECT_TRUE(cursors().empty()) << "a scope left without commit rolls back";

    DbWriteScope scope(zq::dbConnection());
    ASSERT_TRUE(put("S", "tags", "kept"));
    ASSERT_TRUE(scope.commit());
    EXPECT_EQ(cursors(), std::vector<std::string>{"S|tags|kept"});
}

TEST_F(DbWriteScopeTest, InsideATransactionItIsASavepoint)
{
    DbWriteScope outer(zq::dbConnection());
    ASSERT_TRUE(put("S", "a", "outer"));
    {
        // A second scope on the connection while outer is open becomes a savepoint. Dropping it
        // without commit undoes only the "b" insert.
        DbWriteScope undone(zq::dbConnection());
        ASSERT_TRUE(undone.isOpen());
        EXPECT_TRUE(undone.nested());
        ASSERT_TRUE(put("S", "b", "undone"));
    }
    {
        DbWriteScope released(zq::dbConnection());
        ASSERT_TRUE(put("S", "c", "released"));
        // On a nested scope, commit releases the savepoint into outer instead of committing. That
        // is why takeRecords stays empty until outer commits.
        ASSERT_TRUE(released.commit());
    }
    EXPECT_TRUE(takeRecords().empty()) << "a released savepoint is not a commit: nothing is announced yet";
    ASSERT_TRUE(outer.commit());
    EXPECT_EQ(cursors(), (std::vector<std::string>{"S|a|outer", "S|c|released"}))
        << "only the scope left without commit was undone, and only its own write";

    {
        // Here inner is released into dropped, and dropped then rolls back at the brace. The
        // released "d" row goes with it, so the count is 0.
        DbWriteScope dropped(zq::dbConnection());
        DbWriteScope inner(zq::dbConnection());
        ASSERT_TRUE(put("S", "d", "inner"));
        ASSERT_TRUE(inner.commit());
    }
    EXPECT_EQ(dbInt("SELECT count(*) FROM pull_cursors WHERE kind = 'd';"), 0)
        << "a released savepoint goes with the transaction that rolls back";
}

// The two modules a pull listing calls inside its page's transaction; each used to begin a
// transaction of its own, which SQLite refuses inside another.
TEST_F(DbWriteScopeTest, ModulesJoinTheCallersTransaction)
{
    // This is another server's cursor, which dbSetPullCursor drops. Its survival after the
    // rollback shows the drop was undone too.
    ASSERT_TRUE(put("https://old.test", "tags", "o1"));
    {
        DbWriteScope page(zq::dbConnection());
        // Both module calls run while page is open, so each joins page's transaction instead of
        // beginning its own. That is why dbCameraGet already sees the camera.
        ASSERT_TRUE(zq::dbSetPullCursor("S", "ratings", "r1"));
        const std::optional<String> camera = zq::dbCameraUpsert({String(), "Maker", "Body"}, "42");
        ASSERT_TRUE(camera.has_value());
        EXPECT_TRUE(zq::dbCameraGet(*camera).has_value()) << "the caller's transaction sees the camera";
    }
    EXPECT_EQ(cursors(), std::vector<std::string>{"https://old.test|tags|o1"})
        << "both went with the caller's rollback, the dropped cursors of other servers included";
    EXPECT_EQ(dbInt("SELECT count(*) FROM cameras;"), 0);

    // This time the same calls commit. Only S|ratings|r1 remains, because the old server's cursor
    // was deleted as part of dbSetPullCursor.
    DbWriteScope page(zq::dbConnection());
    ASSERT_TRUE(zq::dbSetPullCursor("S", "ratings", "r1"));
    ASSERT_TRUE(zq::dbCameraUpsert({String(), "Maker", "Body"}, "42").has_value());
    ASSERT_TRUE(page.commit());
    EXPECT_EQ(cursors(), std::vector<std::string>{"S|ratings|r1"});
    EXPECT_EQ(dbInt("SELECT count(*) FROM cameras;"), 1);
}

TEST_F(DbWriteScopeTest, AFailedModuleUndoesOnlyItsOwnWrites)
{
    ASSERT_TRUE(put("https://old.test", "tags", "o1"));
    // The trigger aborts only an insert whose cursor is 'boom', so dbSetPullCursor fails after its
    // delete has run.
    ASSERT_TRUE(dbExec("CREATE TRIGGER refuse BEFORE INSERT ON pull_cursors WHEN NEW.cursor = 'boom' "
                       "BEGIN SELECT RAISE(ABORT, 'refused cursor'); END;"));
    DbWriteScope page(zq::dbConnection());
    ASSERT_TRUE(put("S", "tags", "t1"));
    {
        // ExpectedErrors takes the logged "refused cursor" error, and seen() == 1 checks it was
        // logged exactly once.
        zqtest::ExpectedErrors refused{"refused cursor"};
        EXPECT_FALSE(zq::dbSetPullCursor("S", "ratings", "boom"));
        EXPECT_EQ(refused.seen(), 1u);
    }
    // The failed call undid only its own writes and left page open. So t1 and the old server's
    // cursor both survive the commit.
    ASSERT_TRUE(page.commit()) << "the caller's transaction goes on";
    EXPECT_EQ(cursors(), (std::vector<std::string>{"S|tags|t1", "https://old.test|tags|o1"}))
        << "the failed call's delete of other servers' cursors was undone with it";
}

} // namespace
