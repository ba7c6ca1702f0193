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

}  // namespace
