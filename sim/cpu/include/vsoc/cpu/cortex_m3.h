// The image's CPU: a Cortex-M3 emulated by Unicorn (QEMU's translator as a
// library), on the same chip and peripheral models as the host build.
// Unicorn runs the instructions; this class adds what it lacks for an
// M-profile core: the memory map (flash, its alias at 0, SRAM, the
// peripherals and the System Control Space on the chip's bus), exception
// entry and return, and time, in cycles from the instructions run.
//
// Time: each translated block's cycles come from its instructions (see
// ThumbBlock) and are spent when the block has run; a peripheral access
// happens at its instruction's place in the block and costs the bus's wait
// states on top. When an event falls inside a block, the block is run up to
// the first instruction boundary at or after it, so an interrupt it raises
// is taken there. A block costs the same however it is cut (an event, a
// breakpoint, a step, a watchpoint): its rest is charged as its rest. Loops that would only poll
// the same register until the next event are fast-forwarded (unless `exact`), with the same
// registers, time and events as running them; with `exact`, a poll that repeats the one before
// is made without Unicorn, its read at its own cycle.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vsoc/cpu/debug_agent.h"
#include "vsoc/cpu/flash_block_table.h"
#include "vsoc/cpu/thumb_block.h"
#include "vsoc/emulated_cpu_port.h"
#include "vsoc/fault.h"
#include "vsoc/stm32l152re.h"

struct uc_struct;

namespace vsoc::cpu {

// A fault of the emulated CPU, its message naming PC and LR.
class CpuFault : public Fault {
 public:
  using Fault::Fault;
};

class CortexM3 {
 public:
  // Exception entry and return as the Cortex-M3 takes them; tail-chaining
  // from one handler into the next skips the unstacking and stacking.
  static constexpr uint32_t kEntryCycles = InterruptEntry::kEntryCycles;
  static constexpr uint32_t kReturnCycles = InterruptEntry::kReturnCycles;
  static constexpr uint32_t kTailChainCycles = 6;
  // A peripheral register access costs the load or store's own cycles plus
  // the wait states of the bus.
  static constexpr uint32_t kBusWaitCycles = Bus::kWaitCycles;

  struct Options {
    bool exact = false;  // run every iteration of every loop
    // Names an address for fault reports ("main+0x12"), or "".
    std::function<std::string(uint32_t)> symbolize;
  };

  struct Stats {
    uint64_t blocks = 0;              // translated blocks run
    uint64_t skipped_iterations = 0;  // loop iterations fast-forwarded
    uint64_t crossings = 0;           // fast-forwards across an event
    uint64_t entered_at_read = 0;     // fast-forwards from a loop's first head
    uint64_t splits = 0;              // blocks run in two parts around an event
    uint64_t polls_made = 0;          // --exact: poll iterations made by the core itself
  };

  CortexM3(Stm32l152re& chip, Options options);
  ~CortexM3();
  CortexM3(const CortexM3&) = delete;
  CortexM3& operator=(const CortexM3&) = delete;

  // Puts bytes into flash before the run (what a programmer does).
  void program_flash(uint32_t address, const uint8_t* data, size_t size);
  // Resets the core and runs it until the SoC stops (the run's end): then
  // it returns. A firmware fault throws CpuFault, its message naming the fault,
  // PC, LR and, for a bus fault, the address.
  void run();

  // Reads flash or SRAM as the core sees it; false where neither is.
  bool read_memory(uint32_t address, void* out, size_t size) const;

  const Stats& stats() const { return stats_; }
  uint64_t cycles() const { return cycles_; }

  // --- the debug port ---
  // A debugger to halt for (nullptr: none; its breakpoints and watchpoints
  // go with it). With one attached, run() halts at the reset vector first.
  void attach(DebugAgent* agent);

