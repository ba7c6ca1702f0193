// SPDX-License-Identifier: BSD-2-Clause
// The identity database: stable record numbers, calls counted when they end.
#include "listener/identities.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.h"

namespace {

TEST(ListenerIdentities, RecordsStayAndCallsCountWhenTheyEnd) {
  testsupport::ScratchDir home;
  const std::string path = home / "identities.db";
  std::string error;
  listener::Identity ada, bob, again;
  {
    listener::IdentityStore store;
    ASSERT_TRUE(store.Open(path, &error)) << error;
    ASSERT_TRUE(store.BeginCall("HQ", "Ada", 1000, &ada, &error)) << error;
    // A second session's store, at the same time.
    listener::IdentityStore other;
    ASSERT_TRUE(other.Open(path, &error)) << error;
    ASSERT_TRUE(other.BeginCall("HQ", "Bob", 1001, &bob, &error)) << error;
    ASSERT_TRUE(store.EndCall(ada.record, 7, &error)) << error;
    // The same BBS and name in other case is the same identity; the same
    // name from another BBS is not, and neither uses up a number.
    ASSERT_TRUE(store.BeginCall("hq", "ADA", 2000, &again, &error)) << error;
    listener::Identity elsewhere;
    ASSERT_TRUE(store.BeginCall("NET", "Ada", 2001, &elsewhere, &error)) << error;
    EXPECT_EQ(elsewhere.record, 3);
  }
  EXPECT_EQ(ada.record, 1);
  EXPECT_EQ(bob.record, 2);
  EXPECT_EQ(again.record, 1);
  EXPECT_EQ(again.firstCall, 1000);
  EXPECT_EQ(again.lastCall, 2000);
  EXPECT_EQ(again.calls, 1);
  EXPECT_EQ(again.minutes, 7);

  // Reopened, as the next session would: all of it is there. Bob's call
  // never ended (a server killed mid-call): it is not counted.
  listener::IdentityStore reopened;
  ASSERT_TRUE(reopened.Open(path, &error)) << error;
  listener::Identity found;
  ASSERT_TRUE(reopened.Find(2, &found, &error)) << error;
  EXPECT_EQ(found.calls, 0);
  EXPECT_EQ(found.firstCall, 1001);
  EXPECT_FALSE(reopened.Find(99, &found, &error));
}

// A session holds the database from the call's start to its end. The count
// goes only where the caller's record is: a record that is not there, or a
// database removed or replaced meanwhile, is an error for the log, never a
// count silently lost.
TEST(ListenerIdentities, ACallIsCountedOnlyWhereItsRecordIs) {
  struct Case {
    const char* what;
    const char* change;  // done to the database while the call runs
    bool known;          // the call's own record, or one that is not there
    const char* error;
  } cases[] = {
      {"nothing changed", "", true, ""},
      {"an unknown record", "", false, "no record 99"},
      {"removed", "rm", true, "moved or removed"},
      {"replaced", "mv", true, "moved or removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir home;
    const std::string path = home / "identities.db";
    std::string error;
    listener::IdentityStore store;
    listener::Identity ada;
    ASSERT_TRUE(store.Open(path, &error)) << error;
    ASSERT_TRUE(store.BeginCall("HQ", "Ada", 1000, &ada, &error)) << error;
    if (c.change == std::string("rm")) std::filesystem::remove(path);
    if (c.change == std::string("mv")) {
      listener::IdentityStore other;
      listener::Identity bob;
      ASSERT_TRUE(other.Open(home / "other.db", &error)) << error;
      ASSERT_TRUE(other.BeginCall("HQ", "Bob", 1000, &bob, &error)) << error;
      std::filesystem::rename(home / "other.db", path);
    }
    error.clear();
    const bool counted = store.EndCall(c.known ? ada.record : 99, 3, &error);
    EXPECT_EQ(counted, *c.error == 0) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (counted) {
      listener::Identity found;
      ASSERT_TRUE(store.Find(ada.record, &found, &error)) << error;
      EXPECT_EQ(found.calls, 1);
      EXPECT_EQ(found.minutes, 3);
    }
  }
}

TEST(ListenerIdentities, AHomeThatCannotHoldTheDatabaseIsAnError) {
  testsupport::ScratchDir home;
  home.Write("file", "");
  listener::IdentityStore store;
  std::string error;
  EXPECT_FALSE(store.Open(home / "file/identities.db", &error));
  EXPECT_NE(error, "");
}

}  // namespace
