#include "vsoc/event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A model's member function as the action, beside wrapped callables: each
// event calls its own owner, in the queue's one order.
struct Counter {
  explicit Counter(EventQueue& q, std::string& log, char name)
      : log_(log), name_(name), tick_(q, Event::member<&Counter::tick>(this)) {}
  void tick() {
    log_ += name_;
    ++ticks;
  }
  std::string& log_;
  char name_;
  int ticks = 0;
  Event tick_;
};

TEST(EventQueue, MemberActionsCallTheirOwnerInTheQueueOrder) {
  EventQueue q;
  std::string log;
  Counter x(q, log, 'x'), y(q, log, 'y');
  Event w(q, [&] { log += 'w'; });
  y.tick_.schedule(10);
  w.schedule(10);
  x.tick_.schedule(5);
  while (!q.empty()) q.fire_next();
  x.tick_.schedule(30);
  y.tick_.schedule(20);
  while (!q.empty()) q.fire_next();
  EXPECT_EQ(log, "xywyx");
  EXPECT_EQ(x.ticks, 2);
  EXPECT_EQ(y.ticks, 2);
}

TEST(EventQueue, ManyEventsKeepTheOrderThroughReschedulesAndCancels) {
  EventQueue q;
  std::vector<int> fired;
  std::vector<std::unique_ptr<Event>> events;
  for (int k = 0; k < 40; ++k)
    events.push_back(std::make_unique<Event>(q, [&fired, k] { fired.push_back(k); }));
  // Few distinct times, so many ties; the last scheduling of each counts.
  std::vector<std::pair<Ns, int>> expected;  // (time, event) in scheduling order
  auto schedule = [&](int k, Ns t) {
    std::erase_if(expected, [k](const auto& e) { return e.second == k; });
    events[k]->schedule(t);
    expected.emplace_back(t, k);
  };
  for (int k = 0; k < 40; ++k) schedule(k, (k * 7) % 5 * 10);
  for (int k = 0; k < 40; k += 3) schedule(k, (k % 4) * 10 + 5);
  for (int k = 0; k < 40; k += 7) {
    events[k]->cancel();
    std::erase_if(expected, [k](const auto& e) { return e.second == k; });
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> order;
  for (const auto& e : expected) order.push_back(e.second);
  while (!q.empty()) q.fire_next();
  EXPECT_EQ(fired, order);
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

TEST(EventQueue, TheInterruptLinesOfTheEventsDueByATime) {
  EventQueue q;
  Event tim5(
      q, [] {}, Event::irq_bit(46));
  Event i2c(
      q, [] {}, Event::irq_bit(31) | Event::irq_bit(32));
  Event quiet(
      q, [] {}, 0);
  Event any(q, [] {});
  tim5.schedule(30);
  i2c.schedule(10);
  quiet.schedule(5);
  any.schedule(50);
  EXPECT_EQ(q.irqs_due_by(4), 0u);
  EXPECT_EQ(q.irqs_due_by(10), Event::irq_bit(31) | Event::irq_bit(32));
  EXPECT_EQ(q.irqs_due_by(30), Event::irq_bit(31) | Event::irq_bit(32) | Event::irq_bit(46));
  EXPECT_EQ(q.irqs_due_by(50), Event::kAnyIrq);  // a model that does not say: any line
  i2c.cancel();
  EXPECT_EQ(q.irqs_due_by(30), Event::irq_bit(46));
}

}  // namespace
}  // namespace vsoc
