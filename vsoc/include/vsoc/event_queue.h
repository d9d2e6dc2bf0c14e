// Deterministic discrete-event queue: events fire in order of time, then of
// scheduling. Models own their Events and re-arm them as they need.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vsoc/time.h"

namespace vsoc {

class EventQueue;

// A single re-armable event owned by a model. Scheduling it again replaces
// the pending occurrence; cancel() drops it.
class Event {
 public:
  Event(EventQueue& queue, std::function<void()> action);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  void schedule(Ns at);
  void cancel();
  bool pending() const { return slot_ != kIdle; }
  Ns when() const { return pending() ? when_ : kNever; }

 private:
  friend class EventQueue;
  static constexpr uint32_t kIdle = UINT32_MAX;

  EventQueue& queue_;
  std::function<void()> action_;
  Ns when_ = kNever;
  uint64_t seq_ = 0;
  uint32_t slot_ = kIdle;  // position in the queue's heap
};

class EventQueue {
 public:
  // Time of the earliest pending event, or kNever.
  Ns next_time() const { return heap_.empty() ? kNever : heap_.front()->when_; }
  // Pops the earliest pending event and runs its action. Requires one.
  void fire_next();
  bool empty() const { return heap_.empty(); }
  // Events fired since construction.
  uint64_t fired() const { return fired_; }

 private:
  friend class Event;
  static bool before(const Event* a, const Event* b) {
    return a->when_ != b->when_ ? a->when_ < b->when_ : a->seq_ < b->seq_;
  }
  void insert(Event& e);
  void remove(Event& e);
  void sift_up(uint32_t slot);
  void sift_down(uint32_t slot);
  void place(Event* e, uint32_t slot) {
    heap_[slot] = e;
    e->slot_ = slot;
  }

  std::vector<Event*> heap_;  // binary min-heap on (when, seq)
  uint64_t seq_ = 0;
  uint64_t fired_ = 0;
};

}  // namespace vsoc
