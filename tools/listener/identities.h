// SPDX-License-Identifier: BSD-2-Clause
// The callers' lasting identities: per BBS tag and name, a record number
// that never changes, the first and last call, the calls and the minutes.
// An SQLite database in the server's home, in WAL mode; every change is one
// transaction, so a server killed at any step loses at most the call in
// progress. Each session process opens it for itself, once for its call.
#pragma once

#include <string>

struct sqlite3;

namespace listener {

struct Identity {
  long record = 0;
  long firstCall = 0, lastCall = 0;  // seconds since the epoch
  long calls = 0, minutes = 0;
};

class IdentityStore {
 public:
  IdentityStore() = default;
  IdentityStore(const IdentityStore&) = delete;
  IdentityStore& operator=(const IdentityStore&) = delete;
  ~IdentityStore();

  // Opens (and on first use makes) the database at `path`.
  bool Open(const std::string& path, std::string* error);
  // The identity of (tag, name), made on first sight (tags and names
  // compare without case); its last call is now.
  bool BeginCall(const std::string& tag, const std::string& name, long now, Identity* identity,
                 std::string* error);
  // Counts a finished call and its minutes. A call cut short by the
  // server's death is never counted; nor is one whose record is not there,
  // or whose database was moved or removed since it was opened (an error).
  bool EndCall(long record, long minutes, std::string* error);
  // The identity of `record`, for reports and tests.
  bool Find(long record, Identity* identity, std::string* error);

 private:
  bool Exec(const char* sql, std::string* error);
  sqlite3* db_ = nullptr;
};

}  // namespace listener
