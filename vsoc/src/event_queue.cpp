#include "vsoc/event_queue.h"

#include <cassert>

namespace vsoc {

Event::Event(EventQueue& queue, std::function<void()> action)
    : queue_(queue), action_(std::move(action)) {}

Event::~Event() { cancel(); }

void Event::schedule(Ns at) {
  if (pending()) queue_.remove(*this);
  when_ = at;
  seq_ = queue_.seq_++;
  queue_.insert(*this);
}

void Event::cancel() {
  if (pending()) queue_.remove(*this);
}

void EventQueue::insert(Event& e) {
  heap_.push_back(&e);
  e.slot_ = static_cast<uint32_t>(heap_.size() - 1);
  sift_up(e.slot_);
}

void EventQueue::remove(Event& e) {
  const uint32_t slot = e.slot_;
  e.slot_ = Event::kIdle;
  Event* last = heap_.back();
  heap_.pop_back();
  if (last == &e) return;
  place(last, slot);
  sift_down(slot);
  sift_up(last->slot_);
}

void EventQueue::sift_up(uint32_t slot) {
  Event* e = heap_[slot];
  while (slot > 0) {
    const uint32_t parent = (slot - 1) / 2;
    if (!before(e, heap_[parent])) break;
    place(heap_[parent], slot);
    slot = parent;
  }
  place(e, slot);
}

void EventQueue::sift_down(uint32_t slot) {
  Event* e = heap_[slot];
  const auto n = static_cast<uint32_t>(heap_.size());
  for (;;) {
    uint32_t child = 2 * slot + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], e)) break;
    place(heap_[child], slot);
    slot = child;
  }
  place(e, slot);
}

void EventQueue::fire_next() {
  assert(!heap_.empty());
  Event* e = heap_.front();
  remove(*e);
  ++fired_;
  e->action_();
}

}  // namespace vsoc
