#include "vsoc/event_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace vsoc {
namespace {

TEST(EventQueue, FiresByTimeThenSchedulingOrder) {
  EventQueue q;
  std::string log;
  Event a(q, [&] { log += 'a'; });
  Event b(q, [&] { log += 'b'; });
  Event c(q, [&] { log += 'c'; });
  c.schedule(20);
  b.schedule(10);
  a.schedule(10);  // same time as b, scheduled later: fires after b
  while (!q.empty()) q.fire_next();
  EXPECT_EQ(log, "bac");
  EXPECT_EQ(q.fired(), 3u);
}

TEST(EventQueue, RescheduleReplacesAndCancelDrops) {
  EventQueue q;
  int fired = 0;
  Event e(q, [&] { ++fired; });
  e.schedule(100);
  e.schedule(50);
  EXPECT_EQ(q.next_time(), 50u);
  q.fire_next();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(fired, 1);

  e.schedule(70);
  e.cancel();
  EXPECT_FALSE(e.pending());
  EXPECT_EQ(q.next_time(), kNever);
}

TEST(EventQueue, ActionMayRearmItself) {
  EventQueue q;
  int fired = 0;
  Ns t = 0;
  Event* self = nullptr;
  Event e(q, [&] {
    if (++fired < 3) self->schedule(t += 10);
  });
  self = &e;
  e.schedule(t);
  while (!q.empty()) q.fire_next();
  EXPECT_EQ(fired, 3);
}

TEST(EventQueue, DestroyedEventLeavesNothingBehind) {
  EventQueue q;
  {
    Event e(q, [] {});
    e.schedule(5);
  }
  EXPECT_TRUE(q.empty());
}

}  // namespace
}  // namespace vsoc
