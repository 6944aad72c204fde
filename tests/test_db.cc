// The SQLite connection layer on real database files.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "db.h"
#include "harness.h"

namespace {

// Runs the DBConnection calls on SQLite files in a temporary directory that each test gets for
// itself. init_db opens a file and creates the schema objects missing from it; statements then go
// through query_db, or through the two result calls, one filling a flat string table and the other
// calling back per row. Later tests cover how transactions nest, keep other threads out and stay
// separate between connections. A schema entry pairs an object's name with the SQL that creates
// it, and the order matters because the index needs its table.
gchar* schema_entries[][2] = {
    {const_cast<gchar*>("items"),
     const_cast<gchar*>("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);")},
    {const_cast<gchar*>("items_by_name"),
     const_cast<gchar*>("CREATE INDEX items_by_name ON items (name);")},
    {const_cast<gchar*>("notes"), const_cast<gchar*>("CREATE TABLE notes (text TEXT);")},
};
gchar** schema[] = {schema_entries[0], schema_entries[1], schema_entries[2]};

int object_count(DBConnection* db) {
  char** table = nullptr;
  int rows = 0, cols = 0;
  // sqlite_master has a row for an index as well as for a table, so the full schema counts 3.
  EXPECT_TRUE(get_results_db(db, "SELECT name FROM sqlite_master;", &table, &rows, &cols));
  free_results_db(table);
  return rows;
}

std::string single_value(DBConnection* db, const char* sql) {
  char** table = nullptr;
  int rows = 0, cols = 0;
  EXPECT_TRUE(get_results_db(db, sql, &table, &rows, &cols));
  // The table starts with the column names, so table[cols] is the first value of the first row:
  // with one column that is table[1]. No row and an SQL NULL both give the placeholder text.
  std::string v = rows > 0 && table[cols] != nullptr ? table[cols] : "<null>";
  free_results_db(table);
  return v;
}

class DbTest : public testing::Test {
 protected:
  cnrtest::TempDir dir{"cnrdb"};
  std::string file = dir.file("test.db");
  DBConnection* open(int argc = 3) { return init_db(file.data(), argc, schema); }
};

TEST_F(DbTest, NewFileGetsEveryObjectInOrder) {
  DBConnection* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(object_count(db), 3);
  EXPECT_EQ(db->status, 0);
  EXPECT_EQ(db->file_name, nullptr);
  close_db(db);
}

TEST_F(DbTest, OnlyMissingObjectsAreCreatedComparingNamesWithoutCase) {
  DBConnection* raw = init_db(file.data(), 0, nullptr);
  ASSERT_NE(raw, nullptr);
  // The existing table has other columns and an upper-case name: it is kept.
  ASSERT_TRUE(query_db(raw, "CREATE TABLE ITEMS (id INTEGER PRIMARY KEY, name TEXT, extra TEXT);"));
  close_db(raw);

  DBConnection* db = open();
  ASSERT_NE(db, nullptr);
  // ITEMS is taken for items, so only the index and notes are added: 1 + 2 = 3.
  EXPECT_EQ(object_count(db), 3);
  EXPECT_TRUE(query_db(db, "INSERT INTO items (name, extra) VALUES ('a', 'kept');"));
  close_db(db);
}

TEST_F(DbTest, FailingSchemaStatementGivesNull) {
  gchar* bad_entries[][2] = {
      {const_cast<gchar*>("ok"), const_cast<gchar*>("CREATE TABLE ok (a);")},
      {const_cast<gchar*>("broken"), const_cast<gchar*>("CREATE TABLET broken (a);")},
  };
  gchar** bad[] = {bad_entries[0], bad_entries[1]};
  EXPECT_EQ(init_db(file.data(), 2, bad), nullptr);
  // Also when the file already has objects (the per-entry path).
  EXPECT_EQ(init_db(file.data(), 2, bad), nullptr);
}

TEST_F(DbTest, UnopenableFileGivesNull) {
  // SQLite creates a missing file but not missing directories, so the open fails.
  std::string missing = dir.file("no/such/dir/x.db");
  EXPECT_EQ(init_db(missing.data(), 0, nullptr), nullptr);
}

TEST_F(DbTest, QueriesQuoteValuesAndReportResults) {
  DBConnection* db = open();
  ASSERT_NE(db, nullptr);

  char** table = nullptr;
  int rows = -1, cols = -1;
  EXPECT_TRUE(get_results_db(db, "SELECT * FROM items;", &table, &rows, &cols));
  EXPECT_EQ(rows, 0);
  free_results_db(table);

  const char* tricky = "it's a 'quoted' value; DROP TABLE items; --";
  // %q doubles single quotes, so it's is sent as it''s and the text stays one literal; the DROP
  // inside it is never run.
  ASSERT_TRUE(query_db(db, "INSERT INTO items (name) VALUES ('%q');", tricky));
  EXPECT_EQ(db->last_insert_rowid, 1u);
  EXPECT_EQ(single_value(db, "SELECT name FROM items WHERE id = 1;"), tricky);

  // A NULL string through "%q" is the text "(NULL)".
  ASSERT_TRUE(query_db(db, "INSERT INTO items (name) VALUES ('%q');", static_cast<char*>(nullptr)));
  EXPECT_EQ(db->last_insert_rowid, 2u);
  EXPECT_EQ(single_value(db, "SELECT name FROM items WHERE id = 2;"), "(NULL)");

  EXPECT_FALSE(query_db(db, "INSERT INTO nowhere VALUES (1);"));
  EXPECT_EQ(db->rc, SQLITE_ERROR);
  EXPECT_NE(std::string(db_ask_last_error_msg(db)).find("nowhere"), std::string::npos);
  close_db(db);
}

// Copies the value because SQLite's row strings last only for the callback; returning 0 asks for
// the next row.
int collect(void* arg, int, char** values, char**) {
  auto** list = static_cast<GList**>(arg);
  *list = g_list_append(*list, g_strdup(values[0]));
  return 0;
}
int abort_at_first(void*, int, char**, char**) { return 1; }

TEST_F(DbTest, RowCallbacksBuildListsAndMayAbort) {
  DBConnection* db = open();
  ASSERT_NE(db, nullptr);
  for (const char* n : {"b", "a", "c"})
    ASSERT_TRUE(query_db(db, "INSERT INTO items (name) VALUES ('%q');", n));
  GList* list = nullptr;
  // The arguments after the callback's own fill the format. Rows went in as b, a, c, so c first
  // proves DESC was applied.
  ASSERT_TRUE(
      get_results_list_db(db, "SELECT name FROM items ORDER BY name %s;", collect, &list, "DESC"));
  ASSERT_EQ(g_list_length(list), 3u);
  EXPECT_STREQ(static_cast<char*>(list->data), "c");
  g_list_free_full(list, g_free);
  EXPECT_FALSE(get_results_list_db(db, "SELECT name FROM items;", abort_at_first, nullptr));
  close_db(db);
}

TEST_F(DbTest, TransactionKeepsOtherThreadsStatementsOut) {
  DBConnection* db = open();
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db_begin_transaction(db));
  ASSERT_TRUE(query_db(db, "INSERT INTO items (name) VALUES ('inside');"));

