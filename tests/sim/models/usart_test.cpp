#include "vsoc/models/usart.h"

#include <gtest/gtest.h>

#include <vector>

#include "host_core.h"
#include "regs/stm32l152re.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/gpio.h"
#include "vsoc/models/pwr.h"
#include "vsoc/models/rcc.h"
#include "vsoc/observer.h"

namespace vsoc {
namespace {

using namespace stm32;
constexpr uint32_t kSr = kUsart2 + usart::SR;
constexpr uint32_t kDr = kUsart2 + usart::DR;
constexpr uint32_t kBrr = kUsart2 + usart::BRR;
constexpr uint32_t kCr1 = kUsart2 + usart::CR1;
constexpr uint32_t kCr2 = kUsart2 + usart::CR2;
constexpr uint32_t kRccCr = kRcc + rcc::CR;
constexpr uint32_t kOn = usart::cr1::UE | usart::cr1::TE;

// One 8N1 frame at 9600 baud: 10 x 2500 cycles at 24 MHz, 10 x 3333 at 32 MHz.
constexpr Ns frames_24(uint64_t n) {
  return cycles_to_ns(n * 25'000, 24'000'000);
}
constexpr Ns frames_32(uint64_t n) {
  return cycles_to_ns(n * 33'330, 32'000'000);
}

struct Frame {
  Ns start, end;
  uint8_t byte;
};

// The frames the USART tells its observer of, each with when its start and
// its end were told.
struct FrameLog : Observer {
  struct Told {
    UsartFrame frame;
    Ns start_told = 0, end_told = 0;
  };
  const Clock& clock;
  std::vector<Told> told;
  int starts_not_ended = 0;

  explicit FrameLog(const Clock& c) : Observer(kUsartTx), clock(c) {}
  void usart_tx_start(const UsartFrame& f) override {
    told.push_back({f, clock.now(), 0});
    ++starts_not_ended;
  }
  void usart_tx_end(const UsartFrame& f) override {
    told.back().frame = f;
    told.back().end_told = clock.now();
    --starts_not_ended;
  }
};

struct UsartTest : ::testing::Test {
  corvane::test::HostCore core{Rcc::kMsiHz};
  FlashInterface flash;
  Pwr pwr{core.clock};
  Rcc rcc{core.clock, flash, pwr};
  Gpio gpioa{0};
  FrameLog line{core.clock};
  Usart usart{core.clock, core.nvic, rcc, gpioa, &line};
  std::vector<Frame> frames;

  UsartTest() {
    core.bus.map(kRcc, 0x400, rcc);
    core.bus.map(kFlashIf, 0x400, flash);
    core.bus.map(kPwr, 0x400, pwr, rcc.apb1_gate(rcc::apb1enr::PWREN));
    core.bus.map(kGpioA, 0x400, gpioa, rcc.ahb_gate(rcc::ahbenr::GPIOAEN));
    core.bus.map(kUsart2, 0x400, usart, rcc.apb1_gate(rcc::apb1enr::USART2EN));
    wr(kRcc + rcc::AHBENR, rd(kRcc + rcc::AHBENR) | rcc::ahbenr::GPIOAEN);
    wr(kRcc + rcc::APB1ENR, rcc::apb1enr::PWREN | rcc::apb1enr::USART2EN);
    usart.on_tx([this](Ns s, Ns e, uint8_t b) { frames.push_back({s, e, b}); });
  }

  uint32_t rd(uint32_t addr) { return core.cpu.read(addr); }
  void wr(uint32_t addr, uint32_t v) { core.cpu.write(addr, v); }
  void until(uint32_t addr, uint32_t mask, uint32_t expect) {
    ASSERT_TRUE(core.cpu.wait(addr, mask, expect, 10'000'000));
  }

  // SYSCLK = PCLK1 from the PLL: HSE 8 MHz x12 /4 = 24 MHz or HSI 16 MHz x6 /3 = 32 MHz.
  void pll_clock(bool hse) {
    wr(kPwr + pwr::CR, pwr::cr::kVosRange1 << pwr::cr::VOS_SHIFT);
    until(kPwr + pwr::CSR, pwr::csr::VOSF, 0);
    wr(kFlashIf + flash::ACR, flash::acr::ACC64);
    wr(kFlashIf + flash::ACR, flash::acr::ACC64 | flash::acr::PRFTEN | flash::acr::LATENCY);
    uint32_t cfgr;
    if (hse) {
      wr(kRccCr, rd(kRccCr) | rcc::cr::HSEBYP | rcc::cr::HSEON);
      until(kRccCr, rcc::cr::HSERDY, rcc::cr::HSERDY);
      cfgr = rcc::cfgr::PLLSRC | (rcc::cfgr::kPllMulX12 << rcc::cfgr::PLLMUL_SHIFT) |
             (rcc::cfgr::kPllDiv4 << rcc::cfgr::PLLDIV_SHIFT);
    } else {
      wr(kRccCr, rd(kRccCr) | rcc::cr::HSION);
      until(kRccCr, rcc::cr::HSIRDY, rcc::cr::HSIRDY);
      cfgr = (rcc::cfgr::kPllMulX6 << rcc::cfgr::PLLMUL_SHIFT) |
             (rcc::cfgr::kPllDiv3 << rcc::cfgr::PLLDIV_SHIFT);
    }
    wr(kRcc + rcc::CFGR, cfgr);
    wr(kRccCr, rd(kRccCr) | rcc::cr::PLLON);
    until(kRccCr, rcc::cr::PLLRDY, rcc::cr::PLLRDY);
    wr(kRcc + rcc::CFGR, cfgr | rcc::cfgr::kSrcPll);
    until(kRcc + rcc::CFGR, rcc::cfgr::SWS, rcc::cfgr::kSrcPll << rcc::cfgr::SWS_SHIFT);
    ASSERT_EQ(rcc.pclk1_hz(), hse ? 24'000'000u : 32'000'000u);
  }
  void route_tx() {
    wr(kGpioA + gpio::AFRL, gpio::kAfUsart2 << 8);
    wr(kGpioA + gpio::MODER, rd(kGpioA + gpio::MODER) | (gpio::kModeAlternate << 4));
  }
  // 24 MHz, 9600 8N1, TX routed; the idle frame that setting TE sends is
  // left to go out.
  void open(uint32_t cr1 = kOn) {
    pll_clock(true);
    route_tx();
    wr(kBrr, 0x9C4);
    wr(kCr1, cr1);
    run_to(core.clock.now() + frames_24(1));
  }
  // Waits for TXE, then writes DR; returns the write's time.
  Ns put(uint8_t byte) {
    until(kSr, usart::sr::TXE, usart::sr::TXE);
    wr(kDr, byte);
    return core.clock.now();
  }
  void run_to(Ns t) {
    core.cpu.spend(
        core.clock.now() < t ? ns_to_cycles(t - core.clock.now(), core.clock.cpu_hz()) + 1 : 1);
  }
  // SR at exactly `t`, read from an event so no CPU access intervenes.
  uint32_t sr_at(Ns t) {
    uint32_t v = 0;
    Event probe{core.clock.events(), [&] { v = usart.read(usart::SR); }};
    probe.schedule(t);
    run_to(t);
    return v;
  }
  // The observer was told of every frame the line carried, its start as it
  // began and its end as it was over, each edge where the frame was sent.
  void expect_told_as_sent() {
    ASSERT_EQ(line.told.size(), frames.size());
    EXPECT_EQ(line.starts_not_ended, 0);
    for (size_t k = 0; k < frames.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "frame " << k);
      const UsartFrame& f = line.told[k].frame;
      EXPECT_EQ(f.start, frames[k].start);
      EXPECT_EQ(f.end, frames[k].end);
      EXPECT_EQ(line.told[k].start_told, f.start);
      EXPECT_EQ(line.told[k].end_told, f.end);
      EXPECT_EQ(f.edge(0), f.start);
      EXPECT_EQ(f.edge(f.halves()), f.end);
      EXPECT_EQ(f.data & 0xFFu, frames[k].byte);
    }
  }
};

TEST_F(UsartTest, TransmitterIsEmptyAndCompleteAfterReset) {
  EXPECT_EQ(rd(kSr), usart::sr::TXE | usart::sr::TC);
  EXPECT_EQ(rd(kCr1), 0u);
  EXPECT_EQ(rd(kBrr), 0u);
}

TEST_F(UsartTest, TakesTwoBytesAtOnceThenOnePerFrameTime) {
  open();
  const Ns t0 = put('a');
  EXPECT_TRUE(rd(kSr) & usart::sr::TXE);  // 'a' went straight to the shift register
  wr(kDr, 'b');
  EXPECT_FALSE(rd(kSr) & usart::sr::TXE);  // 'b' waits in the data register
  EXPECT_FALSE(sr_at(t0 + frames_24(1) - 1) & usart::sr::TXE);
  EXPECT_TRUE(sr_at(t0 + frames_24(1)) & usart::sr::TXE);
  put('c');
  EXPECT_FALSE(sr_at(t0 + frames_24(3) - 1) & usart::sr::TC);
  EXPECT_TRUE(sr_at(t0 + frames_24(3)) & usart::sr::TC);

  ASSERT_EQ(frames.size(), 3u);
  const char bytes[] = "abc";
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(frames[k].byte, bytes[k]);
    EXPECT_EQ(frames[k].start, t0 + frames_24(k));
    EXPECT_EQ(frames[k].end, t0 + frames_24(k + 1));
  }
  expect_told_as_sent();
}

TEST_F(UsartTest, SettingTeSendsAnIdleFrameFirst) {
  pll_clock(true);
  route_tx();
  wr(kBrr, 0x9C4);
  wr(kCr1, kOn);
  const Ns t0 = core.clock.now();
  wr(kDr, 'a');
  // The shifter is busy with the idle frame: 'a' waits in the data register.
  EXPECT_FALSE(rd(kSr) & usart::sr::TXE);
  EXPECT_FALSE(sr_at(t0 + frames_24(1) - 1000) & usart::sr::TXE);
  run_to(t0 + frames_24(3));
  ASSERT_EQ(frames.size(), 1u);  // the idle frame is no character
  EXPECT_EQ(frames[0].byte, 'a');
  EXPECT_GE(frames[0].start, t0 + frames_24(1) - 1000);
  EXPECT_LE(frames[0].start, t0 + frames_24(1));
  // TE cleared and set again: another idle frame.
  wr(kCr1, kOn & ~usart::cr1::TE);
  wr(kCr1, kOn);
  const Ns t1 = core.clock.now();
  wr(kDr, 'b');
  run_to(t1 + frames_24(3));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_GE(frames[1].start, t1 + frames_24(1) - 1000);
  expect_told_as_sent();  // the idle frames are not on the line
}

TEST_F(UsartTest, TcClearsBySrReadThenDrWriteOrByWritingZero) {
  open();
  // A DR write with no SR read before it leaves TC set.
  wr(kDr, 'x');
  EXPECT_TRUE(rd(kSr) & usart::sr::TC);
  run_to(core.clock.now() + frames_24(1));
  // SR read (just done by the wait), then DR write: TC clears until the frame is out.
  const Ns t = put('y');
  EXPECT_FALSE(rd(kSr) & usart::sr::TC);
  EXPECT_FALSE(sr_at(t + frames_24(1) - 1) & usart::sr::TC);
  EXPECT_TRUE(sr_at(t + frames_24(1)) & usart::sr::TC);
  // Writing 1 leaves it, writing 0 clears it.
  wr(kSr, 0xFFFF'FFFFu);
  EXPECT_TRUE(rd(kSr) & usart::sr::TC);
  wr(kSr, ~usart::sr::TC);
  EXPECT_EQ(rd(kSr), usart::sr::TXE);
}

TEST_F(UsartTest, FrameTimeFollowsBrrAndFrameFormat) {
  open();
  const struct {
    uint32_t brr, cr1, stop;
    uint64_t half_bits, cycles_per_bit;
  } cases[] = {
      {0x9C4, 0, usart::cr2::kStop1, 20, 2500},                         // 9600 8N1
      {0x9C4, usart::cr1::M, usart::cr2::kStop1, 22, 2500},             // 9 data bits
      {0x9C4, usart::cr1::PCE, usart::cr2::kStop1, 20, 2500},           // 7 data bits + parity
      {0x9C4, 0, usart::cr2::kStop2, 22, 2500},                         // 2 stop bits
      {0x9C4, 0, usart::cr2::kStop1_5, 21, 2500},                       // 1.5 stop bits
      {0x9C4, 0, usart::cr2::kStop0_5, 19, 2500},                       // 0.5 stop bits
      {0x4E2, 0, usart::cr2::kStop1, 20, 1250},                         // 19200 baud
      {0x9C2, usart::cr1::OVER8, usart::cr2::kStop1, 20, 156 * 8 + 2},  // 19200, OVER8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "BRR " << c.brr << " CR1 " << c.cr1 << " STOP " << c.stop);
    frames.clear();
    line.told.clear();
    wr(kCr1, 0);
    wr(kBrr, c.brr);
    wr(kCr2, c.stop << usart::cr2::STOP_SHIFT);
    wr(kCr1, kOn | c.cr1);
    put(0x55);
    until(kSr, usart::sr::TC, usart::sr::TC);
    ASSERT_EQ(frames.size(), 1u);
    // It follows the idle frame in one run of frames: its start is that
    // frame's end, rounded to the ns.
    EXPECT_NEAR(static_cast<double>(frames[0].end - frames[0].start),
                static_cast<double>(cycles_to_ns(c.half_bits * c.cycles_per_bit, 2 * 24'000'000)),
                1.0);
    expect_told_as_sent();
  }
}

TEST_F(UsartTest, EvenParityReplacesTheTopDataBit) {
  open(kOn | usart::cr1::PCE);
  put(0x01);  // one 1 among bits 0..6: parity bit 7 set
  put(0x83);  // bits 0..6 hold two 1s: parity bit clear
  until(kSr, usart::sr::TC, usart::sr::TC);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].byte, 0x81);
  EXPECT_EQ(frames[1].byte, 0x03);
  expect_told_as_sent();  // the bits as they went out, parity included
}

struct UsartClockTest : UsartTest, ::testing::WithParamInterface<bool> {};

TEST_P(UsartClockTest, LongStreamKeepsExactFrameTimes) {
  const bool hse = GetParam();
  pll_clock(hse);
  route_tx();
  wr(kBrr, hse ? 0x9C4 : 0xD05);
  wr(kCr1, kOn);
  run_to(core.clock.now() + frames_24(2));  // the idle frame
  constexpr int kFrames = 1000;
  for (int k = 0; k < kFrames; ++k) put(static_cast<uint8_t>(k));
  until(kSr, usart::sr::TC, usart::sr::TC);
  ASSERT_EQ(frames.size(), size_t{kFrames});
  const Ns t0 = frames[0].start;
  for (int k = 0; k < kFrames; ++k) {
    const Ns end = t0 + (hse ? frames_24(k + 1) : frames_32(k + 1));
    ASSERT_EQ(frames[k].start, k == 0 ? t0 : frames[k - 1].end) << "frame " << k;
    ASSERT_EQ(frames[k].end, end) << "frame " << k;
  }
  // 1000 frames: 1.041666666 s at 24 MHz, 1.0415625 s at 32 MHz, to the ns.
  EXPECT_EQ(frames.back().end - t0, hse ? 1'041'666'666u : 1'041'562'500u);
  expect_told_as_sent();
}

INSTANTIATE_TEST_SUITE_P(Pll, UsartClockTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hse24MHz" : "Hsi32MHz"; });

TEST_F(UsartTest, FramesReachTheLineOnlyWhenRoutedAndEnabled) {
  pll_clock(true);
  wr(kBrr, 0x9C4);
  const struct {
    bool routed;
    uint32_t cr1;
    bool sent;  // the frame goes out (TXE and TC come back)
  } cases[] = {
      {false, kOn, true},
      {true, usart::cr1::UE, false},
      {true, usart::cr1::TE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "routed " << c.routed << " CR1 " << c.cr1);
    wr(kGpioA + gpio::MODER, c.routed ? gpio::kModeAlternate << 4 : 0);
    wr(kGpioA + gpio::AFRL, gpio::kAfUsart2 << 8);
    wr(kCr1, c.cr1);
    rd(kSr);
    wr(kDr, 'z');
    run_to(core.clock.now() + frames_24(2));
    EXPECT_EQ(rd(kSr) & (usart::sr::TXE | usart::sr::TC),
              c.sent ? usart::sr::TXE | usart::sr::TC : 0u);
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(line.told.empty());
    wr(kCr1, 0);
  }
  // Routed and enabled: the byte left in the data register goes out after
  // the idle frame.
  route_tx();
  wr(kCr1, kOn);
  run_to(core.clock.now() + frames_24(2));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].byte, 'z');
}

