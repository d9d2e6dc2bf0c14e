// The emulated core's time: each translated block's cycles, spent when it
// has run, and the block hook that decides where a block stops early.
//
// A block costs the same however it is cut: its instructions' cycles, the
// flash wait state of each PC-relative load and, without prefetch, of each
// 64-bit line of code belong to the instructions that incur them, and the
// branch's refill to the last one. The rest of a cut block is charged as
// the rest of that block (a load after a load still pipelines with it).
#include <unicorn/unicorn.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "address_map.h"
#include "bus_access.h"
#include "core_registers.h"
#include "loop_iteration.h"
#include "vsoc/cpu/cortex_m3.h"
#include "vsoc/hex.h"

namespace vsoc::cpu {

using namespace address_map;

[[gnu::always_inline]] inline const ThumbBlock& CortexM3::block(uint32_t address, uint32_t size) {
  if (in_flash(address)) {
    const ThumbBlock* b = flash_blocks_[flash_offset(address) / 2];
    if (b && b->start == address && b->size == size) return *b;
  }
  return decode_block(address, size);
}

[[gnu::noinline]] const ThumbBlock& CortexM3::decode_block(uint32_t address, uint32_t size) {
  uint8_t* code = nullptr;
  if (!memory_at(address, size, &code)) throw Fault("instruction fetch from " + hex(address));
  // Flash does not change under the CPU: its blocks are decoded once. Code
  // in SRAM may change, so it is decoded anew each time.
  std::unique_ptr<ThumbBlock>* other = nullptr;
  const size_t slot = flash_offset(address) / 2;
  const bool in_table = in_flash(address) && flash_blocks_[slot] == nullptr;
  if (in_flash(address) && !in_table) {
    other = &other_blocks_[(uint64_t{address} << 32) | size];
    if (*other && (*other)->start == address && (*other)->size == size) return **other;
  } else if (!in_flash(address)) {
    sram_block_ = (sram_block_ + 1) % sram_blocks_.size();
    other = &sram_blocks_[sram_block_];
  }
  // The loop analysis may look past the block's end, within the same memory.
  uint32_t more = 0;
  uint8_t* unused;
  while (more < 64 && memory_at(address + size, more + 2, &unused)) more += 2;
  auto made = std::make_unique<ThumbBlock>(decoder_.decode(address, code, size, more));
  ThumbBlock& b = in_table ? flash_blocks_.set(slot, std::move(made)) : *(*other = std::move(made));
  b.in_flash = in_flash(address);
  constexpr uint8_t kSetUps[] = {0, kFlashWait, kFlashWait | kFlashLineWaits};
  for (int k = 0; k < 3; ++k)
    for (const bool branched : {false, true})
      b.whole[k][branched] = static_cast<uint32_t>(whole_cost(b, kSetUps[k], branched));
  b.bound = b.cycles + b.literal_loads + (b.size + 7) / 8;
  return b;
}

// The block Unicorn starts at `address`: the rest of the block cut there,
// or a block of its own; with where the run would stop in it for an event.
[[gnu::always_inline]] inline CortexM3::Part CortexM3::part_at(uint32_t address, uint32_t size) {
  const size_t depth = active_.size();
  if (cut_depths_ != 0 && depth < kMaxDepth) {
    const Cut& c = cuts_[depth];
    if (c.valid && c.pc == address && c.block.start + c.block.size == address + size) {
      const int first = c.block.index_of(address);
      if (first > 0) {
        Part p{&c.block, static_cast<size_t>(first), c.charged, c.bus_waits, c.event_stop};
        // Cut where the run stops anyway, the rest is a part of its own;
        // cut by a debugger, it goes on to where the run would stop.
        p.plan_event_stop = c.planned || p.first == c.event_stop;
        return p;
      }
    }
  }
  return {&block(address, size), 0, 0, 0, SIZE_MAX, true};
}

// Where the part stops for an event, once its start's time is known.
[[gnu::always_inline]] inline void CortexM3::plan(Part& p) const {
  if (p.plan_event_stop) p.event_stop = event_split(p, SIZE_MAX);
  p.plan_event_stop = false;
}

[[gnu::always_inline]] inline void CortexM3::begin(const Part& p) {
  // Whatever starts at this depth, the cut block's rest or other code, the cut is over.
  if (cut_depths_ != 0 && active_.size() < kMaxDepth) {
    cuts_[active_.size()].valid = false;
    cut_depths_ &= ~(1u << active_.size());
  }
  interrupts_deferred_ = false;
  current_ = p.block;
  current_first_ = p.first;
  current_event_stop_ = p.event_stop;
  charged_ = p.charged;
  bus_waits_ = p.bus_waits;
}

// FLASH_ACR as the costs read it, taken again whenever it is written.
void CortexM3::flash_config_changed() {
  flash_waits_ = 0;
  if (chip_.flash.one_wait_state())
    flash_waits_ = kFlashWait | (chip_.flash.prefetch() ? 0 : kFlashLineWaits);
  flash_set_up_ = flash_waits_ == 0 ? 0 : (flash_waits_ & kFlashLineWaits) ? 2 : 1;
}

// The whole block's cycles under `flash_waits`, its last instruction
// branching away or not (the next block is not the one after it).
uint64_t CortexM3::whole_cost(const ThumbBlock& b, uint8_t flash_waits, bool branched) {
  uint64_t c = b.cycles;  // cost_before(b, end), from the block's own totals
  const bool waits = flash_waits != 0 && b.in_flash;
  if (waits) {
    c += b.literal_loads;
    if (flash_waits & kFlashLineWaits) c += (b.size + 7) / 8;
  }
  if (b.branch_refill != 0 && (b.always_branches || branched))
    c += b.branch_refill + (waits ? 1 : 0);
  return c;
}

// The block ran to its end.
void CortexM3::finish_block(uint32_t successor) {
  end_block(successor);
}

[[gnu::always_inline]] inline void CortexM3::end_block(uint32_t successor) {
  if (current_ == nullptr) return;
  const ThumbBlock& b = *current_;
  current_ = nullptr;
  last_block_ = &b;
  const uint64_t total = b.whole[flash_set_up_][successor != b.start + b.size] + bus_waits_;
  interrupts_deferred_ = false;
  if (b.sends_event) event_register_ = true;
  if (b.moves_sp) sp_check_due_ = true;
  if (total > charged_) spend(total - charged_);
  if (b.writes_mask) mask_written(b, true);
}

// The block stopped before its instruction at `pc`: the instructions before
// it are charged, and the rest is charged as the rest of this block.
// `planned`: where the run stops for an event anyway (else a debugger's cut).
void CortexM3::finish_part(uint32_t pc, bool planned) {
  if (current_ == nullptr) return;
  const ThumbBlock& b = *current_;
  current_ = nullptr;
  last_block_ = nullptr;
  const uint64_t total = cost_before(b, pc) + bus_waits_;
  const size_t depth = active_.size();
  if (depth < kMaxDepth) {
    Cut& c = cuts_[depth];
    if (&c.block != &b) c.block = b;
    c.pc = pc;
    c.charged = std::max(total, charged_);
    c.bus_waits = bus_waits_;
    c.event_stop = current_event_stop_;
    c.planned = planned || b.index_of(pc) == static_cast<int>(current_event_stop_);
    c.valid = true;
    cut_depths_ |= 1u << depth;
    interrupts_deferred_ = !c.planned;
  }
  if (b.sends_event) event_register_ = true;
  if (b.moves_sp) sp_check_due_ = true;
  if (total > charged_) spend(total - charged_);
  if (b.writes_mask) mask_written(b, false);
}

// After a run limited to a count of instructions: whether it stopped inside
// the block it started (at an instruction after the first it ran), not
// after running the block's last one.
bool CortexM3::stopped_inside(uint32_t pc) const {
  if (current_ == nullptr) return false;
  const int k = current_->index_of(pc);
  return k > static_cast<int>(current_first_);
}

// --- the block hook ---

void CortexM3::stop(Stop why) {
  stop_ = why;
  uc_emu_stop(uc_);
}

void CortexM3::stop_before(uint32_t block, Stop why) {
  // Unicorn stops before the block runs, but its PC may still be that of
  // the branch into it.
  stopped_before_ = block;
  stop(why);
}

// It must not let an exception through QEMU's frames: anything thrown is
// kept and the run stopped.
void CortexM3::block_hook(uc_struct*, uint64_t address, uint32_t size, void* self) {
  auto& cpu = *static_cast<CortexM3*>(self);
  if (cpu.stop_ != Stop::kNone) return;
  try {
    cpu.block_starts(static_cast<uint32_t>(address), size);
  } catch (...) {
    cpu.error_ = std::current_exception();
    cpu.error_pc_ = static_cast<uint32_t>(address);
    cpu.stop(Stop::kThrown);
  }
}

// Most blocks start with no split, cut or debugger about, and end before
// the next event: their work is the previous block's charge, a look at the
// interrupts and the loop, and one comparison with the next event's time.
[[gnu::always_inline]] inline void CortexM3::block_starts(uint32_t address, uint32_t size) {
  if (split_pending_ || cut_depths_ != 0 || interrupts_deferred_ || agent_ != nullptr ||
      (sram_store_hook_ != 0 && in_sram(address)))
    return block_starts_carefully(address, size);
  const ThumbBlock& b = block(address, size);
  ++stats_.blocks;
  end_block(address);  // (due, after a block that moves SP)
  if (sp_check_due_) check_sp();
  if (mask_may_change_) take_mask();
  if (port_.interrupt_ready() && port_.interrupt_due(running_priority()))
    return stop_before(address, Stop::kInterrupt);
  if (loop_.head != 0 && (address < loop_.head || address >= loop_.end)) loop_.head = 0;
  // A fast-forward across an event: what it raised is taken here, as after
  // the loop's last block.
  if (b.loop && at_loop(b, true)) {
    if (read_handed_) return;  // the head runs on from its load, its read made
    if (port_.interrupt_ready() && port_.interrupt_due(running_priority()))
      return stop_before(address, Stop::kInterrupt);
  }
  loop_.block_cycles = cycles_;
  Ns next;  // (the part is built only where an event is near)
  const size_t event_stop =
      event_near(b, 0, &next) ? event_split_near(Part{&b, 0, 0, 0, SIZE_MAX, false}, SIZE_MAX, next)
                              : SIZE_MAX;
  size_t split_at = b.word_accesses.empty() ? SIZE_MAX : check_word_accesses(b, 0);
  if (event_stop < split_at) split_at = event_stop;
  if (split_at != SIZE_MAX && b.counted[split_at] > b.counted[0])
    return split_before(address, Part{&b, 0, 0, 0, event_stop, false}, split_at);
  current_ = &b;
  current_first_ = 0;
  current_event_stop_ = event_stop;
  charged_ = 0;
  bus_waits_ = 0;
}

// The same with everything that may be about: a block split for an event or
// a breakpoint, the rest of a cut block, a debugger's stops, code in SRAM.
void CortexM3::block_starts_carefully(uint32_t address, uint32_t size) {
  if (sram_store_hook_ != 0 && in_sram(address)) return stop_before(address, Stop::kCodeInSram);
  if (sp_check_due_ || (current_ != nullptr && current_->moves_sp)) check_sp();
  ++stats_.blocks;
  if (!std::exchange(watch_pass_first_, false)) watch_passed_at_ = 0;
  if (split_pending_) {
    if (!split_begun_ && address == split_start_) {
      // The first part of a block split around an event or a breakpoint
      // (already decided), or a step's instruction.
      split_begun_ = true;
      Part p = split_part_.block != nullptr ? split_part_ : part_at(address, size);
      plan(p);
      if (!p.block->word_accesses.empty()) check_word_accesses(*p.block, p.first);
      begin(p);
      return;
    }
    // The counted instructions ran to their block's end: Unicorn would stop
    // at this block's first instruction, which must not be charged.
    finish_block(address);
    return stop_before(address, Stop::kPartDone);
  }
  finish_block(address);
  if (mask_may_change_) take_mask();
  // Where a debugger cut the block, an interrupt that became pending inside
  // it waits for where the run would take it: the block's end or an event.
  const bool deferred =
      interrupts_deferred_ && active_.size() < kMaxDepth && address == cuts_[active_.size()].pc;
  if (!deferred && port_.interrupt_ready() && port_.interrupt_due(running_priority()))
    return stop_before(address, Stop::kInterrupt);
  Part p = part_at(address, size);
  size_t split_at = SIZE_MAX;  // an instruction to run the block up to
  if (agent_ != nullptr && debug_stop(p, &split_at)) return;

  const ThumbBlock& b = *p.block;
  if (loop_.head != 0 && (address < loop_.head || address >= loop_.end)) loop_.head = 0;
  if (p.first == 0 && b.loop) at_loop(b, false);
  loop_.block_cycles = cycles_;
  plan(p);

  // LDRD, STRD, LDM, STM: each is checked with its registers, the part
  // stopping before it.
  if (!b.word_accesses.empty()) split_at = std::min(split_at, check_word_accesses(b, p.first));
  if (p.event_stop < split_at) split_at = p.event_stop;
  if (split_at != SIZE_MAX && b.counted[split_at] > b.counted[p.first])
    return split_before(address, p, split_at);
  begin(p);
}

// The part `p` is to run up to its instruction `split_at` only: Unicorn
// stops before it and runs that many instructions next.
void CortexM3::split_before(uint32_t address, const Part& p, size_t split_at) {
  const ThumbBlock& b = *p.block;
  split_start_ = address;
  split_count_ = b.counted[split_at] - b.counted[p.first];
  split_part_ = p;
  split_for_event_ = split_at == p.event_stop;
  ++stats_.splits;
  stop_before(address, Stop::kSplit);
}

// A loop's head starts: in --exact, the polls the core may make itself
// (cortex_m3_polls.cpp); else what may be skipped. True when fast-forwarded
// across an event, past polls made, or with a poll's read made for the head.
[[gnu::always_inline]] inline bool CortexM3::at_loop(const ThumbBlock& b, bool fast) {
  if (!options_.exact) return at_loop_head(b, fast);
  if (b.loop->self_loop && !active_.empty())
    fault("endless loop in an exception handler (an unhandled exception?)", b.start);
  return poll_exactly(b, fast);
}

// An event due inside the part that may raise an enabled interrupt (one the
// block's own stores may enable too): the first instruction boundary at or
// after it (before `split_at`), where the part is to stop so that the
// interrupt is taken there. Other events fire on the way.
[[gnu::always_inline]] inline size_t CortexM3::event_split(const Part& p, size_t split_at) const {
  Ns next;
  return event_near(*p.block, p.first, &next) ? event_split_near(p, split_at, next) : split_at;
}

// Whether an event may fall inside `b` run from its instruction `first` on
// (then `next` is its time), which may stop it.
[[gnu::always_inline]] inline bool CortexM3::event_near(const ThumbBlock& b, size_t first,
                                                        Ns* next) const {
  if (b.starts.size() - first <= 1 || port_.primask() || port_.interrupts_held()) return false;
  // Most blocks end long before the next event: a bound on their cost tells.
  *next = port_.events().next_time();
  return *next <= port_.time_after(b.bound);
}

size_t CortexM3::event_split_near(const Part& p, size_t split_at, Ns next) const {
  const ThumbBlock& b = *p.block;
  const size_t n = b.starts.size();
  // Cycles from now to the boundary before instruction k; what the block
  // has spent already (its bus waits too) is behind.
  const uint64_t spent = p.charged - p.bus_waits;
  auto ahead = [&](size_t k) {
    return std::max(cost_before(b, b.start + b.starts[k]), spent) - spent;
  };
  const Ns last = port_.time_after(static_cast<uint32_t>(ahead(n - 1)));
  const uint64_t enabled = b.stores ? Event::kAnyIrq : port_.nvic().enabled_irqs();
  if (next > last || (port_.events().irqs_due_by(last) & enabled) == 0) return split_at;
  const uint64_t room = port_.cycles_before(next);
  for (size_t k = p.first + 1; k < std::min(n, split_at); ++k)
    if (ahead(k) > room) return k;
  return split_at;
}

// Whether the iteration after `skipped` ones (each `per` cycles, its last
// block `tail` of them, its read `read` cycles in) may be fast-forwarded
// too though the next event falls in it: only where running it would read
// before the event, fire the event during its last block (interrupts are
// looked at when that ends: at the head) and split no block for it, nor for
// any other event due by its end. `room`: the whole cycles from now that
// end before the next event.
bool CortexM3::may_cross(uint64_t room, uint64_t per, uint64_t skipped, uint64_t tail,
                         uint64_t read) const {
  if (room == UINT64_MAX || (skipped + 1) * per >= (uint64_t{1} << 32)) return false;
  const uint64_t left = room - skipped * per;  // whole cycles of it before the event
  if (left < read || left < per - tail) return false;
  if (port_.primask() || port_.interrupts_held()) return true;
  const Ns end = port_.time_after(static_cast<uint32_t>((skipped + 1) * per));
  return (port_.events().irqs_due_by(end) & port_.nvic().enabled_irqs()) == 0;
}

// At the loop's head `b`, first reached: whether the loop was entered at its
// load, the blocks since being the one that made the read (ending where `b`
// ends) and the loop's last block, with nothing between: they ran the
// iteration from the load on, whose cycles from the head are then those of
// `b` (run through) and of that last block (branching back). Two-block
// loops in flash, one bus access in the first, none in the last.
bool CortexM3::entered_at_read(const ThumbBlock& b, uint64_t* per, uint64_t* read) const {
  const LastRead& r = last_read_;
  const ThumbBlock* last = last_block_;
  const uint32_t end = b.start + b.size;
  if (!r.valid || last == nullptr || stats_.blocks != r.blocks + 2 ||
      r.events_seen != port_.events().fired() || r.block_end != end || last->start != end ||
      last->start + last->size != b.loop->end || !b.in_flash || !last->in_flash ||
      b.bus_access_any < 0 || last->bus_access_any != ThumbBlock::kNoBusAccess ||
      r.pc != b.start + b.starts[static_cast<size_t>(b.bus_access_any)])
    return false;
  *per = b.whole[flash_set_up_][0] + kBusWaitCycles + last->whole[flash_set_up_][1];
  *read = cost_before(b, r.pc) + kBusWaitCycles;
  return true;
}

// At the head of a loop: fast-forwards the iterations that would read and
// do the same as the one just run (or, `fast`, as the one entered at its
// load); with `fast`, across the next event where that is exact (see
// may_cross). True when it crossed one.
bool CortexM3::at_loop_head(const ThumbBlock& b, bool fast) {
  const PollLoop& l = *b.loop;
  if (l.self_loop && !active_.empty())
    fault("endless loop in an exception handler (an unhandled exception?)", b.start);
  const bool same_loop = loop_.head == l.head;
  // A breakpoint or watchpoint in the loop is hit in every iteration.
  const bool watched =
      !watchpoints_.empty() || (!breakpoints_.empty() && breakpoint_in(l.head, l.end));
  bool crossed = false;
  uint64_t per = 0, read_at = 0;  // one iteration's cycles, and its read's from its start
  bool read = false;
  bool iteration = false;  // one has run
  if (!watched && same_loop && loop_.clean && port_.events().fired() == loop_.events_seen) {
    per = cycles_ - loop_.start_cycles;
    read = loop_.read;
    read_at = loop_.read_cycles - loop_.start_cycles;
    iteration = true;
  } else if (!watched && !same_loop && fast && entered_at_read(b, &per, &read_at)) {
    read = iteration = true;
    ++stats_.entered_at_read;
  }
  if (iteration) {
    const Ns next = port_.events().next_time();
    const uint64_t room = port_.cycles_before(next);  // whole cycles from now
    uint64_t n = per == 0 ? 0 : room / per;
    uint32_t counter = 0;
    uint64_t most = UINT64_MAX;  // the counter's bound
    if (l.counter >= 0) {
      counter = reg(kCoreRegs[l.counter]);
      most = counter == 0 ? 0 : counter - 1;
      n = std::min<uint64_t>(n, most);
    }
    if (fast && read && per != 0 && n < most && next != kNever &&
        may_cross(room, per, n, cycles_ - loop_.block_cycles, read_at)) {
      ++n;
      crossed = true;
      ++stats_.crossings;
    }
    if (n > 0) {
      if (l.counter >= 0) count_down(l, counter, n);
      spend(n * per);
      stats_.skipped_iterations += n;
    }
  }
  start_iteration(l);
  return crossed;
}

}  // namespace vsoc::cpu
