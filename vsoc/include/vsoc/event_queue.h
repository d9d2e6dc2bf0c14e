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
  bool pending() const { return pending_; }
  Ns when() const { return pending_ ? when_ : kNever; }

 private:
  friend class EventQueue;
  EventQueue& queue_;
  std::function<void()> action_;
  uint32_t generation_ = 0;
  bool pending_ = false;
  Ns when_ = kNever;
};

class EventQueue {
 public:
  // Time of the earliest pending event, or kNever.
  Ns next_time();
  // A lower bound of next_time(), without dropping cancelled entries: cheap.
  Ns earliest() const { return heap_.empty() ? kNever : heap_.front().at; }
  // Pops the earliest pending event and runs its action. Requires one.
  void fire_next();
  bool empty() { return next_time() == kNever; }
  // Events fired since construction.
  uint64_t fired() const { return fired_; }

 private:
  friend class Event;
  struct Entry {
    Ns at;
    uint64_t seq;
    Event* event;
    uint32_t generation;
  };
  static bool later(const Entry& a, const Entry& b) {
    return a.at != b.at ? a.at > b.at : a.seq > b.seq;
  }
  void push(Event& e, Ns at);
  void forget(const Event& e);
  void drop_stale();

  std::vector<Entry> heap_;
  uint64_t seq_ = 0;
  uint64_t fired_ = 0;
};

}  // namespace vsoc
