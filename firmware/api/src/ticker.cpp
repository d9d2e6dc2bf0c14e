#include "mbed/ticker.h"

#include "drivers/us_ticker.h"
#include "port/irq.h"

namespace mbed {

using drivers::TickerQueue;
using drivers::UsTicker;

Ticker::Ticker() : TickerEvent(&Ticker::fire) {
  UsTicker::init();
}

Ticker::~Ticker() {
  detach();
}

void Ticker::attach(void (*fn)(), float seconds) {
  attach_us(fn, static_cast<uint32_t>(seconds * 1000000.0f));
}

void Ticker::attach_us(void (*fn)(), uint32_t us) {
  port::CriticalSection cs;
  fn_ = fn;
  period_us_ = us != 0 ? us : 1;
  TickerQueue::insert(*this, UsTicker::read() + period_us_);
}

void Ticker::detach() {
  TickerQueue::remove(*this);
}

void Ticker::fire(drivers::TickerEvent& e) {
  Ticker& t = static_cast<Ticker&>(e);
  // The next call is queued before this one runs, from its due time.
  TickerQueue::insert(t, t.due_us + t.period_us_);
  t.fn_();
}

}  // namespace mbed