  std::atomic<bool> done{false};
  std::thread other([&] {
    query_db(db, "INSERT INTO notes (text) VALUES ('other thread');");
    done = true;
  });
  // Gives the other thread time to reach its statement; it has to be blocked there, with done
  // still false.
  g_usleep(200 * 1000);
  EXPECT_FALSE(done) << "another thread's statement ran inside the transaction";

  // Nested begin/commit only count; the outer rollback undoes the import.
  ASSERT_TRUE(db_begin_transaction(db));
  ASSERT_TRUE(db_commit_transaction(db));
  ASSERT_TRUE(db_rollback_transaction(db));
  // Joined only after the outermost rollback, since the thread waits for the transaction to end
  // and an earlier join would hang.
  other.join();

  EXPECT_EQ(single_value(db, "SELECT count(*) FROM items;"), "0");
  EXPECT_EQ(single_value(db, "SELECT text FROM notes;"), "other thread");
  close_db(db);
}

TEST_F(DbTest, InnerRollbackMakesOuterCommitFail) {
  DBConnection* db = open();
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db_begin_transaction(db));
  ASSERT_TRUE(query_db(db, "INSERT INTO items (name) VALUES ('x');"));
  ASSERT_TRUE(db_begin_transaction(db));
  ASSERT_TRUE(db_rollback_transaction(db));
  // The inner rollback cannot undo just its own part, so it dooms the whole transaction: the
  // commit reports failure and the row x is gone.
  EXPECT_FALSE(db_commit_transaction(db));
  EXPECT_EQ(single_value(db, "SELECT count(*) FROM items;"), "0");
  close_db(db);
}

// Two files in one thread, as the guide refresh writes primary.db and the
// schedule file: each connection's transaction stands on its own.
TEST_F(DbTest, TransactionsOfTwoConnectionsAreIndependent) {
  DBConnection* a = open();
  std::string other_file = dir.file("other.db");
  DBConnection* b = init_db(other_file.data(), 3, schema);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(db_begin_transaction(a));
  ASSERT_TRUE(query_db(a, "INSERT INTO items (name) VALUES ('kept');"));
  ASSERT_TRUE(db_begin_transaction(b));
  ASSERT_TRUE(query_db(b, "INSERT INTO items (name) VALUES ('undone');"));
  ASSERT_TRUE(db_rollback_transaction(b));
  EXPECT_TRUE(db_commit_transaction(a)) << "the other file's rollback spoilt this commit";
  EXPECT_EQ(single_value(a, "SELECT group_concat(name) FROM items;"), "kept");
  // Without a BEGIN the insert would have been committed at once and the count would be 1.
  EXPECT_EQ(single_value(b, "SELECT count(*) FROM items;"), "0")
      << "no BEGIN reached the second file";
  close_db(b);
  close_db(a);
}

TEST_F(DbTest, WriterOfAnotherConnectionIsWaitedFor) {
  DBConnection* db = open();
  ASSERT_NE(db, nullptr);
  // Another process's connection (as cnrsd has) holds the write lock a while.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, before the other connection tries to write.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO notes VALUES ('x');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  std::thread release([&] {
    g_usleep(300 * 1000);
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  });
  // Has to wait about 300 ms for the COMMIT; a connection without a busy wait would get
  // SQLITE_BUSY immediately.
  EXPECT_TRUE(query_db(db, "INSERT INTO items (name) VALUES ('after wait');"));
  release.join();
  sqlite3_close(other);
  close_db(db);
}

}  // namespace
