/*
 * Checks how FreezeState bounds its three tables of frozen decisions, booked keys and kept keys.
 * The first argument of bound limits the frozen table and the second limits the booked and kept
 * tables alike, and a table is emptied whole once its size reaches its limit.
 */
#include "rewrite/freeze.h"

#include <gtest/gtest.h>

#include <string>

using namespace hv;

namespace {

TEST(FreezeState, BoundEmptiesEachTableAtItsOwnLimit) {
  FreezeState state;
  EXPECT_EQ(state.min_age(), 4u);
  EXPECT_TRUE(state.cache_guard());
  for (int i = 0; i < 10; ++i) {
    const ContentKey k = content_key(std::to_string(i));
    state.store(k, Frozen{});
    if (i < 6) {
      EXPECT_TRUE(state.book_once(k));
    }
    if (i < 3) {
      EXPECT_TRUE(state.keep_once(k));
    }
  }
  // Each key is booked or kept only once, so the second request for key 0 fails.
  EXPECT_FALSE(state.book_once(content_key("0")));
  EXPECT_FALSE(state.keep_once(content_key("0")));

  state.bound(11, 7);  // nothing at its limit
  EXPECT_EQ(state.frozen_size(), 10u);
  EXPECT_EQ(state.booked_size(), 6u);
  EXPECT_EQ(state.kept_size(), 3u);
  state.bound(10, 6);  // frozen and booked reach theirs; kept does not
  EXPECT_EQ(state.frozen_size(), 0u);
  EXPECT_EQ(state.booked_size(), 0u);
  EXPECT_EQ(state.kept_size(), 3u);
  state.bound(10, 3);
  EXPECT_EQ(state.kept_size(), 0u);
  EXPECT_TRUE(state.book_once(content_key("0")));
}

}  // namespace
