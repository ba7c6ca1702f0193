// SPDX-License-Identifier: BSD-2-Clause
// The node pool: lowest free number first, freed by the session that ended.
#include "listener/nodepool.h"

#include <gtest/gtest.h>

namespace {

TEST(NodePool, LowestFreeNodeAndReleaseBySession) {
  listener::NodePool pool(3);
  EXPECT_EQ(pool.Take(), 1);
  EXPECT_EQ(pool.Take(), 2);
  pool.Attach(1, 101, "/n1");
  pool.Attach(2, 102, "/n2");
  // A node taken but not yet started counts as busy.
  EXPECT_EQ(pool.Take(), 3);
  EXPECT_EQ(pool.Take(), 0);
  EXPECT_EQ(pool.Sessions(), (std::vector<long>{101, 102}));

  listener::NodeSlot slot;
  EXPECT_FALSE(pool.Release(999, &slot));  // a process that ran no node
  EXPECT_FALSE(pool.Release(0, &slot));    // the not-yet-started node is not "session 0"
  ASSERT_TRUE(pool.Release(101, &slot));
  EXPECT_EQ(slot.number, 1);
  EXPECT_EQ(slot.dir, "/n1");
  EXPECT_FALSE(pool.Release(101, &slot));  // only once
  EXPECT_EQ(pool.Take(), 1);

  pool.Free(3);
  pool.Free(1);
  EXPECT_FALSE(pool.Idle());
  ASSERT_TRUE(pool.Release(102, &slot));
  EXPECT_TRUE(pool.Idle());
}

// Many nodes freed in a scattered order: each Take gives the lowest free
// number, and a freed node's old session no longer finds it.
TEST(NodePool, LowestFreeAfterScatteredEnds) {
  listener::NodePool pool(1000);
  for (int n = 1; n <= 1000; ++n) {
    ASSERT_EQ(pool.Take(), n);
    pool.Attach(n, 5000 + n, "/n");
  }
  listener::NodeSlot slot;
  for (int n : {700, 3, 999, 42}) ASSERT_TRUE(pool.Release(5000 + n, &slot));
  pool.Free(500);  // a node whose start failed after it was attached
  EXPECT_FALSE(pool.Release(5500, &slot));
  for (int expected : {3, 42, 500, 700, 999}) EXPECT_EQ(pool.Take(), expected);
  EXPECT_EQ(pool.Take(), 0);
  EXPECT_FALSE(pool.Release(5003, &slot));  // node 3 is taken again, by no session yet
}

}  // namespace
