#include "drivers/ticker_queue.h"

#include "drivers/us_ticker.h"
#include "port/irq.h"

namespace drivers {

namespace {
TickerEvent* g_head = nullptr;
bool g_dispatching = false;  // dispatch() arms the compare when it is done

void unlink(TickerEvent& e) {
  for (TickerEvent** p = &g_head; *p != nullptr; p = &(*p)->next) {
    if (*p == &e) {
      *p = e.next;
      break;
    }
  }
  e.next = nullptr;
  e.queued = false;
}
}  // namespace

void TickerQueue::insert(TickerEvent& e, uint32_t due_us) {
  port::CriticalSection cs;
  if (e.queued) unlink(e);
  e.due_us = due_us;
  TickerEvent** p = &g_head;
  while (*p != nullptr && !before(due_us, (*p)->due_us)) p = &(*p)->next;
  e.next = *p;
  *p = &e;
  e.queued = true;
  if (g_head == &e && !g_dispatching) UsTicker::set_interrupt(due_us);
}

void TickerQueue::remove(TickerEvent& e) {
  port::CriticalSection cs;
  if (e.queued) unlink(e);
  // A compare still armed for it only causes an empty dispatch.
}

bool TickerQueue::empty() {
  return g_head == nullptr;
}

void TickerQueue::dispatch() {
  for (;;) {
    TickerEvent* e;
    {
      port::CriticalSection cs;
      e = g_head;
      if (e == nullptr) {
        UsTicker::disable_interrupt();
        g_dispatching = false;
        return;
      }
      if (before(UsTicker::read(), e->due_us)) {
        // Not due yet: arm for it, unless it passed while arming.
        if (UsTicker::arm(e->due_us)) {
          g_dispatching = false;
          return;
        }
      }
      g_head = e->next;
      e->next = nullptr;
      e->queued = false;
      g_dispatching = true;
    }
    e->handler(*e);
  }
}

}  // namespace drivers
