#include "vsoc/models/timer.h"

#include "regs/stm32l152re.h"
#include "vsoc/models/rcc.h"

namespace vsoc {

using namespace stm32::tim;

namespace {
constexpr uint32_t kCr1Mask = 0x3FF;
constexpr uint32_t kDierMask = 0x5F5F;  // UIE, CCxIE, TIE, UDE, CCxDE, TDE
constexpr uint32_t kSrMask = 0x1E5F;    // UIF, CCxIF, TIF, CCxOF
constexpr uint32_t kIrqFlags = 0x5F;    // flags that raise the interrupt
constexpr uint32_t kCcerMask = 0xBBBB;  // CCxE, CCxP, CCxNP
constexpr uint32_t kPscMask = 0xFFFF;
}  // namespace

Timer::Timer(Clock& clock, Nvic& nvic, Rcc& rcc, int irq, bool wide_32bit, ClockGate gate)
    : clock_(clock),
      nvic_(nvic),
      rcc_(rcc),
      irq_(irq),
      max_(wide_32bit ? 0xFFFF'FFFFu : 0xFFFFu),
      gate_(gate),
      arr_(max_),
      arr_active_(max_),
      hz_(rcc.apb1_timer_hz()),
      update_(clock.events(), Event::member<&Timer::on_update>(this), Event::irq_bit(irq)),
      match_(clock.events(), Event::member<&Timer::on_match>(this), Event::irq_bit(irq)) {
  rcc.on_clock_change([this] { clock_changed(); });
}

// --- counter position ---

// Kernel cycles completed by now: the last cycle K with time_of(K) <= now.
uint64_t Timer::cycles_now() const {
  const Ns d = clock_.now() - base_ns_;
  return static_cast<uint64_t>((static_cast<unsigned __int128>(d + 1) * hz_ - 1) / kS);
}

Timer::Position Timer::position() const {
  if (!counting_) return {epoch_count_, phase_};
  const uint64_t spent = cycles_now() - epoch_cycle_ + phase_;
  const uint64_t per = cycles_per_count();
  return {epoch_count_ + spent / per, spent % per};
}

// Kernel cycle at which the counter steps to `count` (above the epoch's).
uint64_t Timer::cycle_of(uint64_t count) const {
  return epoch_cycle_ + (count - epoch_count_) * cycles_per_count() - phase_;
}

uint32_t Timer::counter() const {
  return static_cast<uint32_t>(position().count) & max_;
}

void Timer::refresh_counting() {
  // ARR = 0 blocks the counter; without its clock it stands still.
  const bool on = (cr1_ & cr1::CEN) && arr_active_ != 0 && gate_.open();
  if (on == counting_) return;
  if (on) {
    base_ns_ = clock_.now();
    epoch_cycle_ = 0;
  } else {
    const Position p = position();
    epoch_count_ = p.count;
    phase_ = p.phase;
  }
  counting_ = on;
}

namespace {
void schedule_at(Event& e, Ns at) {
  if (!e.pending() || e.when() != at) e.schedule(at);
}
}  // namespace

void Timer::schedule_events() {
  if (!counting_) {
    update_.cancel();
    match_.cancel();
    return;
  }
  const uint64_t now_count = position().count;
  const uint64_t top = top_above(now_count);
  update_count_ = top + 1;
  schedule_at(update_, time_of(cycle_of(update_count_)));
  uint64_t next = top + 1;
  for (int ch = 0; ch < kChannels; ++ch) {
    const uint64_t c = ccr_active_[ch];
    if (c > now_count && c < next) next = c;
  }
  if (next > top) {
    match_.cancel();  // none before the overflow (CCRx = 0 matches with it)
    return;
  }
  match_count_ = next;
  schedule_at(match_, time_of(cycle_of(next)));
}

void Timer::clock_changed() {
  const uint32_t hz = rcc_.apb1_timer_hz();
  if (counting_ != ((cr1_ & cr1::CEN) && arr_active_ != 0 && gate_.open())) {
    // The clock enable bit changed: the counter stops or goes on, at the old rate.
    refresh_counting();
    schedule_events();
  }
  if (hz == hz_) return;
  // Anything due at this very instant happens at the old rate first (a
  // match always comes before the overflow).
  for (;;) {
    if (match_.pending() && match_.when() <= clock_.now()) {
      match_.cancel();
      on_match();
    } else if (update_.pending() && update_.when() <= clock_.now()) {
      update_.cancel();
      on_update();
    } else {
      break;
    }
  }
  if (counting_) {
    const Position p = position();
    base_ns_ = clock_.now();
    epoch_cycle_ = 0;
    epoch_count_ = p.count;
    phase_ = p.phase;
  }
  hz_ = hz;
  schedule_events();
}

// --- events ---

void Timer::on_update() {
  epoch_cycle_ = cycle_of(update_count_);
  epoch_count_ = 0;
  phase_ = 0;
  overflow();
  schedule_events();
  update_irq_line();
}

void Timer::on_match() {
  for (int ch = 0; ch < kChannels; ++ch)
    if (ccr_active_[ch] == match_count_) compare_match(ch);
  schedule_events();
  update_irq_line();
}

void Timer::overflow() {
  const bool uev = !(cr1_ & cr1::UDIS);
  if (uev) {
    load_preloads();
    sr_ |= sr::UIF;  // an overflow sets UIF whatever URS says
    if (cr1_ & cr1::OPM) cr1_ &= ~cr1::CEN;
  }
  refresh_counting();
  counter_restarted(true);
}

void Timer::generate_update() {
  const bool uev = !(cr1_ & cr1::UDIS);
  if (uev) {
    load_preloads();
    if (!(cr1_ & cr1::URS)) sr_ |= sr::UIF;
  }
  // Counter and prescaler restart (also with UDIS).
  epoch_count_ = 0;
  phase_ = 0;
  if (counting_) {
    base_ns_ = clock_.now();
    epoch_cycle_ = 0;
  }
  refresh_counting();
  counter_restarted(false);
  schedule_events();
}

void Timer::load_preloads() {
  psc_active_ = psc_;
  arr_active_ = arr_;  // equal already unless ARPE
  ccr_active_ = ccr_;  // equal already for channels without OCxPE
}

// The counter is 0 again: CCRx = 0 matches on an overflow, PWM outputs take
// their level for the new period.
void Timer::counter_restarted(bool by_overflow) {
  for (int ch = 0; ch < kChannels; ++ch) {
    if (by_overflow && ccr_active_[ch] == 0) compare_match(ch);
    if (pwm(ch)) set_ref(ch, pwm_level(ch, 0));
  }
  if (!counting_) return;
  for (int ch = 0; ch < kChannels; ++ch) report_period(ch);
}

void Timer::compare_match(int ch) {
  sr_ |= sr::ccif(ch + 1);
  switch (mode(ch)) {
    case ccmr::kOcActiveOnMatch:
      set_ref(ch, true);
      break;
    case ccmr::kOcInactiveOnMatch:
      set_ref(ch, false);
      break;
    case ccmr::kOcToggle:
      set_ref(ch, !ref_[ch]);
      break;
    case ccmr::kOcPwm1:
    case ccmr::kOcPwm2:
      set_ref(ch, pwm_level(ch, ccr_active_[ch]));
      break;
    default:
      break;  // frozen and forced levels ignore the comparison
  }
}

// --- outputs ---

uint32_t Timer::mode(int ch) const {
  return (ccmr_[ch / 2] >> (ccmr::shift(ch + 1) + ccmr::OCM_SHIFT)) & 7u;
}

bool Timer::preloaded(int ch) const {
  return (ccmr_[ch / 2] >> ccmr::shift(ch + 1)) & ccmr::OCPE;
}

bool Timer::pwm_level(int ch, uint64_t count) const {
  const bool below = count < ccr_active_[ch];
  return mode(ch) == ccmr::kOcPwm1 ? below : !below;
}

void Timer::set_ref(int ch, bool level) {
  if (ref_[ch] == level) return;
  ref_[ch] = level;
  if (enabled(ch) && outputs_[ch]) outputs_[ch]->on_level(clock_.now(), level != inverted(ch));
}

// A PWM period starts now with the counter at 0.
void Timer::report_period(int ch) {
  if (!pwm(ch) || !enabled(ch) || !outputs_[ch]) return;
  const Ns start = clock_.now();
  const uint64_t top = arr_active_;
  const Ns period = time_of(cycle_of(top + 1)) - start;
  const uint64_t c = ccr_active_[ch];
  const Ns below = c == 0 ? 0 : c > top ? period : time_of(cycle_of(c)) - start;
  const Ns ref_high = mode(ch) == ccmr::kOcPwm1 ? below : period - below;
  outputs_[ch]->on_period(start, period, inverted(ch) ? period - ref_high : ref_high);
}

void Timer::attach_output(int channel, TimerOutput* output) {
  const int ch = channel - 1;
  outputs_[ch] = output;
  if (output && enabled(ch)) output->on_level(clock_.now(), output_high(channel));
}

bool Timer::output_enabled(int channel) const {
  return enabled(channel - 1);
}

bool Timer::output_high(int channel) const {
  return ref_[channel - 1] != inverted(channel - 1);
}

void Timer::update_irq_line() {
  const bool level = (sr_ & dier_ & kIrqFlags) != 0;
  if (level == irq_line_) return;
  irq_line_ = level;
  nvic_.set_line(irq_, level);
}

// --- registers ---

uint32_t Timer::read(uint32_t offset) {
  switch (offset) {
    case CR1:
      return cr1_;
    case CR2:
      return cr2_;
    case SMCR:
      return smcr_;
    case DIER:
      return dier_;
    case SR:
      return sr_;
    case CCMR1:
      return ccmr_[0];
    case CCMR2:
      return ccmr_[1];
    case CCER:
      return ccer_;
    case CNT:
      return counter();
    case PSC:
      return psc_;
    case ARR:
      return arr_;
    case CCR1:
    case CCR2:
    case CCR3:
    case CCR4:
      return ccr_[(offset - CCR1) / 4];
    default:
      return 0;  // EGR is write-only
  }
}

void Timer::write(uint32_t offset, uint32_t value) {
  switch (offset) {
    case CR1:
      write_cr1(value);
      break;
    case CR2:
      cr2_ = value & 0xF8u;
      break;
    case SMCR:
      smcr_ = value & 0xFFF7u;
      break;
    case DIER:
      dier_ = value & kDierMask;
      break;
    case SR:
      sr_ &= value | ~kSrMask;  // rc_w0: writing 1 leaves a flag alone
      break;
    case EGR:
      if (value & egr::UG) generate_update();
      for (int ch = 1; ch <= kChannels; ++ch)
        if (value & egr::ccg(ch)) sr_ |= sr::ccif(ch);
      if (value & egr::TG) sr_ |= sr::TIF;
      break;
    case CCMR1:
      write_ccmr(0, value);
      break;
    case CCMR2:
      write_ccmr(2, value);
      break;
    case CCER:
      write_ccer(value);
      break;
    case CNT:
      write_cnt(value);
      break;
    case PSC:
      psc_ = value & kPscMask;  // takes effect at the next update event
      break;
    case ARR:
      write_arr(value);
      break;
    case CCR1:
    case CCR2:
    case CCR3:
    case CCR4:
      write_ccr(static_cast<int>((offset - CCR1) / 4), value);
      break;
    default:
      break;
  }
  update_irq_line();
}

void Timer::write_cr1(uint32_t value) {
  const bool was_counting = counting_;
  cr1_ = value & kCr1Mask;
  refresh_counting();
  if (counting_ && !was_counting && epoch_count_ == 0 && phase_ == 0)
    for (int ch = 0; ch < kChannels; ++ch) report_period(ch);
  schedule_events();
}

void Timer::write_ccmr(int first_ch, uint32_t value) {
  const int reg = first_ch / 2;
  const uint32_t old = ccmr_[reg];
  ccmr_[reg] = value & 0xFFFFu;
  const uint64_t count = position().count;
  for (int ch = first_ch; ch < first_ch + 2; ++ch) {
    const unsigned shift = ccmr::shift(ch + 1);
    if (((old ^ ccmr_[reg]) >> shift) & ccmr::OCM) {
      const uint32_t m = mode(ch);
      if (m == ccmr::kOcForceInactive) set_ref(ch, false);
      if (m == ccmr::kOcForceActive) set_ref(ch, true);
      if (pwm(ch)) set_ref(ch, pwm_level(ch, count));
    }
  }
}

void Timer::write_ccer(uint32_t value) {
  const uint32_t old = ccer_;
  ccer_ = value & kCcerMask;
  for (int ch = 0; ch < kChannels; ++ch) {
    const uint32_t bits = 3u << (4 * ch);  // CCxE, CCxP
    if (enabled(ch) && ((old ^ ccer_) & bits) && outputs_[ch])
      outputs_[ch]->on_level(clock_.now(), output_high(ch + 1));
  }
}

void Timer::write_cnt(uint32_t value) {
  const Position p = position();
  if (counting_) epoch_cycle_ = cycles_now();
  epoch_count_ = value & max_;
  phase_ = p.phase;
  for (int ch = 0; ch < kChannels; ++ch)
    if (pwm(ch)) set_ref(ch, pwm_level(ch, epoch_count_));
  schedule_events();
}

void Timer::write_arr(uint32_t value) {
  arr_ = value & max_;
  if (cr1_ & cr1::ARPE) return;  // shadowed until the next update event
  arr_active_ = arr_;
  refresh_counting();
  schedule_events();
}

void Timer::write_ccr(int ch, uint32_t value) {
  ccr_[ch] = value & max_;
  if (preloaded(ch)) return;  // shadowed until the next update event
  ccr_active_[ch] = ccr_[ch];
  if (pwm(ch)) set_ref(ch, pwm_level(ch, position().count));
  schedule_events();
}

}  // namespace vsoc
