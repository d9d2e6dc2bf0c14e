// A block costs the same however it is cut: run whole, or stopped at every
// instruction boundary (a debugger's steps, a breakpoint, an event's
// interrupt), the code's stores and its halts come at the same cycles.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cpu_program.h"
#include "image/elf_image.h"
#include "vsoc/cpu/cortex_m3.h"

namespace corvane::test {
namespace {

using vsoc::kMs;
using vsoc::kUs;
using vsoc::Ns;
using vsoc::cpu::CortexM3;
using vsoc::cpu::Halt;
using vsoc::cpu::Resume;

// A debugger that steps every instruction (or only lets the core run), and
// notes the time and the cycle count whenever the core halts at a mark.
struct Stepper : vsoc::cpu::DebugAgent {
  Stepper(CortexM3& c, const vsoc::Clock& k, bool s) : cpu(c), clock(k), step(s) {}
  CortexM3& cpu;
  const vsoc::Clock& clock;
  bool step;
  std::set<uint32_t> marks;
  std::vector<std::tuple<uint32_t, Ns, uint64_t>> seen;
  uint64_t halts = 0;
  Resume halted(const Halt&) override {
    ++halts;
    const uint32_t pc = cpu.debug_register(CortexM3::kPc);
    if (marks.count(pc) != 0) {
      const auto now = std::make_tuple(pc, clock.now(), cpu.cycles());
      if (seen.empty() || seen.back() != now) seen.push_back(now);
    }
    return step ? Resume::kStep : Resume::kContinue;
  }
  bool halt_requested() override { return false; }
};

std::vector<Probe::Store> stores_of(const std::string& program, bool step, Ns until) {
  CpuProgram p(program);
  Stepper stepper(*p.cpu, p.chip.clock, step);
  p.cpu->attach(&stepper);
  // Stepping runs each handler whole; a breakpoint at IRQ 0's handler has
  // the steps go on inside it.
  p.cpu->add_breakpoint(p.address_of("irq0"));
  p.run(until);
  if (step) {
    EXPECT_GT(stepper.halts, 100u) << program;
  }
  return p.probe.stores;
}

TEST(BlockCut, SteppingEveryInstructionCostsWhatRunningTheBlocksWholeDoes) {
  // waits: one flash wait state without prefetch, literal loads, a load after
  // a load, a loop whose head is inside the block that first runs it.
  for (const char* program : {"waits", "chain", "calls", "exceptions"}) {
    const auto whole = stores_of(program, false, 20 * kMs);
    const auto stepped = stores_of(program, true, 20 * kMs);
    ASSERT_FALSE(whole.empty()) << program;
    ASSERT_EQ(stepped.size(), whole.size()) << program;
    for (size_t k = 0; k < whole.size(); ++k) {
      EXPECT_EQ(stepped[k].t, whole[k].t) << program << ": store " << k;
      EXPECT_EQ(stepped[k].value, whole[k].value) << program << ": store " << k;
    }
  }
}

TEST(BlockCut, AnInterruptAnywhereCostsItsEntryHandlerAndReturnAndNothingMore) {
  // An interrupt at each cycle of the first pass cuts its blocks at every
  // boundary: the mark comes later by the interrupt's own cycles only (entry
  // 12, the handler's peripheral load 2 + 2 and BX LR 1 + 2 + a wait state,
  // its line of code's wait state, return 12) whatever the instruction it
  // lands on.
  CpuProgram plain("waits");
  plain.run(5 * kMs);
  ASSERT_NE(plain.probe.first_at(0x00), nullptr);
  const Ns mark = plain.probe.first_at(0x00)->t;
  constexpr double kInterruptCycles = 12 + 4 + 4 + 1 + 12;
  int landed = 0;
  for (double at = 20; at < 300; at += 1) {
    CpuProgram p("waits");
    const Ns t = static_cast<Ns>(at * p.cycle_ns());
    vsoc::Event raise(p.chip.clock.events(), [&] { p.chip.nvic.set_line(0, true); });
    raise.schedule(t);
    p.run(5 * kMs);
    ASSERT_NE(p.probe.first_at(0x00), nullptr);
    if (p.probe.acks == 0 || at > static_cast<double>(mark) / p.cycle_ns() - 4) continue;
    ++landed;
    const double extra = static_cast<double>(p.probe.first_at(0x00)->t - mark) / p.cycle_ns();
    EXPECT_NEAR(extra, kInterruptCycles, 0.01) << "interrupt at cycle " << at;
  }
  EXPECT_GT(landed, 100);
}

// The real image: halts at the entry of every handler and of `flip`, when
// only breakpoints halt it and when every instruction is a step.
std::vector<std::tuple<uint32_t, Ns, uint64_t>> image_marks(bool step, Ns until) {
  vsoc::Stm32l152re chip;
  sim::ElfResult loaded = sim::load_elf(CORVANE_IMAGE, stm32::kFlashBase, stm32::kFlashSize);
  if (!loaded.image) throw std::runtime_error(loaded.error);
  CortexM3 cpu(chip, {});
  for (const auto& seg : loaded.image->segments)
    cpu.program_flash(seg.address, seg.bytes.data(), seg.bytes.size());
  Stepper stepper(cpu, chip.clock, step);
  for (const auto& s : loaded.image->symbols)
    if (s.name == "flip" || s.name.find("_IRQHandler") != std::string::npos)
      stepper.marks.insert(s.address & ~1u);
  EXPECT_GE(stepper.marks.size(), 2u);
  cpu.attach(&stepper);
  for (const uint32_t a : stepper.marks) cpu.add_breakpoint(a);
  chip.clock.stop_at(until);
  cpu.run();
  return stepper.seen;
}

TEST(BlockCut, TheImageSteppedThroughReachesItsHandlersAtTheCyclesItRunsThemAt) {
  const Ns until = 320 * kMs;  // start-up, three ticks and the code between them
  const auto whole = image_marks(false, until);
  const auto stepped = image_marks(true, until);
  ASSERT_GE(whole.size(), 3u);
  ASSERT_EQ(stepped.size(), whole.size());
  for (size_t k = 0; k < whole.size(); ++k) {
    EXPECT_EQ(std::get<0>(stepped[k]), std::get<0>(whole[k])) << "halt " << k;
    EXPECT_EQ(std::get<1>(stepped[k]), std::get<1>(whole[k])) << "halt " << k;
    EXPECT_EQ(std::get<2>(stepped[k]), std::get<2>(whole[k])) << "halt " << k;
  }
}

}  // namespace
}  // namespace corvane::test
