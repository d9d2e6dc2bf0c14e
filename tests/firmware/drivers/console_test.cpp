#include "mbed/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/terminal.h"
#include "drivers/clock_tree.h"
#include "drivers/usart.h"
#include "regs/stm32l152re.h"
#include "virtual_chip.h"
#include "vsoc/models/usart.h"

namespace {

using namespace stm32;
using vsoc::Ns;

struct Line {
  Ns start, end;
  std::string text;
};

struct ConsoleTest : ::testing::Test, vsoc::Observer {
  corvane::test::VirtualChip chip;
  vsoc::Usart usart{chip.clock, chip.nvic, chip.rcc, chip.gpioa};
  std::string out;
  std::vector<Line> lines;
  board::Terminal terminal{[this](const char* d, std::size_t n) { out.append(d, n); }, this};

  ConsoleTest() {
    chip.bus.map(kUsart2, 0x400, usart, chip.rcc.apb1_gate(rcc::apb1enr::USART2EN));
    terminal.connect(usart);
  }
  void console(Ns t, Ns end_ns, std::string_view line) override {
    lines.push_back({t, end_ns, std::string(line)});
  }
};

// 10 bits of 2500 PCLK1 cycles at 24 MHz: 1.0417 ms.
constexpr Ns frames(uint64_t n) {
  return vsoc::cycles_to_ns(n * 25'000, 24'000'000);
}

TEST_F(ConsoleTest, FirstCharacterOpensThePort) {
  drivers::ClockTree::init_system_clock();
  EXPECT_EQ(chip.rcc.read(rcc::APB1ENR) & rcc::apb1enr::USART2EN, 0u);
  mbed::console_putc('x');
  EXPECT_TRUE(chip.gpioa.routes(2, gpio::kAfUsart2));
  EXPECT_TRUE(chip.gpioa.routes(3, gpio::kAfUsart2));
  EXPECT_EQ(usart.read(usart::CR1), usart::cr1::UE | usart::cr1::TE | usart::cr1::RE);
  EXPECT_EQ(usart.read(usart::CR2), 0u);  // 1 stop bit
  drivers::Usart::flush();
  EXPECT_EQ(out, "x");
}

// BRR = PCLK1 / baud rounded to the nearest sixteenth, as mantissa [15:4]
// and fraction [3:0]; the frame then lasts 10 x BRR PCLK1 cycles. Baud 0: the
// console's own port, opened by its first character.
TEST_F(ConsoleTest, BaudRateRegisterIsTheRunningClockOverTheRateRounded) {
  const struct {
    bool hse;
    uint32_t pclk1, baud;
    uint32_t mantissa, fraction;
  } cases[] = {
      {true, 24'000'000, 0, 156, 4},        // 2500: 9600 exactly
      {false, 32'000'000, 0, 208, 5},       // 3333.3
      {false, 32'000'000, 115'200, 17, 6},  // 277.78: truncated, 17.5
      {true, 24'000'000, 57'600, 26, 1},    // 416.67: truncated, 26.0
      {false, 32'000'000, 57'600, 34, 12},  // 555.56: truncated, 34.11
      {false, 32'000'000, 19'200, 104, 3},  // 1666.67: truncated, 104.2
      {true, 24'000'000, 115'200, 13, 0},   // 208.33: rounds down
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pclk1 << " Hz, " << c.baud << " baud");
    corvane::test::VirtualChip other;
    vsoc::Usart u{other.clock, other.nvic, other.rcc, other.gpioa};
    other.bus.map(kUsart2, 0x400, u, other.rcc.apb1_gate(rcc::apb1enr::USART2EN));
    Ns start = 0, end = 0;
    u.on_tx([&](Ns s, Ns e, uint8_t) { start = s, end = e; });
    other.rcc.set_hse_present(c.hse);
    EXPECT_EQ(drivers::ClockTree::init_system_clock(), c.pclk1);
    if (c.baud == 0) {
      mbed::console_putc('.');
    } else {
      drivers::Usart::init(c.baud);
      drivers::Usart::putc('.');
    }
    drivers::Usart::flush();
    const uint32_t brr = u.read(usart::BRR);
    EXPECT_EQ(brr >> 4, c.mantissa);
    EXPECT_EQ(brr & 0xF, c.fraction);
    // After the idle frame, in one run of frames: the start is rounded to the ns.
    EXPECT_NEAR(
        static_cast<double>(end - start),
        static_cast<double>(vsoc::cycles_to_ns(10 * (c.mantissa * 16 + c.fraction), c.pclk1)), 1.0);
  }
  port::host::attach(&chip.cpu);
}

TEST_F(ConsoleTest, LineOfTwentyEightCharactersTakesTheIdleFrameAndTwentySixFrameTimesToWrite) {
  drivers::ClockTree::init_system_clock();
  const std::string line = "A0 = 1650 mV, duty 50.00 %\r\n";
  ASSERT_EQ(line.size(), 28u);
  const Ns t0 = chip.clock.now();
  mbed::console_write(line.data(), line.size());
  const Ns took = chip.clock.now() - t0;
  // Opening the port sends the idle frame; then two bytes are taken at once,
  // each later one waits a frame.
  EXPECT_GE(took, frames(27));
  EXPECT_LT(took, frames(27) + 50 * vsoc::kUs);

  drivers::Usart::flush();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, line);
  EXPECT_GE(lines[0].start - t0, frames(1) - 1);  // the idle frame
  EXPECT_LT(lines[0].start - t0, frames(1) + 20 * vsoc::kUs);
  EXPECT_NEAR(static_cast<double>(lines[0].end - lines[0].start), static_cast<double>(frames(28)),
              1.0);
  EXPECT_EQ(out, line);
}

TEST_F(ConsoleTest, BytesPassUnchanged) {
  drivers::ClockTree::init_system_clock();
  const char bytes[] = {'a', '\n', 'b', '\0', '\xFF', '\r'};
  mbed::console_write(bytes, sizeof bytes);
  drivers::Usart::flush();
  EXPECT_EQ(out, std::string(bytes, sizeof bytes));  // no CR added before LF
  terminal.flush();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "a\n");
  EXPECT_EQ(lines[1].text, std::string("b\0\xFF\r", 4));
}

}  // namespace
