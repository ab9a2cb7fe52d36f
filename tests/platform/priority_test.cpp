// How the old priority classes and deltas map onto Linux scheduling.
#include <gtest/gtest.h>

#include "platform/priority.h"

namespace {

TEST(Priority, ClassesAndDeltasBecomeNiceValuesOrRealTime) {
  struct Case {
    std::uint8_t cls, delta;
    bool change, realTime, clamp;
    int nice;
  };
  // The bands of the first three classes do not overlap in these rows: class 1 runs from 19 to 10,
  // class 2 from 0 to -9 and class 3 from -10 to -19.
  const Case cases[] = {
      {0, 0, false, false, false, 0},  {5, 3, false, false, false, 0},
      {1, 0, true, false, false, 19},  {1, 31, true, false, false, 10},
      {2, 0, true, false, false, 0},   {2, 10, true, false, false, -2}, {2, 31, true, false, false, -9},
      {3, 0, true, false, true, -10},  {3, 31, true, false, true, -19},
      {4, 0, true, true, true, -20},   {4, 10, true, true, true, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.cls) << "/" << int(c.delta));
    const PriorityPlan plan = Plan_Priority(c.cls, c.delta);
    EXPECT_EQ(plan.change, c.change);
    EXPECT_EQ(plan.realTime, c.realTime);
    EXPECT_EQ(plan.clampToLimit, c.clamp);
    // Where nothing is to be changed the nice value carries no promise, so the 0 in those rows is
    // not compared.
    if (c.change) {
      EXPECT_EQ(plan.nice, c.nice);
    }
  }
  EXPECT_EQ(Plan_Priority(4, 10).rtPriority, 6);
}

TEST(Priority, LowestPermittedNiceIsWithinRange) {
  const int lowest = Lowest_PermittedNice();
  EXPECT_GE(lowest, -20);
  EXPECT_LE(lowest, 19);
}

}  // namespace
