// General-purpose timer of the STM32L152RE (TIM3: 16-bit, TIM5: 32-bit),
// counting up: prescaler, auto-reload, four output-compare channels, update
// and compare flags and the interrupt line.
//
// The counter is not stepped: CNT is worked out from the time on every read.
// Events are scheduled only for the next update (overflow) and the next
// compare match. Times are kept in whole cycles of the timer's kernel clock
// from an epoch, converted to ns on the way out, so there is no rounding
// drift however long the timer runs.
//
// Modelled: CR1 CEN, UDIS, URS, OPM, ARPE; DIER UIE, CCxIE; SR UIF, CCxIF
// (rc_w0); EGR UG, CCxG, TG; CCMR output compare modes 0..7 with OCxPE;
// CCER CCxE, CCxP; CNT, PSC (preloaded), ARR (preloaded with ARPE), CCR1..4.
// Not modelled: down and centre-aligned counting (DIR, CMS are stored but
// the counter always counts up), input capture (CCxS), slave mode and
// triggers (SMCR, CR2 stored only), DMA requests, clock division (CKD).
// The counter stops while the timer's RCC clock enable bit is clear, and
// goes on from where it stood when it is set again.
#pragma once

#include <array>
#include <cstdint>

#include "vsoc/bus.h"
#include "vsoc/clock.h"
#include "vsoc/event_queue.h"
#include "vsoc/nvic.h"
#include "vsoc/peripheral.h"
#include "vsoc/time.h"

namespace vsoc {

class Rcc;

// A channel's output waveform as it happens. The timer reports only while
// the channel's output is enabled (CCxE); levels are the pin's, after CCxP.
class TimerOutput {
 public:
  virtual ~TimerOutput() = default;
  // The output changes level (also reported when the output is enabled).
  virtual void on_level(Ns t, bool high) = 0;
  // PWM modes: a period starts at `start`, lasting `period_ns`, during which
  // the output is high for `high_ns` (0: stays low). Announced from the
  // registers as they are when it starts.
  virtual void on_period(Ns start, Ns period_ns, Ns high_ns) = 0;
};

class Timer : public Peripheral {
 public:
  static constexpr int kChannels = 4;

  // `irq`: the NVIC line the flags drive. `wide_32bit`: CNT, ARR and CCRx are
  // 32 bits (TIM5), otherwise 16. `gate`: its clock enable bit in the RCC
  // (none: always clocked).
  Timer(Clock& clock, Nvic& nvic, Rcc& rcc, int irq, bool wide_32bit, ClockGate gate = {});
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // Receives channel `channel`'s (1..4) waveform; nullptr detaches.
  void attach_output(int channel, TimerOutput* output);

  uint32_t counter() const;
  bool counting() const { return counting_; }
  bool output_enabled(int channel) const;
  bool output_high(int channel) const;  // OCx: OCxREF after CCxP

 private:
  struct Position {
    uint64_t count;
    uint64_t phase;  // kernel cycles already spent towards the next count
  };

  uint64_t cycles_per_count() const { return uint64_t{psc_active_} + 1; }
  Ns time_of(uint64_t cycle) const { return base_ns_ + cycles_to_ns(cycle, hz_); }
  uint64_t cycles_now() const;
  Position position() const;
  uint64_t cycle_of(uint64_t count) const;
  uint64_t top_above(uint64_t count) const { return count > arr_active_ ? max_ : arr_active_; }

  uint32_t mode(int ch) const;
  bool preloaded(int ch) const;
  bool enabled(int ch) const { return ccer_ & (1u << (4 * ch)); }
  bool inverted(int ch) const { return ccer_ & (2u << (4 * ch)); }
  bool pwm(int ch) const { return mode(ch) >= 6; }
  bool pwm_level(int ch, uint64_t count) const;

  void write_cr1(uint32_t value);
  void write_ccmr(int first_ch, uint32_t value);
  void write_ccer(uint32_t value);
  void write_cnt(uint32_t value);
  void write_arr(uint32_t value);
  void write_ccr(int ch, uint32_t value);
  void generate_update();

  void on_update();
  void on_match();
  void overflow();
  void counter_restarted(bool by_overflow);
  void compare_match(int ch);
  void set_ref(int ch, bool level);
  void report_period(int ch);
  void load_preloads();
  void refresh_counting();
  void schedule_events();
  void clock_changed();
  void update_irq_line();

  Clock& clock_;
  Nvic& nvic_;
  Rcc& rcc_;
  const int irq_;
  const uint32_t max_;  // counter width
  const ClockGate gate_;

  uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, ccer_ = 0;
  std::array<uint32_t, 2> ccmr_{};
  uint32_t psc_ = 0, psc_active_ = 0;
  uint32_t arr_, arr_active_;
  std::array<uint32_t, kChannels> ccr_{}, ccr_active_{};
  std::array<bool, kChannels> ref_{};  // OCxREF
  std::array<TimerOutput*, kChannels> outputs_{};

  // Counter position: at kernel cycle `epoch_cycle_` (counted at `hz_` from
  // `base_ns_`) the counter held `epoch_count_` with `phase_` cycles of the
  // prescaler already spent. While not counting, the frozen position.
  uint32_t hz_;
  Ns base_ns_ = 0;
  uint64_t epoch_cycle_ = 0;
  uint64_t epoch_count_ = 0;
  uint64_t phase_ = 0;
  bool counting_ = false;  // CEN set and ARR not 0

  // The next overflow and the next compare match before it, each with the
  // count it happens at. Two events so that moving a compare (ticker re-arms)
  // leaves the far-off overflow alone.
  Event update_, match_;
  uint64_t update_count_ = 0, match_count_ = 0;

  bool irq_line_ = false;
};

}  // namespace vsoc
