// SPDX-License-Identifier: BSD-2-Clause
#include "listener/identities.h"

#include <sqlite3.h>

namespace listener {

namespace {

// Keeps one row for each pair of tag and name in an SQLite database: first and last call, number
// of calls and minutes. Open has to succeed first. BeginCall then finds or creates the caller's
// row and hands out its record number, and EndCall uses that number to add the finished call. All
// methods work on the one connection db_, through Exec for plain SQL and Statement for SQL with
// values.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS callers ("
    " record INTEGER PRIMARY KEY AUTOINCREMENT,"
    " tag TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " first_call INTEGER NOT NULL,"
    " last_call INTEGER NOT NULL,"
    " calls INTEGER NOT NULL DEFAULT 0,"
    " minutes INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE (tag, name))";

// A prepared statement, finalised however its scope ends.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, which Ok reports; finalising a null statement does
  // nothing.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalise the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return stmt_ != nullptr; }
  void Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so `text` need not outlive the call.
    // Parameters count from 1, while the columns read below count from 0.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int index, long value) { sqlite3_bind_int64(stmt_, index, value); }
  int Step() { return sqlite3_step(stmt_); }
  long Column(int index) { return static_cast<long>(sqlite3_column_int64(stmt_, index)); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

// sqlite3_close refuses while a statement is still open, so each Statement has to end before the
// store does.
IdentityStore::~IdentityStore() { sqlite3_close(db_); }

bool IdentityStore::Exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool IdentityStore::Open(const std::string& path, std::string* error) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    *error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    return false;
  }
  // Other sessions write at the same time; a writer waits its turn.
  sqlite3_busy_timeout(db_, 5000);
  // The busy timeout is already set, so these statements wait for other sessions too. In WAL mode,
  // FULL syncs the log at each commit, so a committed call survives a power loss.
  return Exec("PRAGMA journal_mode=WAL", error) && Exec("PRAGMA synchronous=FULL", error) &&
         Exec(kSchema, error);
}

bool IdentityStore::BeginCall(const std::string& tag, const std::string& name, long now,
                              Identity* identity, std::string* error) {
  // IMMEDIATE takes the write lock at once, so no other session can add the same caller between
  // the NOT EXISTS check and the insert.
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  // The inner scope finalises the statements before COMMIT or ROLLBACK; the select stops at its
  // first row and would otherwise still be open.
  bool ok = false;
  {
    // Inserted only when it is not there: a refused insert would still use
    // up a record number.
    Statement insert(db_,
                     "INSERT INTO callers (tag, name, first_call, last_call)"
                     " SELECT ?1, ?2, ?3, ?3 WHERE NOT EXISTS"
                     " (SELECT 1 FROM callers WHERE tag = ?1 AND name = ?2)");
    // The NOCASE columns make these comparisons ignore ASCII case, so "HQ" and "hq" reach the same
    // row.
    Statement update(db_, "UPDATE callers SET last_call = ?3 WHERE tag = ?1 AND name = ?2");
    Statement select(db_,
                     "SELECT record, first_call, last_call, calls, minutes FROM callers"
                     " WHERE tag = ?1 AND name = ?2");
    if (insert.Ok() && update.Ok() && select.Ok()) {
      for (Statement* st : {&insert, &update, &select}) {
        st->Bind(1, tag);
        st->Bind(2, name);
      }
      insert.Bind(3, now);
      update.Bind(3, now);
      // The order matters: the select must see the row after the insert and update. An insert that
      // finds the caller already there adds nothing and still ends in SQLITE_DONE.
      ok = insert.Step() == SQLITE_DONE && update.Step() == SQLITE_DONE &&
           select.Step() == SQLITE_ROW;
      // The counts do not include the call now starting: a new caller gets 0 calls and 0 minutes,
      // with both times equal to `now`.
      if (ok) {
        *identity = {select.Column(0), select.Column(1), select.Column(2), select.Column(3),
                     select.Column(4)};
      }
    }
  }
  if (!ok) {
    *error = sqlite3_errmsg(db_);
    // The rollback's own message is dropped, so *error keeps the first cause.
    std::string ignored;
    Exec("ROLLBACK", &ignored);
    return false;
  }
  if (!Exec("COMMIT", error)) return false;
  // The connection waits for the call's end with the session: its page
  // cache goes back meanwhile.
  sqlite3_db_release_memory(db_);
  return true;
}

bool IdentityStore::EndCall(long record, long minutes, std::string* error) {
  // Opened at the call's start: a database removed or replaced since then
  // would take the count and lose it.
  int moved = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0) {
    *error = "the database was moved or removed during the call";
    return false;
  }
  // The sums are made inside one UPDATE, so two sessions of the same caller cannot overwrite each
  // other: 4 calls and 100 minutes become 5 and 130 after a call of 30.
  Statement update(db_,
                   "UPDATE callers SET calls = calls + 1, minutes = minutes + ?1 WHERE record = ?2");
  if (!update.Ok()) {
    *error = sqlite3_errmsg(db_);
    return false;
  }
  update.Bind(1, minutes);
  update.Bind(2, record);
  if (update.Step() != SQLITE_DONE) {
    *error = sqlite3_errmsg(db_);
    return false;
  }
  // An UPDATE that matches no row also ends in SQLITE_DONE; only the change count shows that the
  // record is missing.
  if (sqlite3_changes(db_) != 1) {
    *error = "no record " + std::to_string(record);
    return false;
  }
  return true;
}

// The record is the primary key, so one step reads the only row there can be. *identity is left as
// it was on false.
bool IdentityStore::Find(long record, Identity* identity, std::string* error) {
  Statement select(db_,
                   "SELECT record, first_call, last_call, calls, minutes FROM callers"
                   " WHERE record = ?1");
  if (!select.Ok()) {
    *error = sqlite3_errmsg(db_);
    return false;
  }
  select.Bind(1, record);
  if (select.Step() != SQLITE_ROW) {
    *error = "no record " + std::to_string(record);
    return false;
  }
  *identity = {select.Column(0), select.Column(1), select.Column(2), select.Column(3),
               select.Column(4)};
  return true;
}

}  // namespace listener
