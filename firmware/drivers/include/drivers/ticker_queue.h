// The ticker events waiting on the microsecond counter: an intrusive list
// sorted by due time (no heap), served from the TIM5 interrupt.
#pragma once

#include <cstdint>

namespace drivers {

struct TickerEvent {
  using Handler = void (*)(TickerEvent&);
  explicit TickerEvent(Handler h) : handler(h) {}

  Handler handler;  // called from the TIM5 interrupt, already unqueued
  TickerEvent* next = nullptr;
  uint32_t due_us = 0;
  bool queued = false;
};

class TickerQueue {
 public:
  // `a` falls due before `b`: by the sign of the 32-bit difference, so the
  // order holds across the counter's wrap for times within 2^31 us.
  static bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

  // Queues `e` to fall due at `due_us`, behind events due at the same time;
  // an event already queued moves. Re-arms the compare for a new head.
  static void insert(TickerEvent& e, uint32_t due_us);
  static void remove(TickerEvent& e);
  static bool empty();

  // From the TIM5 interrupt: unqueues and runs each event that is due, in
  // order of due time, until the head lies in the future (an event queued
  // again for a time already past runs again at once), then arms the compare
  // for the new head.
  static void dispatch();
};

}  // namespace drivers
