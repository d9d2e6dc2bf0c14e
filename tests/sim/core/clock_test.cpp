#include "vsoc/clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "vsoc/fault.h"

namespace vsoc {
namespace {

TEST(Clock, CpuTimeRunsOnForHoursWithSubNanosecondCycles) {
  Clock clock{24'000'000};                                               // 41.67 ns per cycle
  for (int k = 0; k < 3; ++k) clock.spend(uint64_t{24'000'000} * 3600);  // three hours
  // The 32-bit fraction of a cycle's length leaves well under a microsecond over hours.
  EXPECT_NEAR(static_cast<double>(clock.now()), 3.0 * 3600 * kS, 1000.0);
  // Cycles of a third of a microsecond: one at a time or all at once, the
  // same time to the 2^-32 ns.
  Clock one{3'000'000}, all{3'000'000};
  for (int k = 0; k < 3000; ++k) one.spend(1);
  all.spend(3000);
  EXPECT_EQ(one.now_wide(), all.now_wide());
  EXPECT_EQ(all.now(), 999'999u);  // a cycle's length is rounded down to 2^-32 ns
}

TEST(Clock, EventsFireAtTheirOwnTimesWhileTimePasses) {
  Clock clock{10'000'000};  // 100 ns per cycle
  std::vector<Ns> seen;
  Event a{clock.events(), [&] { seen.push_back(clock.now()); }};
  Event b{clock.events(), [&] { seen.push_back(clock.now()); }};
  a.schedule(250);
  b.schedule(120);
  clock.spend(5);
  EXPECT_EQ(seen, (std::vector<Ns>{120, 250}));
  EXPECT_EQ(clock.now(), 500u);
  // Due before the CPU's time: fired at its own time, and time does not go back.
  a.schedule(300);
  clock.spend(1);
  EXPECT_EQ(seen.back(), 300u);
  EXPECT_EQ(clock.now(), 600u);
}

// advance_across_events goes straight to the events' loop: whether or not
// the span reaches an event, it ends where advance() ends, the events fired
// at the same times; fractions carry into the whole ns the same way.
TEST(Clock, AdvanceAcrossEventsPassesTimeAsAdvanceDoes) {
  struct Case {
    Ns event_at;  // kNever: none
    uint64_t span_q;
  };
  const uint64_t third_ns = (uint64_t{1} << 32) / 3;
  for (const Case c :
       {Case{kNever, 700 * third_ns}, Case{100, 700 * third_ns}, Case{233, 700 * third_ns},
        Case{234, 700 * third_ns}, Case{500, 700 * third_ns}}) {
    std::vector<Ns> seen[2];
    Clock::Wide end[2];
    for (int across = 0; across < 2; ++across) {
      Clock clock{24'000'000};
      Event e{clock.events(), [&] { seen[across].push_back(clock.now()); }};
      clock.advance(2 * third_ns + 1);  // a fraction under way
      if (c.event_at != kNever) e.schedule(c.event_at);
      if (across)
        clock.advance_across_events(c.span_q);
      else
        clock.advance(c.span_q);
      end[across] = clock.now_wide();
    }
    EXPECT_EQ(seen[0], seen[1]) << c.event_at;
    EXPECT_EQ(end[0], end[1]) << c.event_at;
  }
}

TEST(Clock, CyclesBeforeAndTimeAfterCountWholeCycles) {
  Clock clock{4'000'000};  // 250 ns per cycle
  clock.spend(1);
  EXPECT_EQ(clock.cycles_before(1 * kUs), 2u);  // the one ending at 1 us does not end before it
  EXPECT_EQ(clock.cycles_before(1001), 3u);
  EXPECT_EQ(clock.cycles_before(100), 0u);  // already past
  EXPECT_EQ(clock.cycles_before(kNever), UINT64_MAX);
  EXPECT_EQ(clock.time_after(2), 750u);
  EXPECT_EQ(clock.time_after(3), 1 * kUs);
}

TEST(Clock, StopHaltsTheClockAndThrows) {
  Clock clock{10'000'000};
  clock.stop_at(1 * kMs);
  EXPECT_NO_THROW(clock.spend(9999));
  EXPECT_FALSE(clock.halted());
  EXPECT_THROW(clock.spend(1), Stopped);
  EXPECT_TRUE(clock.halted());
  EXPECT_EQ(clock.now(), 1 * kMs);
}

// A CPU that, after an event sets its flag, runs `work_cycles` of code.
struct BusyCpu : ClockedCpu {
  explicit BusyCpu(Clock& c) : clock(c) { clock.attach(this); }
  ~BusyCpu() { clock.attach(nullptr); }
  const bool& has_work() const override { return work; }
  Wide after_event() override {
    work = false;
    ran_at.push_back(clock.now());
    const Wide before = clock.now_wide();
    clock.spend(work_cycles);
    return clock.now_wide() - before;
  }
  void cycle_length_changed() override { ++cycle_changes; }

  Clock& clock;
  bool work = false;
  uint64_t work_cycles = 30;
  std::vector<Ns> ran_at;
  int cycle_changes = 0;
};

TEST(Clock, TheCpusCodeAfterAnEventExtendsTheSpanBeingPassed) {
  Clock clock{10'000'000};
  BusyCpu cpu{clock};
  std::vector<Ns> seen;
  Event wake{clock.events(), [&] { cpu.work = true; }};
  Event later{clock.events(), [&] { seen.push_back(clock.now()); }};
  wake.schedule(200);
  later.schedule(1200);  // inside the CPU's code, which runs from 200 to 3200 ns
  clock.spend(10);       // 1000 ns
  EXPECT_EQ(cpu.ran_at, (std::vector<Ns>{200}));
  EXPECT_EQ(seen, (std::vector<Ns>{1200}));
  EXPECT_EQ(clock.now(), 1000u + 3000u);
  // An event that leaves the flag clear does not call the CPU.
  later.schedule(4100);
  clock.spend(2);
  EXPECT_EQ(cpu.ran_at.size(), 1u);
  EXPECT_EQ(clock.now(), 4200u);
}

TEST(Clock, TellsTheCpuOfANewCycleLength) {
  Clock clock{10'000'000};
  BusyCpu cpu{clock};
  clock.set_cpu_hz(20'000'000);
  EXPECT_EQ(cpu.cycle_changes, 1);
  clock.spend(4);
  EXPECT_EQ(clock.now(), 200u);
}

}  // namespace
}  // namespace vsoc
