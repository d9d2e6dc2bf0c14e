#include "drivers/i2c_master.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "board/i2c_bus.h"
#include "board/mcp4725.h"
#include "drivers/clock_tree.h"
#include "drivers/nvic.h"
#include "mbed/i2c.h"
#include "regs/stm32l152re.h"
#include "virtual_chip.h"
#include "vsoc/models/i2c.h"
#include "vsoc/observer.h"

namespace {

using namespace stm32::i2c;
using drivers::ClockTree;
using drivers::I2cMaster;
using vsoc::kMs;
using vsoc::kUs;
using vsoc::Ns;

struct Recorder : vsoc::Observer {
  std::vector<vsoc::I2cTransaction> frames;
  void i2c(const vsoc::I2cTransaction& tr) override { frames.push_back(tr); }
};

// A device at 0x50 that NACKs the nth byte written to it (the second by default).
struct PickyDevice : board::I2cDevice {
  explicit PickyDevice(int nack_at = 2) : nack_at(nack_at) {}
  int nack_at;
  int n = 0;
  uint8_t address7() const override { return 0x50; }
  bool on_address(Ns, bool) override {
    n = 0;
    return true;
  }
  bool on_write(Ns, uint8_t) override { return ++n != nack_at; }
  uint8_t on_read(Ns) override { return 0; }
  void on_end(Ns) override {}
};

struct I2cMasterTest : ::testing::Test {
  corvane::test::VirtualChip chip;
  vsoc::I2c i2c{chip.clock, chip.nvic, chip.rcc, chip.gpiob};
  board::I2cBus bus;
  board::Mcp4725 dac;
  Recorder seen;
  I2cMaster master;

