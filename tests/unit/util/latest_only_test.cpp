/*
 * Checks a lane that hands out one delivery at a time: offer returns its payload when nothing is
 * out and otherwise keeps only the newest, and taken sends that kept payload, or nullopt once
 * idle.
 */
#include "util/latest_only.hpp"

#include <gtest/gtest.h>

namespace orvi {
namespace {

TEST(LatestOnly, AConsumerThatKeepsUpGetsEveryPayload) {
  LatestOnly lane;
  for (const char* p : {"a", "b", "c"}) {
    EXPECT_EQ(lane.offer(p), p);
    EXPECT_EQ(lane.taken(), std::nullopt);
  }
}

TEST(LatestOnly, WhileADeliveryIsOutOnlyTheNewestWaits) {
  LatestOnly lane;
  EXPECT_EQ(lane.offer("1"), "1");
  EXPECT_EQ(lane.offer("2"), std::nullopt);
  EXPECT_EQ(lane.offer("3"), std::nullopt);
  EXPECT_EQ(lane.taken(), "3");  // goes out at once: still one out
  EXPECT_EQ(lane.offer("4"), std::nullopt);
  EXPECT_EQ(lane.taken(), "4");
  EXPECT_EQ(lane.taken(), std::nullopt);
  EXPECT_EQ(lane.offer("5"), "5");  // idle again
}

}  // namespace
}  // namespace orvi
