// Deterministic discrete-event queue: events fire in order of time, then of
// scheduling. Models own their Events and re-arm them as they need.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <vector>

#include "vsoc/time.h"

namespace vsoc {

class EventQueue;

// A single re-armable event owned by a model. Scheduling it again replaces
// the pending occurrence; cancel() drops it. Its action is a plain function
// of a pointer: a model's member function (member()) is called straight,
// with no std::function or heap on the way; any other callable is wrapped.
class Event {
 public:
  struct Action {
    void (*call)(void*);
    void* target;
  };
  // `owner`->Method() as an action.
  template <auto Method, typename Owner>
  static Action member(Owner* owner) {
    return {[](void* o) { (static_cast<Owner*>(o)->*Method)(); }, owner};
  }

  // The interrupt lines an event's action may assert, one bit per IRQ: a CPU
  // that runs code in blocks needs to stop at an event only if it may
  // interrupt (see CortexM3). Any line, unless the model says which.
  static constexpr uint64_t kAnyIrq = ~uint64_t{0};
  static constexpr uint64_t irq_bit(int irq) { return uint64_t{1} << irq; }

  Event(EventQueue& queue, Action action, uint64_t irqs = kAnyIrq);
  Event(EventQueue& queue, std::function<void()> action, uint64_t irqs = kAnyIrq);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  inline void schedule(Ns at);
  inline void cancel();
  bool pending() const { return slot_ != kIdle; }
  Ns when() const { return pending() ? when_ : kNever; }

 private:
  friend class EventQueue;
  static constexpr uint32_t kIdle = UINT32_MAX;
  void run_wrapped() { wrapped_(); }
  // schedule() of a pending event.
  [[gnu::noinline]] void reschedule(Ns at);

  EventQueue& queue_;
  Action action_;
  std::function<void()> wrapped_;  // what action_ calls, for a callable given as one
  uint64_t irqs_;
  Ns when_ = kNever;
  uint64_t seq_ = 0;
  uint32_t slot_ = kIdle;  // position in the queue's order
};

// Each model owns a handful of events, so few are ever pending: a sorted
// array with the next event at its end beats a heap. Most new events are due
// before all others (a bus byte against a timer period) and go in at the end.
class EventQueue {
 public:
  // Time of the earliest pending event, or kNever.
  Ns next_time() const { return next_; }
  // Pops the earliest pending event and runs its action. Requires one.
  void fire_next() {
    assert(pending_ > 0);
    Event* e = order_[--pending_];
    e->slot_ = Event::kIdle;
    update_next();
    ++fired_;
    e->action_.call(e->action_.target);
  }
  bool empty() const { return pending_ == 0; }
  // The interrupt lines the events due by `t` may assert.
  uint64_t irqs_due_by(Ns t) const {
    uint64_t irqs = 0;
    for (uint32_t k = pending_; k > 0 && order_[k - 1]->when_ <= t; --k)
      irqs |= order_[k - 1]->irqs_;
    return irqs;
  }
  // Events fired since construction.
  uint64_t fired() const { return fired_; }

 private:
  friend class Event;
  static bool before(const Event* a, const Event* b) {
    return a->when_ != b->when_ ? a->when_ < b->when_ : a->seq_ < b->seq_;
  }
  // Puts idle `e` in at `at`, after the events already due then.
  void insert(Event& e, Ns at) {
    e.when_ = at;
    e.seq_ = seq_++;
    if (at >= next_) return insert_sorted(e);
    const uint32_t n = pending_++;  // due before all others: goes at the end
    order_[n] = &e;
    e.slot_ = n;
    next_ = at;
  }
  void insert_sorted(Event& e);
  void remove(Event& e);
  void update_next() { next_ = pending_ == 0 ? kNever : order_[pending_ - 1]->when_; }

  // One slot per existing Event: the first pending_ hold the pending ones,
  // latest first.
  std::vector<Event*> order_;
  uint32_t pending_ = 0;
  Ns next_ = kNever;
  uint64_t seq_ = 0;
  uint64_t fired_ = 0;
};

// Mostly called on an idle event (a model arming its next step): a pending
// one is moved out of line, so the straight path makes no call but the
// sorted insert's, and keeps nothing across it.
void Event::schedule(Ns at) {
  if (pending()) [[unlikely]]
    return reschedule(at);
  queue_.insert(*this, at);
}

void Event::cancel() {
  if (pending()) queue_.remove(*this);
}

}  // namespace vsoc
