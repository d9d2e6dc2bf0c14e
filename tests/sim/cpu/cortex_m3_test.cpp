// The emulated Cortex-M3 against the architecture: exception entry and
// return, interrupt timing, fast-forwarded polling, faults.
#include "vsoc/cpu/cortex_m3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cpu_program.h"

namespace corvane::test {
namespace {

using vsoc::kMs;
using vsoc::kUs;
using vsoc::Ns;

constexpr uint32_t kSramTop = 0x2001'4000;
constexpr uint32_t kThumb = 1u << 24;
constexpr uint32_t kFrameRealigned = 1u << 9;

TEST(CortexM3, ExceptionEntryStacksTheFrameAndReturnRestoresIt) {
  CpuProgram p("exceptions");
  p.run(1 * kMs);
  const Probe& probe = p.probe;
  // Entered from thread mode on the main stack; IPSR holds the exception number.
  EXPECT_EQ(probe.last(0x00), 0xFFFF'FFF9);
  EXPECT_EQ(probe.last(0x04), 16);
  // SP was 0x20013FFC, not 8-byte aligned: the frame goes 4 lower, and bit 9 of
  // the stacked xPSR says so.
  const uint32_t frame = kSramTop - 4 - 32 - 4;
  EXPECT_EQ(probe.last(0x08), frame);
  const uint32_t words[] = {0x10, 0x11, 0x12, 0x13, 0x1C, 0x1E};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(p.word_at(frame + 4 * k), words[k]) << "frame word " << k;
  EXPECT_EQ(p.word_at(frame + 24), p.address_of("interrupted"));  // where it was interrupted
  const uint32_t xpsr = p.word_at(frame + 28);
  EXPECT_EQ(xpsr & (kThumb | kFrameRealigned | 0x1FF), kThumb | kFrameRealigned);

  // IRQ 1 preempts IRQ 0 and returns to it (EXC_RETURN to handler mode);
  // IRQ 2, of IRQ 0's priority, waits and is tail-chained when IRQ 0 returns:
  // it returns to thread mode with IRQ 0's EXC_RETURN.
  EXPECT_EQ(probe.last(0x10), 0xFFFF'FFF1);
  EXPECT_EQ(probe.last(0x14), 17);
  EXPECT_EQ(probe.last(0x18), 0xFFFF'FFF9);
  EXPECT_EQ(probe.last(0x1C), 18);
  std::string order;
  for (const auto& s : probe.stores) {
    if (s.offset == 0x00) order += '0';
    if (s.offset == 0x10) order += '1';
    if (s.offset == 0x0C) order += 'b';  // back in IRQ 0
    if (s.offset == 0x18) order += '2';
    if (s.offset == 0x20) order += 't';  // thread mode again
  }
  // Tail-chaining skips the unstacking and stacking: IRQ 2 starts sooner after
  // IRQ 0's last store than thread mode does after IRQ 2's.
  ASSERT_EQ(order, "01b2t");
  const Ns irq0_done = probe.first_at(0x0C)->t, irq2_start = probe.first_at(0x18)->t;
  const Ns irq2_done = probe.first_at(0x1C)->t, thread = probe.first_at(0x20)->t;
  EXPECT_LT(irq2_start - irq0_done, thread - irq2_done);

  // Thread mode gets its registers and its unaligned SP back.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(probe.last(0x20 + 4 * k), words[k]) << "register " << k;
  EXPECT_EQ(probe.last(0x38), kSramTop - 4);
  EXPECT_EQ(p.chip.interrupts.taken(), 3u);
}

// Where the handler finds itself returning to when IRQ 0's line rises
// `delay_cycles` after the mark before the NOPs.
uint32_t interrupted_at(double delay_cycles, const char* program = "boundary") {
  CpuProgram first(program);
  first.run(1 * kMs);
  if (first.probe.first_at(0x00) == nullptr) return 0;
  const Ns mark = first.probe.first_at(0x00)->t;
  CpuProgram p(program);
  vsoc::Event raise(p.chip.clock.events(), [&] { p.chip.nvic.set_line(0, true); });
  raise.schedule(mark + static_cast<Ns>(delay_cycles * p.cycle_ns()));
  p.run(1 * kMs);
  return static_cast<uint32_t>(p.probe.last(0x04));
}

TEST(CortexM3, AnInterruptIsTakenAtTheFirstInstructionBoundaryAfterItsEvent) {
  // At the reset clock a NOP is one cycle: each cycle the event comes later,
  // the interrupt comes one NOP later, whatever blocks the code runs in.
  const uint32_t nops = CpuProgram("boundary").address_of("nops");
  const uint32_t base = interrupted_at(3.5);
  EXPECT_GT(base, nops);
  EXPECT_LT(base, nops + 2 * 8);
  for (int k : {1, 2, 5, 20, 40})
    EXPECT_EQ(interrupted_at(3.5 + k), base + 2 * k) << k << " cycles later";
}

TEST(CortexM3, AnInterruptAfterASkippedItBlockIsTakenAtItsBoundary) {
  // The same run of one-cycle instructions with an IT block of four skipped
  // NOPs in it: past the IT block, the interrupt lands where it lands
  // without one (Unicorn's instruction count passes over the IT block).
  const uint32_t after_it = CpuProgram("boundary_it").address_of("nops") + 2 * 12;
  ASSERT_EQ(CpuProgram("boundary_it").address_of("nops"),
            CpuProgram("boundary").address_of("nops"));
  for (double delay : {17.5, 18.5, 25.5, 40.5}) {
    const uint32_t at = interrupted_at(delay, "boundary_it");
    EXPECT_GE(at, after_it) << delay;
    EXPECT_EQ(at, interrupted_at(delay)) << delay << " cycles after the mark";
  }
}

TEST(CortexM3, CpsAndTheInterruptsAgreeWithPrimask) {
  for (const bool exact : {false, true}) {
    CpuProgram p("masks", exact);
    p.run(1 * kMs);
    std::string order;
    for (const auto& s : p.probe.stores)
      if (s.offset != 0x08)
        order += (s.offset == 0x04 ? "irq" : "") + std::to_string(s.value) + " ";
    // Unprivileged, CPSIE i is a NOP (the interrupt stays masked) and MRS
    // reads PRIMASK as 0.
    EXPECT_EQ(order, "1 irq1 2 3 ") << (exact ? "--exact" : "fast-forwarded");
    EXPECT_EQ(p.probe.last(0x08), 0);
  }
}

TEST(CortexM3, InterruptsAnywhereLeaveTheProgramFlowAlone) {
  // A thousand calls returning with `pop {pc}`, interrupted at many odd times:
  // every count stored once, in order, and the stack as it started.
  CpuProgram p("calls");
  std::vector<std::unique_ptr<vsoc::Event>> raises;
  for (int k = 1; k <= 200; ++k) {
    raises.push_back(std::make_unique<vsoc::Event>(p.chip.clock.events(),
                                                   [&] { p.chip.nvic.set_line(0, true); }));
    raises.back()->schedule(k * 37'777 + (k * k) % 1000);
  }
  p.run(20 * kMs);
  std::vector<uint32_t> counts;
  for (const auto& s : p.probe.stores)
    if (s.offset == 0) counts.push_back(s.value);
  ASSERT_EQ(counts.size(), 1000u);
  for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(counts[k], k);
  EXPECT_EQ(p.probe.last(0x08), kSramTop);
  EXPECT_GT(p.probe.acks, 100u);
}

// The first wait ends when the test's event sets the polled bit; the second
// gives up after its 4096 polls.
struct PollRun {
  std::vector<Probe::Store> stores;
  uint64_t skipped = 0;
};

// Interrupts at `irqs` report the poll counter, flags and PC they find.
PollRun run_polls(bool exact, Ns set_at, std::vector<Ns> irqs = {}) {
  CpuProgram p("polls", exact);
  vsoc::Event set(p.chip.clock.events(), [&] { p.probe.values[0x20] = 1; });
  set.schedule(set_at);
  std::vector<std::unique_ptr<vsoc::Event>> raises;
  for (Ns t : irqs) {
    raises.push_back(std::make_unique<vsoc::Event>(p.chip.clock.events(),
                                                   [&] { p.chip.nvic.set_line(0, true); }));
    raises.back()->schedule(t);
  }
  p.run(200 * kMs);
  return {p.probe.stores, p.cpu->stats().skipped_iterations};
}

TEST(CortexM3, FastForwardedPollsEndAsRunningEveryPollDoes) {
  // Interrupts land at every place in a poll, some right after a skip.
  std::vector<Ns> irqs;
  for (int k = 0; k < 60; ++k) irqs.push_back(1 * kMs + k * 1'234'567 + (k * 7919) % 5000);
  for (Ns set_at : {Ns{3 * kMs}, Ns{3 * kMs + 123}, Ns{40 * kMs}}) {
    const PollRun exact = run_polls(true, set_at, irqs);
    const PollRun fast = run_polls(false, set_at, irqs);
    ASSERT_EQ(fast.stores.size(), exact.stores.size());
    for (size_t k = 0; k < exact.stores.size(); ++k) {
      EXPECT_EQ(fast.stores[k].t, exact.stores[k].t) << "store " << k << " at " << set_at;
      EXPECT_EQ(fast.stores[k].offset, exact.stores[k].offset);
      EXPECT_EQ(fast.stores[k].value, exact.stores[k].value);
    }
    EXPECT_EQ(exact.skipped, 0u);
    EXPECT_GT(fast.skipped, 4000u);
  }
}

// The (first) wait's bit set by an event that raises no interrupt line,
// which then has IRQ 0 raised `irq_after` later (0: at once).
PollRun run_quiet_set(const char* program, bool exact, Ns set_at, Ns irq_after,
                      vsoc::cpu::CortexM3::Stats* stats) {
  CpuProgram p(program, exact);
  vsoc::Event raise(
      p.chip.clock.events(), [&] { p.chip.nvic.set_line(0, true); }, vsoc::Event::irq_bit(0));
  vsoc::Event set(
      p.chip.clock.events(),
      [&] {
        p.probe.values[0x20] = 1;
        raise.schedule(p.chip.clock.now() + irq_after);
      },
      0);
  set.schedule(set_at);
  p.run(60 * kMs);
  *stats = p.cpu->stats();
  return {p.probe.stores, p.cpu->stats().skipped_iterations};
}

TEST(CortexM3, AFastForwardAcrossAQuietEventEndsAsRunningEveryPollDoes) {
  // The event lands at every cycle of an iteration, in a poll of two blocks
  // (its read in the first) and in one of one, and at every cycle of the
  // first iterations after the wait's start mark (the two-block poll is
  // entered at its load: fast-forwarded from its first head); the
  // interrupt it leads to comes in the same iteration, a little later or
  // long after.
  for (const char* program : {"polls", "poll_one_block"}) {
    vsoc::cpu::CortexM3::Stats exact_stats, fast_stats, all;
    const Ns mark = run_quiet_set(program, true, kMs, 0, &exact_stats).stores.at(0).t;
    std::vector<Ns> sets;
    for (Ns offset = 0; offset < 6000; offset += 97) sets.push_back(3 * kMs + offset);
    for (Ns offset = 0; offset < 30000; offset += 97) sets.push_back(mark + offset);
    for (const Ns set_at : sets) {
      for (Ns irq_after : {Ns{0}, Ns{300}, Ns{2500}, Ns{kMs}}) {
        const PollRun exact = run_quiet_set(program, true, set_at, irq_after, &exact_stats);
        const PollRun fast = run_quiet_set(program, false, set_at, irq_after, &fast_stats);
        all.crossings += fast_stats.crossings;
        all.entered_at_read += fast_stats.entered_at_read;
        EXPECT_EQ(exact_stats.skipped_iterations, 0u);
        ASSERT_EQ(fast.stores.size(), exact.stores.size()) << program << " " << set_at;
        for (size_t k = 0; k < exact.stores.size(); ++k) {
          EXPECT_EQ(fast.stores[k].t, exact.stores[k].t)
              << program << ": store " << k << ", set at " << set_at << ", IRQ " << irq_after
              << " later";
          EXPECT_EQ(fast.stores[k].offset, exact.stores[k].offset);
          EXPECT_EQ(fast.stores[k].value, exact.stores[k].value) << program << ": store " << k;
        }
      }
    }
    EXPECT_GT(all.crossings, 10u) << program;
    if (std::string(program) == "polls") {
      EXPECT_GT(all.entered_at_read, 10u);
    }
  }
}

// A debugger that only resumes: with one attached, every block goes through
// Unicorn (the core makes no poll itself).
struct Resumer : vsoc::cpu::DebugAgent {
  vsoc::cpu::Resume halted(const vsoc::cpu::Halt&) override { return vsoc::cpu::Resume::kContinue; }
  bool halt_requested() override { return false; }
};

// What a run shows of its polls: every read and store, with its time.
struct PollTrace {
  std::vector<Probe::Read> reads;
  std::vector<Probe::Store> stores;
  vsoc::cpu::CortexM3::Stats stats;
  uint64_t cycles = 0;
};

struct PollCase {
  const char* program;
  Ns set_at;           // an event that raises no line sets the polled bit (0: never)
  Ns irq_after;        // and has IRQ 0 raised this much later
  uint32_t set_reads;  // the polled bit set by this many reads of it (0: not)
  std::vector<Ns> irqs;
  bool sets = true;  // the event at set_at sets the bit (else only leads to the IRQ)
  // With set_reads and not `sets`: that read leads to IRQ 0 this much later instead.
  Ns read_raises = 0;
};

PollTrace trace_polls(const PollCase& c, bool unicorn_only) {
  CpuProgram p(c.program, true);
  Resumer resumer;
  if (unicorn_only) p.cpu->attach(&resumer);
  if (c.set_reads != 0 && c.sets) p.probe.set_by_reads[0x20] = c.set_reads;
  uint32_t reads = 0;
  vsoc::Event read_raise(
      p.chip.clock.events(), [&] { p.chip.nvic.set_line(0, true); }, vsoc::Event::irq_bit(0));
  if (!c.sets)
    p.probe.on_read = [&](uint32_t offset) {
      if (offset == 0x20 && ++reads == c.set_reads)
        read_raise.schedule(p.chip.clock.now() + c.read_raises);
    };
  vsoc::Event raise(
      p.chip.clock.events(), [&] { p.chip.nvic.set_line(0, true); }, vsoc::Event::irq_bit(0));
  vsoc::Event set(
      p.chip.clock.events(),
      [&] {
        if (c.sets) p.probe.values[0x20] = 1;
        raise.schedule(p.chip.clock.now() + c.irq_after);
      },
      0);
  if (c.set_at != 0) set.schedule(c.set_at);
  std::vector<std::unique_ptr<vsoc::Event>> raises;
  for (Ns t : c.irqs) {
    raises.push_back(std::make_unique<vsoc::Event>(
        p.chip.clock.events(), [&] { p.chip.nvic.set_line(0, true); }, vsoc::Event::irq_bit(0)));
    raises.back()->schedule(t);
  }
  p.run(30 * kMs);
  return {p.probe.reads, p.probe.stores, p.cpu->stats(), p.cpu->cycles()};
}

TEST(CortexM3, ExactPollsMadeByTheCoreReadAsUnicornsRunReads) {
  // Each poll's read reaches the model at its own time, once, as when
  // Unicorn runs every iteration: the bit set by an event at every cycle of
  // an iteration (an interrupt soon after or long after), by the reads
  // themselves, never; an interrupt that an event raising no line, or a
  // read, leads to at once or later; interrupts landing anywhere in the
  // polls. (The poll in SRAM is Unicorn's in both.)
  std::vector<PollCase> cases;
  for (const char* program : {"polls", "poll_one_block", "poll_in_sram"}) {
    const Ns step = std::string(program) == "poll_in_sram" ? 479 : 131;  // (slower to run)
    for (Ns offset = 0; offset < 3000; offset += step)
      for (Ns irq_after : {Ns{0}, Ns{700}, Ns{kMs}}) {
        cases.push_back({program, 3 * kMs + offset, irq_after, 0, {}});
        cases.push_back({program, 3 * kMs + offset, irq_after, 0, {}, false});
      }
    for (uint32_t reads : {1u, 2u, 3u, 1000u}) {
      cases.push_back({program, 0, 0, reads, {}});
      for (Ns later : {Ns{0}, Ns{300}, Ns{5000}})
        cases.push_back({program, 0, 0, reads, {}, false, later});
    }
    std::vector<Ns> irqs;
    for (int k = 0; k < 40; ++k) irqs.push_back(kMs / 2 + k * 345'679 + (k * 7919) % 5000);
    cases.push_back({program, 20 * kMs, kMs, 0, irqs});
  }
  uint64_t made = 0;
  for (const PollCase& c : cases) {
    const PollTrace own = trace_polls(c, false), unicorn = trace_polls(c, true);
    const std::string what = std::string(c.program) + ", set at " + std::to_string(c.set_at) +
                             " by " + std::to_string(c.set_reads) + " reads, IRQ " +
                             std::to_string(c.irq_after) + " later";
    ASSERT_EQ(own.reads.size(), unicorn.reads.size()) << what;
    for (size_t k = 0; k < own.reads.size(); ++k)
      ASSERT_EQ(own.reads[k], unicorn.reads[k]) << what << ": read " << k << " of offset "
                                                << own.reads[k].offset << " at " << own.reads[k].t;
    ASSERT_EQ(own.stores.size(), unicorn.stores.size()) << what;
    for (size_t k = 0; k < own.stores.size(); ++k) {
      EXPECT_EQ(own.stores[k].t, unicorn.stores[k].t) << what << ": store " << k;
      EXPECT_EQ(own.stores[k].offset, unicorn.stores[k].offset) << what << ": store " << k;
      EXPECT_EQ(own.stores[k].value, unicorn.stores[k].value) << what << ": store " << k;
    }
    EXPECT_EQ(own.stats.blocks, unicorn.stats.blocks) << what;
    EXPECT_EQ(own.cycles, unicorn.cycles) << what;
    EXPECT_EQ(unicorn.stats.polls_made, 0u) << what;
    made += own.stats.polls_made;
  }
  EXPECT_GT(made, 100'000u);
}

TEST(CortexM3, CodeInSramRunsAsStoredAndStoresToItTakeEffect) {
  // SRAM takes words, halfwords and bytes; code copied there runs, and each
  // store over it changes what the next call runs (Unicorn's translation of
  // it is thrown away).
  CpuProgram p("sram_code");
  p.run(1 * kMs);
  EXPECT_EQ(p.probe.last(0x04), 0x6677'5544);
  std::vector<uint32_t> results;
  for (const auto& s : p.probe.stores)
    if (s.offset == 0x00) results.push_back(s.value);
  EXPECT_EQ(results, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(CortexM3, ALoopWhoseLoadMovesItsBaseRunsEveryIteration) {
  // `ldr r1, [r0], #4` reads another word each time: skipping iterations
  // would leave r0 short and the time wrong. Run as --exact runs it.
  std::vector<Probe::Store> runs[2];
  for (const bool exact : {true, false}) {
    CpuProgram p("walk", exact);
    p.run(50 * kMs);
    runs[exact] = p.probe.stores;
  }
  ASSERT_EQ(runs[0].size(), 3u);
  const uint32_t table = runs[1][0].value;
  EXPECT_EQ(runs[0][1].value, table + 4 * 3001);  // past the word found
  EXPECT_EQ(runs[0][2].value, 0x5A5A'5A5Au);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(runs[0][k].t, runs[1][k].t) << "store " << k;
    EXPECT_EQ(runs[0][k].value, runs[1][k].value) << "store " << k;
  }
}

TEST(CortexM3, ABoundedPollGivesUpAfterItsPollsAtTheDocumentedCycles) {
  const PollRun r = run_polls(false, 1 * kMs);
  auto at = [&](uint32_t offset) {
    for (const auto& s : r.stores)
      if (s.offset == offset) return s;
    ADD_FAILURE() << "no store at " << offset;
    return Probe::Store{};
  };
  // Set at 1 ms: found with polls to spare. Never set: all 4096 polls made.
  EXPECT_GT(at(0x04).value, 0u);
  EXPECT_LT(at(0x04).value, 4096u);
  EXPECT_EQ(at(0x0C).value, 0u);
  // A poll: LDR (2) and the bus's wait states (2), ANDS, BNE not taken, SUBS
  // (1 each), BNE taken (1 + a refill of 2): 10 cycles at the reset clock.
  const double cycle = 1e9 / vsoc::Rcc::kMsiHz;
  const double polls = static_cast<double>(at(0x10).t - at(0x08).t) / cycle / 10;
  EXPECT_NEAR(polls, 4096, 2);
}

TEST(CortexM3, AnInterruptCostsItsEntryHandlerAndReturnAndNothingMore) {
  // Entry (12 cycles), the handler (a peripheral load: 2 + 2 bus wait
  // states; BX LR: 1 + a refill of 2) and the return (12), wherever in the
  // chain of blocks the interrupt lands.
  constexpr int kInterruptCycles = 12 + 4 + 3 + 12;
  CpuProgram plain("chain");
  plain.run(50 * kMs);
  ASSERT_NE(plain.probe.first_at(0x00), nullptr);
  const Ns end = plain.probe.first_at(0x00)->t;
  for (Ns at : {Ns{20 * kUs}, Ns{100 * kUs}, Ns{333 * kUs}, Ns{401 * kUs}, Ns{555 * kUs}}) {
    CpuProgram p("chain");
    vsoc::Event raise(p.chip.clock.events(), [&] { p.chip.nvic.set_line(0, true); });
    raise.schedule(at);
    p.run(50 * kMs);
    ASSERT_EQ(p.probe.acks, 1u) << at;
    ASSERT_NE(p.probe.first_at(0x00), nullptr);
    const double extra = static_cast<double>(p.probe.first_at(0x00)->t - end) / p.cycle_ns();
    EXPECT_NEAR(extra, kInterruptCycles, 0.01) << "interrupt at " << at;
  }
}

// The arrivals program with IRQ 1 pended by a timer at `cycles` (a cycle
// count at the reset clock), or never.
struct Arrival {
  Ns irq0 = 0, irq1 = 0, thread = 0;  // each one's first store
  int64_t irq0_lr = 0, irq1_lr = 0, irq0_sp = 0, irq1_sp = 0, thread_sp = 0;
};
Arrival run_arrival(double cycles) {
  CpuProgram p("arrivals");
  // Set pending as a write to NVIC_ISPR does.
  vsoc::Event pend(p.chip.clock.events(), [&] { p.chip.nvic.write(0x100, 1u << 1); });
  if (cycles >= 0) pend.schedule(static_cast<Ns>(cycles * p.cycle_ns()));
  p.run(1 * kMs);
  auto at = [&](uint32_t offset) {
    const Probe::Store* s = p.probe.first_at(offset);
    return s != nullptr ? s->t : Ns{0};
  };
  return {at(0x00),           at(0x10),           at(0x20),           p.probe.last(0x00),
          p.probe.last(0x10), p.probe.last(0x04), p.probe.last(0x14), p.probe.last(0x24)};
}

TEST(CortexM3, ALateArrivalTakesTheStackedFrameAndItsHandlerComesFirst) {
  // ARM (Cortex-M3 TRM, late-arriving exceptions): a higher priority
  // interrupt raised while IRQ 0's entry stacks its frame, before IRQ 0's
  // first instruction, is served first on that frame, with a new vector
  // fetch; IRQ 0 follows as a tail-chain (6 cycles) when it returns.
  CpuProgram timing("arrivals");
  const double cycle = timing.cycle_ns();
  const Arrival alone = run_arrival(-1);
  ASSERT_GT(alone.irq0, 0u);
  // Each first store reaches the probe after the bus's 2 wait states.
  const double entry = static_cast<double>(alone.irq0) / cycle - 2 - 12;  // IRQ 0's entry starts
  // IRQ 1's handler: STR (2 + 2 bus wait states), MOV, STR (2 + 2), BX LR (1 + 2 refill).
  constexpr double kIrq1Cycles = 4 + 1 + 4 + 3;
  for (int c = 1; c <= 12; ++c) {
    const Arrival a = run_arrival(entry + c - 0.5);  // arrives in the entry's cycle c
    SCOPED_TRACE("IRQ 1 in cycle " + std::to_string(c) + " of the stacking");
    // Its vector fetch and refill (6 cycles) overlap the stacking: it starts
    // when IRQ 0 would have, or 6 cycles after it arrives.
    EXPECT_NEAR(static_cast<double>(a.irq1) / cycle - 2 - entry, std::max(12, c + 6), 0.01);
    EXPECT_NEAR(static_cast<double>(a.irq0 - a.irq1) / cycle, kIrq1Cycles + 6, 0.01);
    EXPECT_EQ(a.irq1_lr, 0xFFFF'FFF9);  // on thread mode's frame
    EXPECT_EQ(a.irq0_lr, 0xFFFF'FFF9);
    EXPECT_EQ(a.irq1_sp, alone.irq0_sp);  // one frame
    EXPECT_EQ(a.irq0_sp, alone.irq0_sp);
    EXPECT_EQ(a.thread_sp, alone.thread_sp);
  }
  // After IRQ 0's first instruction it preempts IRQ 0 with a frame of its own.
  const Arrival a = run_arrival(entry + 13.5);
  EXPECT_EQ(a.irq0, alone.irq0);
  EXPECT_EQ(a.irq1_lr, 0xFFFF'FFF1);
  EXPECT_EQ(a.irq1_sp, alone.irq0_sp - 32);
}

TEST(CortexM3, AnInterruptDuringUnstackingIsTailChainedFromItsArrival) {
  // ARM (Cortex-M3 TRM, pop pre-emption): an interrupt raised while IRQ 0's
  // return unstacks its frame abandons the unstacking and is tail-chained;
  // it returns to thread mode on the frame IRQ 0 left.
  CpuProgram timing("arrivals");
  const double cycle = timing.cycle_ns();
  const Arrival alone = run_arrival(-1);
  ASSERT_GT(alone.thread, 0u);
  // Each first store reaches the probe after the bus's 2 wait states.
  const double unstack = static_cast<double>(alone.thread) / cycle - 2 - 12;  // IRQ 0 returns
  for (int c = 1; c <= 12; ++c) {
    const Arrival a = run_arrival(unstack + c - 0.5);
    SCOPED_TRACE("IRQ 1 in cycle " + std::to_string(c) + " of the unstacking");
    EXPECT_EQ(a.irq0, alone.irq0);
    EXPECT_NEAR(static_cast<double>(a.irq1) / cycle - 2 - unstack, c + 6, 0.01);
    EXPECT_EQ(a.irq1_lr, 0xFFFF'FFF9);
    EXPECT_EQ(a.irq1_sp, alone.irq0_sp);  // the frame IRQ 0 did not unstack
    // IRQ 1's handler (12 cycles) and the return (12).
    EXPECT_NEAR(static_cast<double>(a.thread - a.irq1) / cycle, 12 + 12, 0.01);
    EXPECT_EQ(a.thread_sp, alone.thread_sp);
  }
}

TEST(CortexM3, FaultsEndTheRunWithTheirKindPcAndLr) {
  struct Case {
    uint32_t which;
    std::string what;
    std::string at;  // the symbol of the faulting PC, or ""
  };
  const Case cases[] = {
      {0, "usage fault: undefined instruction", "here_0"},
      {1, "bus fault: write of unmapped address 0x60000000", "here_1"},
      {2, "bus fault: read of unmapped address 0x40001400", "here_2"},
      {3, "(stack overflow: SP 0x200000", "here_3"},
      {4, "exception entry cannot stack its frame", ""},
      {5, "usage fault: branch to 0xFFFFFFF9 (EXC_RETURN) in thread mode", ""},
      {6, "bad EXC_RETURN 0xFFFFFFF1 with 1 exception(s) active", ""},
      {7, "vector 17 (0x08000400) has the Thumb bit clear", ""},
      {8, "bus fault: write to flash at 0x08000100", "here_8"},
      {9, "usage fault: undefined instruction", "here_9"},
      {10, "endless loop in an exception handler", "here_10"},
      {11, "supervisor call (SVC)", ""},
      {12, "usage fault: branch to an address with the Thumb bit clear", ""},
  };
  for (const Case& c : cases) {
    CpuProgram p("faults", false, {{"which", c.which}});
    std::string message;
    try {
      p.run(10 * kMs);
    } catch (const vsoc::cpu::CpuFault& f) {
      message = f.what();
    }
    SCOPED_TRACE("case " + std::to_string(c.which) + ": " + message);
    EXPECT_NE(message.find(c.what), std::string::npos);
    if (!c.at.empty()) {
      EXPECT_NE(message.find("at PC 0x0800"), std::string::npos);
      EXPECT_NE(message.find("(" + c.at + ")"), std::string::npos);
    }
    if (c.which == 0 || c.which == 1 || c.which == 8) {
      EXPECT_NE(message.find("LR 0x12345679"), std::string::npos);  // thread mode's LR
    }
    if (c.which == 9 || c.which == 10) {
      EXPECT_NE(message.find("in exception 16"), std::string::npos);
    }
  }
}

TEST(CortexM3, TheCoreIsAsStrictAsTheChip) {
  // Each case behaves as the architecture says, or ends in a fault that
  // names its cause.
  struct Case {
    uint32_t which;
    std::string what;
    std::string fault;  // "" when it runs
    std::map<uint32_t, int64_t> stores = {};
  };
  const Case cases[] = {
      {0, "WFE takes SEV's event, then sleeps until an interrupt", ""},
      {1, "YIELD is a NOP", "", {{0x20, 1}}},
      {2, "unaligned LDRD", "usage fault: unaligned LDRD of 0x20000102 (the Cortex-M3 faults"},
      {3, "unaligned STRD", "usage fault: unaligned STRD of 0x20000106"},
      {4, "unaligned LDM", "usage fault: unaligned LDM of 0x20000106"},
      {5, "unaligned STM", "usage fault: unaligned STM of 0x2000010A"},
      {6,
       "the process stack",
       "",
       {{0x00, 0xFFFF'FFFD},
        {0x04, kSramTop},
        {0x08, 0x2000'1FD8},
        {0x30, 0},
        {0x20, 0x66},
        {0x24, 0x2000'2000},
        {0x28, 2}}},
      {7, "an exception return to a stacked xPSR without the Thumb bit",
       "usage fault: exception return to a stacked xPSR with the Thumb bit clear (INVSTATE)"},
      {8, "an unprivileged write of NVIC_ISER",
       "bus fault: unprivileged write of NVIC_ISER0 0xE000E100"},
      {9, "bit-banding", "", {{0x20, 1 << 5}, {0x24, 1}, {0x30, 1 << 3}, {0x28, 1}}},
      {10, "unprogrammed flash reads the erased value", "", {{0x20, 0}}},
      {11, "an exception return clears FAULTMASK", "", {{0x20, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(c.which) + ": " + c.what);
    CpuProgram p("strict", false, {{"which", c.which}});
    p.probe.values[0x34] = 1u << 8;
    vsoc::Event raise(p.chip.clock.events(), [&] { p.chip.nvic.set_line(0, true); });
    if (c.which == 0 || c.which == 11) raise.schedule(1 * kMs);  // what wakes the WFE, say
    std::string message;
    try {
      p.run(3 * kMs);
    } catch (const vsoc::cpu::CpuFault& f) {
      message = f.what();
    }
    if (!c.fault.empty()) {
      EXPECT_NE(message.find(c.fault), std::string::npos) << message;
      const std::string here = "here_" + std::to_string(c.which);
      if (c.which != 7) {
        EXPECT_NE(message.find("(" + here + ")"), std::string::npos) << message;
      }
      continue;
    }
    EXPECT_EQ(message, "");
    for (const auto& [offset, value] : c.stores) EXPECT_EQ(p.probe.last(offset), value) << offset;
    if (c.which == 0) {
      // Past the first WFE at once; the second sleeps until IRQ 0 at 1 ms.
      const Probe::Store* past = p.probe.first_at(0x20);
      const Probe::Store* woken = p.probe.first_at(0x24);
      EXPECT_TRUE(past != nullptr && woken != nullptr);
      if (past != nullptr && woken != nullptr) {
        EXPECT_LT(past->t, 1 * kMs);
        EXPECT_GT(woken->t, 1 * kMs);
      }
      EXPECT_EQ(p.probe.acks, 1u);
    }
    if (c.which == 11) {
      EXPECT_EQ(p.probe.acks, 2u);  // pended, then raised at 1 ms
    }
    if (c.which == 6) {
      EXPECT_EQ(p.probe.last(0x0C), p.address_of("back_6"));
    }
  }
}

TEST(CortexM3, CodeTheDebuggerRewritesInFlashIsDecodedAgain) {
  // A debugger that steps the core through its first instructions, then
  // writes the program over itself (the same bytes, over code that has run)
  // and lets it run: its blocks are decoded anew and the run goes on as
  // without the write; the core is freed cleanly after.
  struct Rewriter : vsoc::cpu::DebugAgent {
    Rewriter(CpuProgram& p, bool w) : program(p), write(w) {}
    CpuProgram& program;
    bool write;
    int steps = 0;
    vsoc::cpu::Resume halted(const vsoc::cpu::Halt&) override {
      if (++steps < 40) return vsoc::cpu::Resume::kStep;
      if (steps == 40 && write) {
        for (const auto& seg : program.image.segments) {
          EXPECT_EQ(program.cpu->debug_write(seg.address, seg.bytes.data(), seg.bytes.size()), "");
        }
      }
      return vsoc::cpu::Resume::kContinue;
    }
    bool halt_requested() override { return false; }
  };
  auto stores = [](bool write) {
    CpuProgram p("polls");
    Rewriter agent(p, write);
    p.cpu->attach(&agent);
    p.run(2 * kMs);
    EXPECT_EQ(agent.steps, 40);
    return p.probe.stores;
  };
  const auto plain = stores(false);
  const auto rewritten = stores(true);
  ASSERT_EQ(rewritten.size(), plain.size());
  for (size_t k = 0; k < plain.size(); ++k) {
    EXPECT_EQ(rewritten[k].t, plain[k].t) << k;
    EXPECT_EQ(rewritten[k].value, plain[k].value) << k;
  }
}

TEST(CortexM3, AnyCodeEndsInTheRunsEndOrAFaultNeverInACrash) {
  // Pseudo-random code after a vector table whose every vector points at it:
  // the run must end at its time or with a fault report.
  uint64_t seed = 0x9E37'79B9'7F4A'7C15;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<uint16_t>(seed);
  };
  int faults = 0;
  for (int k = 0; k < 150; ++k) {
    vsoc::Stm32l152re chip;
    vsoc::cpu::CortexM3 cpu(chip, {});
    std::vector<uint32_t> image(64 + 1024, 0);
    image[0] = kSramTop;
    for (int v = 1; v < 64; ++v) image[v] = 0x0800'0101;
    auto* code = reinterpret_cast<uint16_t*>(image.data() + 64);
    for (int h = 0; h < 2048; ++h) code[h] = next();
    cpu.program_flash(0x0800'0000, reinterpret_cast<const uint8_t*>(image.data()),
                      4 * image.size());
    chip.clock.stop_at(2 * kMs);
    try {
      cpu.run();
    } catch (const vsoc::cpu::CpuFault& f) {
      ++faults;
      EXPECT_NE(std::string(f.what()).find(" at PC 0x"), std::string::npos) << f.what();
    }
  }
  EXPECT_GT(faults, 100);
}

}  // namespace
}  // namespace corvane::test