TEST_F(UsartTest, TransmitterFlagsDriveTheInterruptLine) {
  open(kOn | usart::cr1::TXEIE);
  EXPECT_TRUE(core.nvic.pending(irqn::kUsart2));  // TXE is set
  wr(kCr1, kOn | usart::cr1::TCIE);
  put('a');  // clears TC
  wr(kNvicIcpr + 4, 1u << (irqn::kUsart2 - 32));
  EXPECT_FALSE(core.nvic.pending(irqn::kUsart2));
  until(kSr, usart::sr::TC, usart::sr::TC);
  EXPECT_TRUE(core.nvic.pending(irqn::kUsart2));
}

TEST_F(UsartTest, ReceivedByteSetsRxneAndAnUnreadOneOverruns) {
  open(kOn | usart::cr1::RE | usart::cr1::RXNEIE);
  usart.receive('1');
  EXPECT_TRUE(core.nvic.pending(irqn::kUsart2));
  EXPECT_TRUE(rd(kSr) & usart::sr::RXNE);
  EXPECT_EQ(rd(kDr), uint32_t{'1'});
  EXPECT_FALSE(rd(kSr) & usart::sr::RXNE);

  usart.receive('2');
  usart.receive('3');
  EXPECT_TRUE(rd(kSr) & usart::sr::ORE);  // SR read ...
  EXPECT_EQ(rd(kDr), uint32_t{'2'});      // ... then DR read clears ORE; '3' is lost
  EXPECT_EQ(rd(kSr) & (usart::sr::ORE | usart::sr::RXNE), 0u);

  wr(kCr1, kOn);  // receiver off
  usart.receive('4');
  EXPECT_FALSE(rd(kSr) & usart::sr::RXNE);
}

}  // namespace
}  // namespace vsoc