  // The registers a debugger sees, in this order.
  enum DebugRegister : int {
    kR0 = 0,
    kSp = 13,
    kLr = 14,
    kPc = 15,
    kXpsr = 16,
    kMsp = 17,
    kPsp = 18,
    kPrimask = 19,
    kBasepri = 20,
    kFaultmask = 21,
    kControl = 22,
    kDebugRegisters = 23,
  };
  uint32_t debug_register(int n) const;
  // Why the core cannot take `value` in register `n` ("" when it can).
  std::string debug_register_refusal(int n, uint32_t value) const;
  // Writes it; a refused write changes nothing and says why ("" when done).
  std::string set_debug_register(int n, uint32_t value);
  // Memory as the debug port reads and writes it: flash, SRAM, and the
  // peripheral and core registers, whose reads have their side effects as
  // on the chip. Writes to flash program it, as a probe does; a register
  // takes a whole aligned word. A read is false where the bus would fault;
  // a write the models refuse changes nothing and says why ("" when done).
  bool debug_read(uint32_t address, uint8_t* out, size_t size);
  std::string debug_write(uint32_t address, const uint8_t* data, size_t size);
  bool erase_flash(uint32_t address, size_t size);

  void add_breakpoint(uint32_t address);
  void remove_breakpoint(uint32_t address);
  // On SRAM only: false elsewhere.
  bool add_watchpoint(uint32_t address, uint32_t size, WatchKind kind);
  void remove_watchpoint(uint32_t address, uint32_t size, WatchKind kind);
  // A core reset (AIRCR.VECTRESET): the core restarts at the reset vector;
  // the peripherals and the time go on.
  void reset_core();

 private:
  enum class Stop : uint8_t {
    kNone,
    kInterrupt,
    kSplit,
    kPartDone,
    kExceptionReturn,
    kThrown,
    kDebug,
    kWatch,
    kCodeInSram,
  };

  struct Watchpoint {
    uint32_t address, size;
    WatchKind kind;
  };
  // A watched access, stopped just after its instruction and undone.
  struct WatchHit {
    uint32_t pc = 0, address = 0;
    WatchKind kind = WatchKind::kWrite;
    uint32_t registers[16] = {};  // as before the instruction: r0-r12, sp, lr, xPSR
    struct Write {
      uint32_t address, size;
      uint64_t old;
    };
    std::vector<Write> writes;  // SRAM as it was before the instruction wrote it
  };

  // What a loop iteration did, to tell whether the next ones would do the same.
  struct LoopIteration {
    uint32_t head = 0;  // 0: not in a loop
    uint32_t end = 0;
    uint64_t start_cycles = 0;
    uint64_t events_seen = 0;   // events fired by its start: none may fire during it
    uint64_t block_cycles = 0;  // when its latest block started
    uint64_t read_cycles = 0;   // when its read was made
    uint64_t blocks_seen = 0;   // Stats::blocks at its start
    uint32_t read_address = 0;  // its read, and the word it gave
    uint32_t read_word = 0;
    bool clean = false;
    bool read = false;
  };

  // The latest bus read, for a loop entered at its load (the block before
  // its head holds the loop's code from the load on): that read and the
  // code after it are the loop's first iteration from the load on.
  struct LastRead {
    bool valid = false;  // no bus write since
    uint32_t pc = 0;
    uint32_t block_end = 0;    // the end of the block it was in
    uint64_t blocks = 0;       // Stats::blocks then
    uint64_t events_seen = 0;  // events fired by then
  };

  // A block cut short (by an event, a breakpoint, a step or a watchpoint):
  // its rest is charged as the rest of this block, so that the cut costs
  // nothing. One per depth of exceptions: an interrupt taken at the cut
  // runs its handler before the rest.
  struct Cut {
    bool valid = false;
    ThumbBlock block;
    uint32_t pc = 0;               // where the rest starts
    uint64_t charged = 0;          // of the block's cycles, those spent already
    uint64_t bus_waits = 0;        // its peripheral accesses' wait states so far
    size_t event_stop = SIZE_MAX;  // where the run stops in it for an event
    bool planned = false;          // the cut is that stop (else a debugger's)
  };
  // Depths of exceptions: thread mode and 16 priority levels, one to spare.
  static constexpr size_t kMaxDepth = 18;
  // What runs from a block start: a block from one of its instructions on.
  struct Part {
    const ThumbBlock* block = nullptr;
    size_t first = 0;  // index in block->starts
    uint64_t charged = 0, bus_waits = 0;
    size_t event_stop = SIZE_MAX;  // the instruction an event's interrupt is taken before
    bool plan_event_stop = false;  // event_stop is still to be worked out
  };