  I2cMasterTest() {
    chip.bus.map(stm32::kI2c1, 0x400, i2c, chip.rcc.apb1_gate(stm32::rcc::apb1enr::I2C1EN));
    i2c.attach(&bus);
    bus.add(dac);
    bus.set_observer(&seen);
  }
  void start_24mhz() {
    ClockTree::init_system_clock();
    master.init(100'000);
  }
  void idle(Ns d) { chip.cpu.spend(vsoc::ns_to_cycles(d, chip.clock.cpu_hz())); }
  int write_code(uint16_t code, bool repeated = false) {
    const char frame[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return master.write(0xC0, frame, 2, repeated);
  }
};

struct InitCase {
  const char* name;
  bool hse;
  uint32_t bus_hz;
  uint32_t freq, ccr, trise;
};

const InitCase kInitCases[] = {
    {"Hse24MHz100k", true, 100'000, 24, 120, 25},
    {"Hsi32MHz100k", false, 100'000, 32, 160, 33},
    {"Hse24MHz400kFastMode", true, 400'000, 24, ccr::FS | 20, 8},
    {"Hsi32MHz50k", false, 50'000, 32, 320, 33},
};

struct Init : I2cMasterTest, ::testing::WithParamInterface<InitCase> {};

TEST_P(Init, ConfiguresFromTheRunningClock) {
  const InitCase& c = GetParam();
  chip.rcc.set_hse_present(c.hse);
  ClockTree::init_system_clock();
  master.init(c.bus_hz);
  EXPECT_EQ(i2c.read(CR2) & cr2::FREQ, c.freq);
  EXPECT_EQ(i2c.read(CCR), c.ccr);
  EXPECT_EQ(i2c.read(TRISE), c.trise);
  EXPECT_EQ(i2c.read(OAR1) & oar1::ADDMODE, 0u);  // 7-bit addressing
  EXPECT_EQ(i2c.read(CR1), cr1::PE);
  for (int pin : {8, 9}) {
    EXPECT_TRUE(chip.gpiob.routes(pin, stm32::gpio::kAfI2c1)) << pin;
    EXPECT_TRUE(chip.gpiob.open_drain(pin)) << pin;
    EXPECT_EQ(chip.gpiob.pull(pin), stm32::gpio::kPullNone) << pin;
  }
}

INSTANTIATE_TEST_SUITE_P(I2cMaster, Init, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cMasterTest, WritesTheDacFrameAndReleasesTheBus) {
  start_24mhz();
  EXPECT_EQ(write_code(2047), 0);
  idle(20 * kUs);  // the STOP goes out after the call returns
  ASSERT_EQ(seen.frames.size(), 1u);
  const vsoc::I2cTransaction& f = seen.frames[0];
  EXPECT_EQ(f.addr7, 0x60);
  EXPECT_FALSE(f.read);
  EXPECT_EQ(f.data, (std::vector<uint8_t>{0x07, 0xFF}));
  EXPECT_TRUE(f.ack);
  EXPECT_EQ(dac.code(), 2047);
  EXPECT_EQ(i2c.read(SR2), 0u);
}

TEST_F(I2cMasterTest, AbsentDacGivesUpAtThePollBoundAndTheNextWriteStillWorks) {
  start_24mhz();
  dac.set_present(false);
  const Ns t0 = chip.clock.now();
  EXPECT_EQ(write_code(100), 1);
  // The NACK does not end the wait for ADDR: it gives up after its poll
  // bound, then releases the bus.
  const uint64_t cycles = vsoc::ns_to_cycles(chip.clock.now() - t0, chip.clock.cpu_hz());
  const uint64_t bound = uint64_t{I2cMaster::kPollBound} * host_costs::kImagePollCycles;
  EXPECT_GE(cycles, bound);
  // The START, the address byte's accesses and the driver's code around them.
  EXPECT_LT(cycles, bound + 600);
  idle(20 * kUs);
  EXPECT_EQ(i2c.read(SR1), 0u);  // AF cleared
  EXPECT_EQ(i2c.read(SR2), 0u);  // STOP went out
  ASSERT_EQ(seen.frames.size(), 1u);
  EXPECT_FALSE(seen.frames[0].ack);

  dac.set_present(true);
  EXPECT_EQ(write_code(3000), 0);
  EXPECT_EQ(dac.code(), 3000);
}

TEST_F(I2cMasterTest, ByteNackFailsAndReleasesTheBus) {
  start_24mhz();
  PickyDevice picky;
  bus.add(picky);
  const char three[3] = {1, 2, 3};
  const Ns t0 = chip.clock.now();
  EXPECT_EQ(master.write(0xA0, three, 3, false), 1);
  // The wait for TXE after the NACKed byte runs to its bound.
  const uint64_t cycles = vsoc::ns_to_cycles(chip.clock.now() - t0, chip.clock.cpu_hz());
  EXPECT_GE(cycles, uint64_t{I2cMaster::kPollBound} * host_costs::kImagePollCycles);
  idle(20 * kUs);
  ASSERT_EQ(seen.frames.size(), 1u);
  EXPECT_EQ(seen.frames[0].data, (std::vector<uint8_t>{1, 2}));  // nothing after the NACK
  EXPECT_FALSE(seen.frames[0].ack);
  EXPECT_EQ(i2c.read(SR2), 0u);
  EXPECT_EQ(write_code(5), 0);
}

// A held bus: SB never rises and the write gives up after 4096 polls of
// SR1. On the Cortex-M3 with one flash wait state a poll that does not see
// its flag (load, test, branch, count, branch back) takes 12 cycles, so the
// write lasts 4096 x 12 cycles plus the few accesses around the wait.
struct HeldBusCase {
  const char* name;
  bool hse;  // HSE: 24 MHz, else HSI: 32 MHz
  Ns min_ns, max_ns;
};

const HeldBusCase kHeldBusCases[] = {
    {"Hse24MHz", true, 2'048'000, 2'048'000 + 20'000},   // 49'152 cycles and the accesses
    {"Hsi32MHz", false, 1'536'000, 1'536'000 + 15'000},  // the same at 32 MHz
};

void PrintTo(const HeldBusCase& c, std::ostream* os) {
  *os << c.name;
}

struct HeldBus : I2cMasterTest, ::testing::WithParamInterface<HeldBusCase> {};

TEST_P(HeldBus, WriteGivesUpAfterAboutFourThousandPolls) {
  const HeldBusCase& c = GetParam();
  chip.rcc.set_hse_present(c.hse);
  ClockTree::init_system_clock();
  master.init(100'000);
  i2c.set_bus_held(true);  // another master: no START, SB never rises
  const Ns t0 = chip.clock.now();
  EXPECT_EQ(write_code(1), 1);
  const Ns took = chip.clock.now() - t0;
  EXPECT_GE(took, c.min_ns);
  EXPECT_LE(took, c.max_ns);
  // The START request was withdrawn: nothing happens when the bus frees.
  EXPECT_EQ(i2c.read(CR1), cr1::PE);
  i2c.set_bus_held(false);
  idle(1 * kMs);
  EXPECT_TRUE(seen.frames.empty());
  EXPECT_EQ(write_code(2), 0);
}

INSTANTIATE_TEST_SUITE_P(I2cMaster, HeldBus, ::testing::ValuesIn(kHeldBusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cMasterTest, BackToBackFramesRunAtTheBusRate) {
  start_24mhz();
  constexpr int kFrames = 200;
  const Ns t0 = chip.clock.now();
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(write_code(static_cast<uint16_t>(i * 20)), 0);
  const Ns elapsed = chip.clock.now() - t0;
  const uint64_t per_second = uint64_t{kFrames} * vsoc::kS / elapsed;
  EXPECT_GE(per_second, 3300u);
  EXPECT_LE(per_second, 3600u);
  idle(20 * kUs);
  ASSERT_EQ(seen.frames.size(), static_cast<size_t>(kFrames));
  // START to STOP: half a period of START, 27 bits and the STOP, plus the
  // driver's code where the bus waits for it (SB, ADDR, BTF: some 130 cycles,
  // 5.5 us at 24 MHz).
  const vsoc::I2cTransaction& f = seen.frames[kFrames / 2];
  EXPECT_GE(f.end_ns - f.start_ns, 5 * kUs + 270 * kUs + 10 * kUs);
  EXPECT_LE(f.end_ns - f.start_ns, 5 * kUs + 270 * kUs + 10 * kUs + 7 * kUs);
  EXPECT_EQ(f.data, (std::vector<uint8_t>{0x07, 0xD0}));  // 100 x 20 = 2000
}

TEST_F(I2cMasterTest, ReadsOneTwoAndMoreBytesAndNacksTheLast) {
  start_24mhz();
  const std::vector<uint8_t> regs = {0xC0, 0x80, 0x00, 0x08, 0x00};  // status, DAC, EEPROM
  for (int n = 1; n <= 5; ++n) {
    char buf[5] = {};
    ASSERT_EQ(master.read(0xC0, buf, n, false), 0) << n;
    idle(20 * kUs);
    for (int i = 0; i < n; ++i) EXPECT_EQ(static_cast<uint8_t>(buf[i]), regs[i]) << n << ":" << i;
    // Exactly n bytes were clocked: the master NACKed the last one.
    ASSERT_EQ(seen.frames.size(), static_cast<size_t>(n));
    EXPECT_TRUE(seen.frames.back().read);
    EXPECT_EQ(seen.frames.back().data.size(), static_cast<size_t>(n));
    EXPECT_EQ(i2c.read(SR2), 0u);
  }
}

TEST_F(I2cMasterTest, RepeatedStartChainsTransfersWithoutStop) {
  start_24mhz();
  const char cmd[3] = {0x40, 0x12, 0x30};  // write DAC register: 0x123
  EXPECT_EQ(master.write(0xC0, cmd, 3, true), 0);
  idle(100 * kUs);
  EXPECT_EQ(i2c.read(SR2) & sr2::MSL, sr2::MSL);  // bus still ours
  char buf[3];
  EXPECT_EQ(master.read(0xC0, buf, 3, false), 0);
  idle(20 * kUs);
  EXPECT_EQ(static_cast<uint8_t>(buf[1]), 0x12);
  EXPECT_EQ(static_cast<uint8_t>(buf[2]), 0x30);
  ASSERT_EQ(seen.frames.size(), 2u);
  EXPECT_EQ(seen.frames[0].end_ns, seen.frames[1].start_ns);  // ended by the repeated START
}

// An interrupt that keeps the CPU for 150 us lands before every register
// access and inside every poll of a transfer; SCL stretching absorbs it.
struct Preempted : I2cMasterTest, ::testing::WithParamInterface<int> {
  static constexpr int kIrq = stm32::irqn::kTim5;
  // Just under one register access (4 cycles at 24 MHz): no access or poll
  // window is skipped.
  static constexpr Ns kStep = 166;
  int taken = 0;
  vsoc::Event raise{chip.clock.events(), [this] { chip.nvic.set_line(kIrq, true); }};
  PickyDevice nacks_third{3};
  Preempted() {
    bus.add(nacks_third);
    chip.cpu.set_interrupt_handler([this](int) {
      ++taken;
      chip.nvic.set_line(kIrq, false);
      chip.cpu.spend(150 * 24);
    });
  }
  // The transfer under test (2: the DAC write frame; 3: a write whose last
  // byte is NACKed, which must fail however late a byte before it went out;
  // -n: a read of n bytes), checked against what went over the bus.
  void transfer(int kind, uint8_t tag) {
    seen.frames.clear();
    if (kind == 3) {
      const char three[3] = {1, 2, static_cast<char>(tag)};
      ASSERT_EQ(master.write(0xA0, three, 3, false), 1);
      idle(20 * kUs);
      ASSERT_EQ(seen.frames.size(), 1u);
      EXPECT_EQ(seen.frames[0].data, (std::vector<uint8_t>{1, 2, tag}));
      EXPECT_FALSE(seen.frames[0].ack);
    } else if (kind > 0) {
      ASSERT_EQ(write_code(tag), 0);
      idle(20 * kUs);
      ASSERT_EQ(seen.frames.size(), 1u);
      EXPECT_EQ(seen.frames[0].data[1], tag);
    } else {
      char buf[5] = {};
      ASSERT_EQ(master.read(0xC0, buf, -kind, false), 0);
      idle(20 * kUs);
      ASSERT_EQ(seen.frames.size(), 1u);
      EXPECT_EQ(seen.frames[0].data.size(), static_cast<size_t>(-kind));
      EXPECT_EQ(std::string(buf, -kind), std::string("\xC0\x80\x00\x08\x00", -kind));
    }
  }
};

TEST_P(Preempted, TransferStillSucceeds) {
  const int kind = GetParam();
  start_24mhz();
  drivers::Nvic::enable(Preempted::kIrq);
  const Ns t0 = chip.clock.now();
  transfer(kind, 0);
  const Ns span = chip.clock.now() - t0;
  uint8_t tag = 0;
  for (Ns offset = 0; offset < span; offset += kStep) {
    SCOPED_TRACE(offset);
    taken = 0;
    raise.schedule(chip.clock.now() + offset);
    transfer(kind, ++tag);
    if (HasFatalFailure()) return;
    ASSERT_EQ(taken, 1);
  }
  // Thousands of transfers (a NACKed one waits out its poll bound), still
  // well inside the microsecond counter's range.
  EXPECT_LT(chip.clock.now(), 60 * vsoc::kS);
}

INSTANTIATE_TEST_SUITE_P(I2cMaster, Preempted, ::testing::Values(2, 3, -1, -2, -3, -5),
                         [](const auto& info) {
                           return info.param == 2   ? std::string("Write")
                                  : info.param == 3 ? std::string("WriteNackedLast")
                                                    : "Read" + std::to_string(-info.param);
                         });

TEST_F(I2cMasterTest, MbedI2cIsAHundredKilohertzMasterOnD14D15) {
  ClockTree::init_system_clock();
  mbed::I2C bus_api(I2C_SDA, I2C_SCL);
  EXPECT_EQ(i2c.read(CCR), 120u);
  EXPECT_EQ(i2c.read(CR1), cr1::PE);
  const char frame[2] = {0x0F, static_cast<char>(0xFF)};
  EXPECT_EQ(bus_api.write(0xC0, frame, 2), 0);
  EXPECT_EQ(dac.code(), 4095);
  bus_api.frequency(400'000);
  EXPECT_EQ(i2c.read(CCR), ccr::FS | 20);
  char status;
  EXPECT_EQ(bus_api.read(0xC0, &status, 1), 0);
  EXPECT_EQ(static_cast<uint8_t>(status), 0xC0);

  mbed::I2C elsewhere(PA_2, PA_3);
  EXPECT_EQ(elsewhere.write(0xC0, frame, 2), 1);
}

}  // namespace
