#include "vsoc/event_queue.h"

namespace vsoc {

Event::Event(EventQueue& queue, Action action, uint64_t irqs)
    : queue_(queue), action_(action), irqs_(irqs) {
  queue_.order_.push_back(nullptr);
}

Event::Event(EventQueue& queue, std::function<void()> action, uint64_t irqs)
    : Event(queue, member<&Event::run_wrapped>(this), irqs) {
  wrapped_ = std::move(action);
}

Event::~Event() {
  cancel();
  queue_.order_.pop_back();
}

void Event::reschedule(Ns at) {
  queue_.remove(*this);
  queue_.insert(*this, at);
}

void EventQueue::insert_sorted(Event& e) {
  // Scan from the end: the events due before `e` move up by one.
  uint32_t slot = pending_++;
  while (slot > 0 && before(order_[slot - 1], &e)) {
    Event* earlier = order_[slot - 1];
    order_[slot] = earlier;
    earlier->slot_ = slot;
    --slot;
  }
  order_[slot] = &e;
  e.slot_ = slot;
  update_next();
}

void EventQueue::remove(Event& e) {
  --pending_;
  for (uint32_t slot = e.slot_; slot < pending_; ++slot) {
    order_[slot] = order_[slot + 1];
    order_[slot]->slot_ = slot;
  }
  e.slot_ = Event::kIdle;
  update_next();
}

}  // namespace vsoc