  // Unicorn's callbacks, with its own types.
  struct Hooks;
  friend struct Hooks;

  // Unicorn's block hook (with the block starts inline).
  static void block_hook(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  void block_starts(uint32_t address, uint32_t size);
  void block_starts_carefully(uint32_t address, uint32_t size);
  void split_before(uint32_t address, const Part& p, size_t split_at);
  void cpu_exception(uint32_t number);
  uint32_t bus_read(uint32_t address, unsigned size);
  void bus_write(uint32_t address, unsigned size, uint32_t value);
  void bus_time(uint32_t pc);
  void stop(Stop why);
  void stop_before(uint32_t block, Stop why);

  const ThumbBlock& block(uint32_t address, uint32_t size);
  const ThumbBlock& decode_block(uint32_t address, uint32_t size);
  Part part_at(uint32_t address, uint32_t size);
  void plan(Part& p) const;
  void begin(const Part& p);
  void flash_config_changed();
  uint64_t cost_before(const ThumbBlock& b, uint32_t pc) const;
  static uint64_t whole_cost(const ThumbBlock& b, uint8_t flash_waits, bool branched);
  void finish_block(uint32_t successor);
  void end_block(uint32_t successor);
  void finish_part(uint32_t pc, bool planned);
  bool stopped_inside(uint32_t pc) const;
  void spend(uint64_t cycles);
  bool at_loop(const ThumbBlock& b, bool fast);
  bool at_loop_head(const ThumbBlock& b, bool fast);
  void start_iteration(const PollLoop& l);
  void count_down(const PollLoop& l, uint32_t counter, uint64_t n);
  bool poll_exactly(const ThumbBlock& b, bool fast);
  uint64_t make_polls(const ThumbBlock& b);
  void hand_over_read(const ThumbBlock& b, uint64_t head_cycles, uint64_t head_fired,
                      uint32_t word);
  uint32_t handed_read(uint32_t address, unsigned size);
  bool may_cross(uint64_t room, uint64_t per, uint64_t skipped, uint64_t tail, uint64_t read) const;
  bool entered_at_read(const ThumbBlock& b, uint64_t* per, uint64_t* read) const;
  size_t event_split(const Part& p, size_t split_at) const;
  bool event_near(const ThumbBlock& b, size_t first, Ns* next) const;
  size_t event_split_near(const Part& p, size_t split_at, Ns next) const;

  void reset();
  void sync_mask();
  void take_mask();
  void mask_written(const ThumbBlock& b, bool whole);
  int running_priority() const;
  void take_interrupts();
  void enter_exception(int irq, bool tail_chain);
  int entry_time(int irq, uint32_t cycles);
  void return_from_exception(uint32_t exc_return);
  void sleep();
  bool run_hint(bool split);
  void wait_for_event();
  size_t check_word_accesses(const ThumbBlock& b, size_t first);
  void check_privilege(uint32_t address, bool write);
  bool map_bit_band(uint32_t address);
  uint32_t bit_band_read(bool periph, uint32_t offset);
  void bit_band_write(bool periph, uint32_t offset, uint32_t value);
  bool sleeping_at(uint32_t pc) const;
  [[noreturn]] void handle_error(int err);

  bool debug_stop(const Part& p, size_t* split_at);
  void debug_halt(const Halt& halt);
  void sram_access(bool write, uint32_t address, uint32_t size);
  void undo_watched();
  void update_watch_hook();
  void let_unicorn_store_to_sram();

  // Where a bus access is in its block (cortex_m3_pc.cpp).
  void check_sp();
  uint32_t access_pc() const;
  uint32_t it_state_at(uint32_t pc) const;
  bool breakpoint_in(uint32_t begin, uint32_t end) const;
  void flash_changed(uint32_t address, size_t size);

  uint32_t reg(int id) const;
  void set_reg(int id, uint32_t value);
  void set_pc(uint32_t address);
  uint32_t read_word(uint32_t address) const;
  bool memory_at(uint32_t address, uint32_t size, uint8_t** p) const;
  [[noreturn]] void fault(const std::string& what, uint32_t pc);
  std::string describe(uint32_t address) const;

  Stm32l152re& chip_;
  Options options_;
  uc_struct* uc_ = nullptr;
  std::vector<uint8_t> flash_, sram_;
  ThumbDecoder decoder_;
  FlashBlockTable flash_blocks_;
  std::unordered_map<uint64_t, std::unique_ptr<ThumbBlock>> other_blocks_;
  // Code in SRAM, decoded anew each time it runs: the latest three kept, so
  // that the block running and the one charged before it outlive the next.
  std::array<std::unique_ptr<ThumbBlock>, 3> sram_blocks_;
  size_t sram_block_ = 0;

  const ThumbBlock* current_ = nullptr;  // the block running
  size_t current_first_ = 0;             // from this instruction on
  size_t current_event_stop_ = SIZE_MAX;
  bool interrupts_deferred_ = false;  // cut by a debugger where the run takes none
  uint64_t charged_ = 0;              // of its cycles, those spent already
  uint64_t bus_waits_ = 0;            // its peripheral accesses' wait states
  std::array<Cut, kMaxDepth> cuts_;
  uint32_t cut_depths_ = 0;  // a bit for each depth whose cut is valid
  uint64_t cycles_ = 0;      // all cycles spent
  bool mask_may_change_ = false;
  // With it: the PRIMASK a privileged core's CPS left, -1 when the
  // registers must be read (PRIMASK, FAULTMASK, BASEPRI and CONTROL).
  int8_t primask_left_ = -1;
  bool primask_ = false, faultmask_ = false;
  bool unprivileged_thread_ = false;  // CONTROL.nPRIV
  bool event_register_ = false;       // set by SEV, taken by WFE
  // FLASH_ACR: a wait state for each PC-relative load, and for each line of code.
  static constexpr uint8_t kFlashWait = 1, kFlashLineWaits = 2;
  uint8_t flash_waits_ = 0;
  // The same as an index into ThumbBlock::whole: no wait state, one wait
  // state with prefetch, one without.
  uint8_t flash_set_up_ = 0;
  bool sram_alias_mapped_ = false, periph_alias_mapped_ = false;
  size_t sram_store_hook_ = 0;  // while SRAM is read-only for Unicorn (no code ran from it)
  bool sp_safe_ = false;        // the SP in use is where the stack cannot reach the bus
  bool sp_check_due_ = true;    // SP may have moved otherwise than by a push or pop
  uint32_t basepri_ = 0;

  Stop stop_ = Stop::kNone;
  std::exception_ptr error_;  // thrown inside a callback, rethrown after the stop
  uint32_t error_pc_ = 0;
  bool split_pending_ = false;  // the block to run in part, and its instructions to run
  uint32_t split_start_ = 0;
  size_t split_count_ = 0;
  Part split_part_;  // what the part runs (no block: a step, found when it starts)
  bool split_begun_ = false;
  bool split_for_event_ = false;  // the part ends where an event's interrupt is taken
  uint32_t exc_return_ = 0;
  uint32_t stopped_before_ = 0;  // the block a stop came before
  uint32_t unmapped_address_ = 0;

  std::vector<int> active_;  // the IRQs whose handlers were entered, outermost first
  LoopIteration loop_;
  // --exact: the read of the head's load, made already at its cycle; the
  // load takes this word instead of reading again.
  bool read_handed_ = false;
  uint32_t handed_word_ = 0;
  LastRead last_read_;
  const ThumbBlock* last_block_ = nullptr;  // the block charged last, run to its end
  Stats stats_;

  // The debugger and what it set.
  DebugAgent* agent_ = nullptr;
  std::set<uint32_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::optional<Halt> pending_halt_;
  std::optional<WatchHit> watch_hit_;
  size_t watch_hook_ = 0;          // Unicorn's hook on SRAM while there are watchpoints
  uint32_t watch_passed_at_ = 0;   // the instruction resumed at: its access is not reported again
  bool watch_pass_first_ = false;  // still in the block resumed in
  bool stepping_ = false;          // a step: halt when back at this depth of exceptions
  size_t step_depth_ = 0;
  uint32_t resumed_at_ = 0;  // a breakpoint here is passed once: the core resumed on it
  uint32_t polls_ = 0;
  EmulatedCpuPort port_;
};

}  // namespace vsoc::cpu
