// --exact: the polls of a loop made by the core itself, without a round trip
// through Unicorn, each read still made at its own cycle.
//
// Once an iteration of a poll loop has run clean (one read, no write, no
// event fired: the fast-forward's test that the next one would do the
// same), the next ones do the same as long as their read gives the same
// word. Each is then made here: its cycles spent, the events due firing on
// the way as in Unicorn's run (only where nothing fires does one spend cover
// what Unicorn's run spends in several), its read made through the port at
// its cycle, its blocks counted, the counter stepped as the fast-forward
// steps it. The first whose read differs, or after whose read an interrupt
// is due or an event would fire before its end, is run by Unicorn from the
// head, its load given the word already read (a read is never made twice:
// it may have side effects). One that an event raising an enabled interrupt
// may fall in, or the last the counter allows, is left to Unicorn whole.
#include <unicorn/unicorn.h>

#include "bus_access.h"
#include "core_registers.h"
#include "loop_iteration.h"
#include "vsoc/cpu/cortex_m3.h"
#include "vsoc/hex.h"

namespace vsoc::cpu {

// At the head of a loop in --exact (`fast`: from the block hook's short
// path): the polls made here, then the next iteration's start. True when
// some were made (the interrupts are looked at again) or the next one's read
// was made (the head runs on from its load).
bool CortexM3::poll_exactly(const ThumbBlock& b, bool fast) {
  const PollLoop& l = *b.loop;
  uint64_t made = 0;
  if (fast && loop_.head == l.head && loop_.clean && loop_.read &&
      loop_.events_seen == port_.events().fired() && watchpoints_.empty() && breakpoints_.empty())
    made = make_polls(b);
  if (read_handed_) return true;  // the iteration has started
  start_iteration(l);
  return made > 0;
}

// The polls after the clean iteration just run, from its head `b`: how many.
uint64_t CortexM3::make_polls(const ThumbBlock& b) {
  const PollLoop& l = *b.loop;
  const ThumbBlock* last = last_block_;  // the iteration's last block
  const uint64_t per = cycles_ - loop_.start_cycles;
  const uint64_t to_read = loop_.read_cycles - loop_.start_cycles;
  const uint64_t blocks = stats_.blocks - loop_.blocks_seen;
  // In flash (code in SRAM is decoded anew each time it runs: Unicorn runs
  // its polls), with nothing the block's end must take note of.
  auto plain = [](const ThumbBlock* k) {
    return k != nullptr && k->in_flash && k->word_accesses.empty() && !k->moves_sp &&
           !k->writes_mask && !k->sends_event;
  };
  // The read made by the head (before the last block starts), run whole.
  const bool read_in_head = blocks == 1 || loop_.read_cycles < loop_.block_cycles;
  if ((blocks != 1 && blocks != 2) || !read_in_head || per >= (uint64_t{1} << 31) || !plain(&b) ||
      !plain(last))
    return 0;
  uint64_t most = UINT64_MAX;
  uint32_t counter = 0;
  if (l.counter >= 0) {
    counter = reg(kCoreRegs[l.counter]);
    most = counter == 0 ? 0 : counter - 1;
  }
  // No event fires before cycles_ passes quiet_until, while the queue is as
  // it was then (the cycle length changes only with an event or a write).
  Ns next = port_.events().next_time();
  uint64_t fired = port_.events().fired();
  uint64_t quiet_until = 0;
  auto quiet = [&] {
    const uint64_t room = port_.cycles_before(next);
    quiet_until = room > UINT64_MAX - cycles_ ? UINT64_MAX : cycles_ + room;
  };
  quiet();
  // An event that may raise an enabled interrupt within `cycles` from now
  // may cut a block there: such an iteration is Unicorn's.
  auto may_interrupt = [&](uint64_t cycles) {
    if (cycles_ + cycles <= quiet_until || port_.primask() || port_.interrupts_held()) return false;
    return (port_.events().irqs_due_by(port_.time_after(static_cast<uint32_t>(cycles))) &
            port_.nvic().enabled_irqs()) != 0;
  };
  if (most == 0 || may_interrupt(per)) return 0;
  const uint64_t after_read = per - to_read;  // to the next head
  const uint32_t word_address = loop_.read_address & ~3u;
  uint64_t head_cycles = cycles_, head_fired = fired;
  uint64_t n = 0;
  try {
    spend(to_read);
    for (;;) {
      const uint32_t word = port_.read(word_address);
      if (port_.events().next_time() != next || port_.events().fired() != fired) {
        next = port_.events().next_time();
        fired = port_.events().fired();
        quiet();
      }
      if (word != loop_.read_word || cycles_ + after_read > quiet_until ||
          (port_.interrupt_ready() && port_.interrupt_due(running_priority()))) {
        hand_over_read(b, head_cycles, head_fired, word);
        break;
      }
      // The iteration is made: nothing fires in its rest, so its spends
      // (to its last block, to the head) and the next one's up to its read
      // are one.
      ++n;
      stats_.blocks += blocks;  // its last block and the next head
      if (n == most || may_interrupt(after_read + per)) {
        spend(after_read);
        break;
      }
      head_cycles = cycles_ + after_read;
      head_fired = fired;
      spend(after_read + to_read);
    }
  } catch (...) {
    if (l.counter >= 0) count_down(l, counter, n);  // the run ends in an iteration
    throw;
  }
  if (n > 0 && l.counter >= 0) count_down(l, counter, n);
  stats_.polls_made += n;
  return n;
}

// The iteration from the head `b` (started at `head_cycles`) runs on
// Unicorn, its read made: the head block as after its load's bus access.
void CortexM3::hand_over_read(const ThumbBlock& b, uint64_t head_cycles, uint64_t head_fired,
                              uint32_t word) {
  read_handed_ = true;
  handed_word_ = word;
  current_ = &b;
  current_first_ = 0;
  current_event_stop_ = SIZE_MAX;
  charged_ = loop_.read_cycles - loop_.start_cycles;
  bus_waits_ = kBusWaitCycles;
  loop_.start_cycles = head_cycles;
  loop_.events_seen = head_fired;
  loop_.blocks_seen = stats_.blocks;
  loop_.block_cycles = head_cycles;
  loop_.read_cycles = cycles_;
  loop_.read_word = word;
  loop_.clean = true;
  loop_.read = true;
}

// The head's load: the word read for it already.
uint32_t CortexM3::handed_read(uint32_t address, unsigned size) {
  read_handed_ = false;
  if (address != loop_.read_address)
    throw Fault("the poll's load reads " + hex(address) + ", its read was made at " +
                hex(loop_.read_address));
  const uint32_t word = handed_word_;
  if (size == 4) return word;
  return (word >> (8 * (address & 3))) & ((1u << (8 * size)) - 1);
}

}  // namespace vsoc::cpu
