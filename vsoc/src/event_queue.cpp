#include "vsoc/event_queue.h"

#include <algorithm>
#include <cassert>

namespace vsoc {

Event::Event(EventQueue& queue, std::function<void()> action)
    : queue_(queue), action_(std::move(action)) {}

Event::~Event() {
  queue_.forget(*this);
}

void Event::schedule(Ns at) {
  ++generation_;
  pending_ = true;
  when_ = at;
  queue_.push(*this, at);
}

void Event::cancel() {
  if (!pending_) return;
  ++generation_;
  pending_ = false;
  when_ = kNever;
}

void EventQueue::push(Event& e, Ns at) {
  heap_.push_back(Entry{at, seq_++, &e, e.generation_});
  std::push_heap(heap_.begin(), heap_.end(), later);
}

void EventQueue::forget(const Event& e) {
  std::erase_if(heap_, [&](const Entry& entry) { return entry.event == &e; });
  std::make_heap(heap_.begin(), heap_.end(), later);
}

void EventQueue::drop_stale() {
  while (!heap_.empty()) {
    const Entry& top = heap_.front();
    if (top.event->pending_ && top.event->generation_ == top.generation) return;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
  }
}

Ns EventQueue::next_time() {
  drop_stale();
  return heap_.empty() ? kNever : heap_.front().at;
}

void EventQueue::fire_next() {
  drop_stale();
  assert(!heap_.empty());
  Event* e = heap_.front().event;
  std::pop_heap(heap_.begin(), heap_.end(), later);
  heap_.pop_back();
  e->pending_ = false;
  e->when_ = kNever;
  ++fired_;
  e->action_();
}

}  // namespace vsoc
