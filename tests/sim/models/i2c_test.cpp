#include "vsoc/models/i2c.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "host_core.h"
#include "regs/stm32l152re.h"
#include "vsoc/fault.h"
#include "vsoc/models/flash_interface.h"
#include "vsoc/models/gpio.h"
#include "vsoc/models/pwr.h"
#include "vsoc/models/rcc.h"

namespace vsoc {
namespace {

using namespace stm32::i2c;
namespace gpio = stm32::gpio;

constexpr uint32_t kHz = 16'000'000;  // HSI as SYSCLK and PCLK1
constexpr uint32_t kCcr100k = 80;
constexpr Ns kP = 10 * kUs;  // SCL period with CCR 80 at 16 MHz
constexpr Ns kHalf = kP / 2;
constexpr uint32_t kForever = 0xFFFF'FFFFu;

// What the bus wires saw, one letter per call: S start, W/R address for a
// write/read, w written byte, r read byte, P stop.
struct Call {
  char kind;
  Ns t;
  uint8_t value;
};

struct BusRecorder : I2cTarget {
  std::vector<Call> calls;
  bool ack_address = true;
  int nack_byte = -1;  // index of the written byte that is NACKed
  int written = 0;
  uint8_t next_read = 0xA0;

  void on_start(Ns t) override { calls.push_back({'S', t, 0}); }
  bool on_address(Ns t, uint8_t addr7, bool read) override {
    calls.push_back({read ? 'R' : 'W', t, addr7});
    written = 0;
    return ack_address;
  }
  bool on_write(Ns t, uint8_t byte) override {
    calls.push_back({'w', t, byte});
    return written++ != nack_byte;
  }
  uint8_t on_read(Ns t) override {
    calls.push_back({'r', t, next_read});
    return next_read++;
  }
  void on_stop(Ns t) override { calls.push_back({'P', t, 0}); }

  std::string kinds() const {
    std::string s;
    for (const Call& c : calls) s += c.kind;
    return s;
  }
  const Call& last() const { return calls.back(); }
};

// What the controller tells its observer, one letter per call as
// BusRecorder has them, each byte with the time the devices see it at (the
// address's ACK clock, a written byte's end, a read byte's start) as its
// own SCL timing places it.
struct WireLog : Observer {
  struct Told {
    char kind;
    Ns t;
    uint8_t value;  // the address without R/W, as the devices see it
    bool ack;
    I2cCondition condition;
    I2cByte byte;
    Ns told_at;
  };
  const Clock& clock;
  std::vector<Told> told;

  explicit WireLog(const Clock& c) : Observer(kI2cBus), clock(c) {}
  void i2c_condition(Ns t, I2cCondition c, const SclTiming& scl) override {
    told.push_back({c == I2cCondition::kStop ? 'P' : 'S', t, 0, false, c, {0, scl}, clock.now()});
  }
  void i2c_byte(const I2cByte& b) override {
    using Kind = I2cByte::Kind;
    const bool read = b.value & 1u;
    const char kind = b.kind == Kind::kAddress ? (read ? 'R' : 'W')
                      : b.kind == Kind::kWrite ? 'w'
                                               : 'r';
    const Ns t = b.kind == Kind::kAddress ? b.start + b.scl.scl_rise(8)
                 : b.kind == Kind::kWrite ? b.start + b.scl.scl_fall(8)
                                          : b.start;
    const uint8_t value = b.kind == Kind::kAddress ? b.value >> 1 : b.value;
    told.push_back({kind, t, value, b.ack, I2cCondition::kStart, b, clock.now()});
  }
  std::string kinds() const {
    std::string s;
    for (const Told& w : told) s += w.kind;
    return s;
  }
  std::string acks() const {  // + ACK, - NACK, of the bytes
    std::string s;
    for (const Told& w : told)
      if (w.kind != 'S' && w.kind != 'P') s += w.ack ? '+' : '-';
    return s;
  }
};

struct I2cTest : ::testing::Test {
  corvane::test::HostCore core{Rcc::kMsiHz};
  FlashInterface flash;
  Pwr pwr{core.clock};
  Rcc rcc{core.clock, flash, pwr};
  Gpio gpiob{1};
  WireLog wire{core.clock};
  I2c i2c{core.clock, core.nvic, rcc, gpiob, &wire};
  BusRecorder bus;

  I2cTest() {
    core.bus.map(stm32::kI2c1, 0x400, i2c);
    rcc.write(stm32::rcc::CR, rcc.read(stm32::rcc::CR) | stm32::rcc::cr::HSION);
    run(Rcc::kHsiStartup);
    // 16 MHz in range 2 takes one flash wait state.
    flash.write(stm32::flash::ACR, stm32::flash::acr::ACC64);
    flash.write(stm32::flash::ACR, stm32::flash::acr::ACC64 | stm32::flash::acr::LATENCY);
    rcc.write(stm32::rcc::CFGR, stm32::rcc::cfgr::kSrcHsi);
    run(1 * kUs);
    route_pins(gpio::kModeAlternate, gpio::kAfI2c1, true);
    i2c.attach(&bus);
    i2c.write(CR2, 16);
    i2c.write(CCR, kCcr100k);
    i2c.write(TRISE, 17);
    i2c.write(CR1, cr1::PE);
  }

  void route_pins(uint32_t mode, uint32_t af, bool open_drain) {
    uint32_t moder = gpiob.read(gpio::MODER) & ~(0xFu << 16);
    gpiob.write(gpio::MODER, moder | (mode << 16) | (mode << 18));
    gpiob.write(gpio::OTYPER, open_drain ? 0x300u : 0u);
    gpiob.write(gpio::AFRH, af | (af << 4));
  }

  // Lets time pass with no register access.
  void run(Ns d) {
    const uint64_t hz = core.clock.cpu_hz();
    core.cpu.spend((static_cast<unsigned __int128>(d) * hz + kS - 1) / kS);
  }
  void set_cr1(uint32_t bits) { i2c.write(CR1, i2c.read(CR1) | bits); }
  void clear_cr1(uint32_t bits) { i2c.write(CR1, i2c.read(CR1) & ~bits); }
  // Polls SR1 through the bus like a driver; returns when `flag` is seen.
  Ns wait_sr1(uint32_t flag) {
    EXPECT_TRUE(core.cpu.wait(stm32::kI2c1 + SR1, flag, flag, 1'000'000)) << "flag " << flag;
    return core.clock.now();
  }
  Ns wait_stop_done() {
    EXPECT_TRUE(core.cpu.wait(stm32::kI2c1 + CR1, cr1::STOP, 0, 1'000'000));
    return core.clock.now();
  }
  // The observer was told what the devices saw, at the same times, each when
  // it was over: a byte at the end of its ninth clock, a START as SCL falls.
  void expect_told_as_seen() {
    ASSERT_EQ(wire.kinds(), bus.kinds());
    for (size_t k = 0; k < wire.told.size(); ++k) {
      const WireLog::Told& w = wire.told[k];
      SCOPED_TRACE(testing::Message() << "call " << k << " " << w.kind);
      EXPECT_EQ(w.t, bus.calls[k].t);
      EXPECT_EQ(w.value, bus.calls[k].value);
      const SclTiming& scl = w.byte.scl;
      EXPECT_EQ(scl.pclk1_hz, i2c.scl_timing().pclk1_hz);
      EXPECT_EQ(scl.low_cycles, i2c.scl_timing().low_cycles);
      EXPECT_EQ(scl.high_cycles, i2c.scl_timing().high_cycles);
      if (w.kind == 'S')
        EXPECT_EQ(w.told_at, w.t + scl.high_ns());
      else if (w.kind == 'P')
        EXPECT_EQ(w.told_at, w.t);
      else
        EXPECT_EQ(w.told_at, w.byte.start + scl.scl_fall(8));
    }
  }

  // START, address (the 8-bit form) and ADDR cleared: the data phase is next.
  void begin(uint8_t address8) {
    set_cr1(cr1::START);
    wait_sr1(sr1::SB);
    i2c.write(DR, address8);
    wait_sr1(sr1::ADDR);
    i2c.read(SR2);
  }
};

TEST_F(I2cTest, MasterTransmitWalksThroughTheDocumentedEvents) {
  set_cr1(cr1::START);
  EXPECT_EQ(i2c.read(SR1), 0u);  // nothing on the bus yet
  wait_sr1(sr1::SB);             // EV5
  EXPECT_EQ(i2c.read(CR1) & cr1::START, 0u);
  EXPECT_EQ(i2c.read(SR2), sr2::MSL | sr2::BUSY);
  i2c.write(DR, 0xC0);
  EXPECT_EQ(i2c.read(SR1), 0u);  // SB cleared, address shifting out
  wait_sr1(sr1::ADDR);           // EV6
  EXPECT_EQ(i2c.read(SR1), sr1::ADDR | sr1::TXE);
  EXPECT_EQ(i2c.read(SR2), sr2::MSL | sr2::BUSY | sr2::TRA);
  EXPECT_EQ(i2c.read(SR1), sr1::TXE);  // SR1 then SR2 cleared ADDR
  i2c.write(DR, 0x07);
  i2c.write(DR, 0xFF);
  wait_sr1(sr1::BTF);  // EV8_2
  EXPECT_EQ(i2c.read(SR1), sr1::TXE | sr1::BTF);
  set_cr1(cr1::STOP);
  wait_stop_done();
  EXPECT_EQ(i2c.read(SR1), 0u);  // STOP cleared BTF and TXE
  EXPECT_EQ(i2c.read(SR2), 0u);  // no longer master, bus free
  EXPECT_EQ(bus.kinds(), "SWwwP");
  EXPECT_EQ(bus.calls[1].value, 0x60);
  EXPECT_EQ(bus.calls[2].value, 0x07);
  EXPECT_EQ(bus.calls[3].value, 0xFF);
  expect_told_as_seen();
  EXPECT_EQ(wire.acks(), "+++");
}

TEST_F(I2cTest, TransmitIsDoubleBufferedThroughTheShifter) {
  begin(0xC0);
  // Shifter empty: the first byte goes straight through, DR is free again.
  i2c.write(DR, 0x11);
  const Ns first = i2c.byte_start();
  EXPECT_EQ(i2c.read(SR1), sr1::TXE);
  i2c.write(DR, 0x22);  // waits in DR
  EXPECT_EQ(i2c.read(SR1), 0u);
  const Ns txe = wait_sr1(sr1::TXE);  // the shifter took the second byte
  EXPECT_GE(txe, first + 9 * kP);
  EXPECT_EQ(i2c.byte_start(), first + 9 * kP);  // back to back, no gap
  EXPECT_EQ(i2c.read(SR1) & sr1::BTF, 0u);
  wait_sr1(sr1::BTF);
  // SCL is stretched: nothing more happens on the bus until DR or STOP.
  run(100 * kUs);
  EXPECT_EQ(bus.kinds(), "SWww");
  EXPECT_EQ(bus.calls[2].t, first + 9 * kP);  // the first byte's ACK clock ends
  EXPECT_EQ(bus.calls[3].t, first + 18 * kP);
  i2c.read(SR1);
  i2c.write(DR, 0x33);  // resumes, clears BTF
  EXPECT_EQ(i2c.read(SR1), sr1::TXE);
  expect_told_as_seen();
  // Back to back: the second byte starts as the first one's ninth clock ends.
  EXPECT_EQ(wire.told[2].byte.start, first);
  EXPECT_EQ(wire.told[3].byte.start, first + wire.told[2].byte.scl.scl_fall(8));
}

// Flags whose clear sequence starts with an SR1 read: the second access
// alone does not clear them.
struct ClearCase {
  const char* name;
  uint32_t flag;
  void (*reach)(I2cTest&);
  void (*second)(I2cTest&);
};

void reach_sb(I2cTest& f) {
  f.set_cr1(cr1::START);
  f.run(kP);
}
void reach_addr(I2cTest& f) {
  reach_sb(f);
  f.i2c.read(SR1);
  f.i2c.write(DR, 0xC0);
  f.run(9 * kP);
}
void reach_btf(I2cTest& f) {
  reach_addr(f);
  f.i2c.read(SR1);
  f.i2c.read(SR2);
  f.i2c.write(DR, 0x55);
  f.run(9 * kP);
}

const ClearCase kClearCases[] = {
    {"SbByDrWrite", sr1::SB, reach_sb, [](I2cTest& f) { f.i2c.write(DR, 0xC0); }},
    {"AddrBySr2Read", sr1::ADDR, reach_addr, [](I2cTest& f) { f.i2c.read(SR2); }},
    {"BtfByDrWrite", sr1::BTF, reach_btf, [](I2cTest& f) { f.i2c.write(DR, 0x66); }},
    {"BtfByDrRead", sr1::BTF, reach_btf, [](I2cTest& f) { f.i2c.read(DR); }},
};

struct ClearSequence : I2cTest, ::testing::WithParamInterface<std::tuple<ClearCase, bool>> {};

TEST_P(ClearSequence, NeedsTheSr1ReadFirst) {
  const auto& [c, sr1_first] = GetParam();
  c.reach(*this);
  if (sr1_first) {
    ASSERT_NE(i2c.read(SR1) & c.flag, 0u);
    // Other accesses in between do not undo the SR1 read.
    i2c.read(CR1);
  }
  c.second(*this);
  EXPECT_EQ((i2c.read(SR1) & c.flag) != 0, !sr1_first);
}

INSTANTIATE_TEST_SUITE_P(I2c, ClearSequence,
                         ::testing::Combine(::testing::ValuesIn(kClearCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "AfterSr1" : "Alone");
                         });

TEST_F(I2cTest, SbHeldAddressIsNotSentUntilSbIsCleared) {
  reach_sb(*this);
  i2c.write(DR, 0xC0);  // no SR1 read: SB stays, SCL stays low
  run(20 * kP);
  EXPECT_EQ(bus.kinds(), "S");
  i2c.read(SR1);
  i2c.write(DR, 0xC0);
  run(9 * kP);
  EXPECT_EQ(bus.kinds(), "SW");
}

TEST_F(I2cTest, AddressNackSetsAfAndHoldsTheBusUntilStop) {
  bus.ack_address = false;
  i2c.write(CR2, i2c.read(CR2) | cr2::ITERREN);
  set_cr1(cr1::START);
  wait_sr1(sr1::SB);
  i2c.write(DR, 0xC0);
  wait_sr1(sr1::AF);
  EXPECT_EQ(i2c.read(SR1), sr1::AF);  // neither ADDR nor TXE
  EXPECT_TRUE(core.nvic.pending(I2c::kErrorIrq));
  run(200 * kUs);
  EXPECT_EQ(i2c.read(SR2), sr2::MSL | sr2::BUSY);  // still ours: the master must STOP
  const Ns stop_set = core.clock.now();
  set_cr1(cr1::STOP);
  const Ns done = wait_stop_done();
  EXPECT_EQ(i2c.read(SR2), 0u);
  EXPECT_EQ(bus.kinds(), "SWP");
  EXPECT_EQ(bus.last().t, stop_set + kP);
  EXPECT_LT(done - bus.last().t, 1 * kUs);
  expect_told_as_seen();
  EXPECT_EQ(wire.acks(), "-");
  // AF is rc_w0: writing 1 leaves it, writing 0 clears it.
  i2c.write(SR1, 0xFFFF);
  EXPECT_EQ(i2c.read(SR1), sr1::AF);
  i2c.write(SR1, sr1::kErrors & ~sr1::AF);
  EXPECT_EQ(i2c.read(SR1), 0u);
  // The line follows the flag.
  core.nvic.write(0x184, 1u);  // ICPR1: IRQ 32
  EXPECT_FALSE(core.nvic.pending(I2c::kErrorIrq));
}

TEST_F(I2cTest, DataNackDropsTheByteWaitingInDr) {
  bus.nack_byte = 0;
  begin(0xC0);
  i2c.write(DR, 0x11);
  i2c.write(DR, 0x22);
  wait_sr1(sr1::AF);
  EXPECT_EQ(i2c.read(SR1), sr1::AF);  // no TXE, no BTF
  run(50 * kP);
  set_cr1(cr1::STOP);
  wait_stop_done();
  EXPECT_EQ(bus.kinds(), "SWwP");  // 0x22 never went out
  expect_told_as_seen();
  EXPECT_EQ(wire.acks(), "+-");
}

TEST_F(I2cTest, StopDuringAByteFollowsThatByte) {
  begin(0xC0);
  i2c.write(DR, 0x11);
  const Ns first = i2c.byte_start();
  i2c.write(DR, 0x22);  // dropped: the STOP comes after the byte in flight
  set_cr1(cr1::STOP);
  wait_stop_done();
  EXPECT_EQ(bus.kinds(), "SWwP");
  EXPECT_EQ(bus.last().t, first + 9 * kP + kP);
}

TEST_F(I2cTest, ThreeByteFrameTakesStartNineBitsPerByteAndStop) {
  // Driver-like polled sequence through the CPU's bus.
  const uint32_t base = stm32::kI2c1;
  const Ns t0 = core.clock.now();
  core.cpu.write(base + CR1, core.cpu.read(base + CR1) | cr1::START);
  core.cpu.wait(base + SR1, sr1::SB, sr1::SB, kForever);
  core.cpu.write(base + DR, 0xC0);
  core.cpu.wait(base + SR1, sr1::ADDR, sr1::ADDR, kForever);
  core.cpu.read(base + SR2);
  for (uint8_t b : {0x07, 0xFF}) {
    core.cpu.wait(base + SR1, sr1::TXE, sr1::TXE, kForever);
    core.cpu.write(base + DR, b);
  }
  core.cpu.wait(base + SR1, sr1::BTF, sr1::BTF, kForever);
  core.cpu.write(base + CR1, core.cpu.read(base + CR1) | cr1::STOP);
  core.cpu.wait(base + CR1, cr1::STOP, 0, kForever);
  ASSERT_EQ(bus.kinds(), "SWwwP");
  // START setup half a period, then the hold; STOP one period.
  EXPECT_EQ(bus.calls[0].t, t0 + cycles_to_ns(2 * host_costs::kAccessCycles, kHz) + kHalf);
  const Ns frame = core.clock.now() - t0;
  const Ns cpu = 4 * kUs;  // register accesses and polls
  EXPECT_GE(frame, kP + 27 * kP + kP);
  EXPECT_LE(frame, kP + 27 * kP + kP + cpu);
}

struct TimingCase {
  const char* name;
  bool hsi;  // else MSI 2.097 MHz
  uint32_t ccr;
  Ns low_ns, high_ns;
};

const TimingCase kTimingCases[] = {
    {"Standard100kAt16MHz", true, 80, 5000, 5000},
    {"StandardAtMsi", false, 10, 4768, 4768},  // 10 cycles of 476.8 ns
    {"StandardBelowMinimumIsClamped", true, 1, 250, 250},
    {"FastDuty0", true, ccr::FS | 14, 1750, 875},
    {"FastDuty1", true, ccr::FS | ccr::DUTY | 2, 2000, 1125},
};

struct BusTiming : I2cTest, ::testing::WithParamInterface<TimingCase> {};

TEST_P(BusTiming, FollowsCcrAndPclk1AtStart) {
  const TimingCase& c = GetParam();
  if (!c.hsi) {
    rcc.write(stm32::rcc::CFGR, stm32::rcc::cfgr::kSrcMsi);
    run(1 * kUs);
  }
  i2c.write(CR1, 0);
  i2c.write(CR2, rcc.pclk1_hz() / 1'000'000);
  i2c.write(CCR, c.ccr);
  i2c.write(CR1, cr1::PE);
  const Ns t0 = core.clock.now();
  set_cr1(cr1::START);
  const SclTiming& tm = i2c.scl_timing();
  EXPECT_EQ(tm.pclk1_hz, rcc.pclk1_hz());
  EXPECT_EQ(cycles_to_ns(tm.low_cycles, tm.pclk1_hz), c.low_ns);
  EXPECT_EQ(cycles_to_ns(tm.high_cycles, tm.pclk1_hz), c.high_ns);
  const Ns period = tm.period_ns();
  wait_sr1(sr1::SB);
  i2c.write(DR, 0xC0);
  const Ns byte = i2c.byte_start();
  wait_sr1(sr1::ADDR);
  ASSERT_EQ(bus.kinds(), "SW");
  EXPECT_EQ(bus.calls[0].t, t0 + period - cycles_to_ns(tm.high_cycles, tm.pclk1_hz));
  // Whole byte from cycles: no rounding error piles up per bit.
  const uint64_t cycles = tm.low_cycles + tm.high_cycles;
  EXPECT_EQ(bus.calls[1].t, byte + cycles_to_ns(8 * cycles + tm.low_cycles, tm.pclk1_hz));
  EXPECT_GE(core.clock.now(), byte + cycles_to_ns(9 * cycles, tm.pclk1_hz));
  // The address byte as told: the model's own times, and every edge in
  // order, SDA changing only while SCL is low.
  expect_told_as_seen();
  const I2cByte& b = wire.told[1].byte;
  EXPECT_EQ(b.start, byte);
  for (unsigned k = 0; k < 9; ++k) {
    EXPECT_LT(b.scl.sda_change(k), b.scl.scl_rise(k)) << "bit " << k;
    EXPECT_LT(b.scl.scl_rise(k), b.scl.scl_fall(k)) << "bit " << k;
    if (k > 0) {
      EXPECT_LT(b.scl.scl_fall(k - 1), b.scl.sda_change(k)) << "bit " << k;
    }
  }
  EXPECT_GT(b.scl.sda_release(), b.scl.scl_fall(8));
  EXPECT_LT(b.scl.sda_release(), b.scl.scl_fall(8) + b.scl.low_ns());
}

INSTANTIATE_TEST_SUITE_P(I2c, BusTiming, ::testing::ValuesIn(kTimingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cTest, EveryStartTakesCcrAndPclk1AsTheyAreThen) {
  // From the START request to SDA falling: one SCL low time.
  auto start_to_sda_fall = [&] {
    const Ns t0 = core.clock.now();
    set_cr1(cr1::START);
    wait_sr1(sr1::SB);
    const Ns d = bus.last().t - t0;
    set_cr1(cr1::STOP);
    wait_stop_done();
    return d;
  };
  EXPECT_EQ(start_to_sda_fall(), kHalf);
  i2c.write(CR1, 0);
  i2c.write(CCR, kCcr100k / 2);
  i2c.write(CR1, cr1::PE);
  EXPECT_EQ(start_to_sda_fall(), kHalf / 2);
  rcc.write(stm32::rcc::CFGR, stm32::rcc::cfgr::kSrcMsi);
  run(1 * kUs);
  i2c.write(CR1, 0);
  i2c.write(CR2, 2);  // FREQ follows PCLK1
  i2c.write(CR1, cr1::PE);
  EXPECT_EQ(start_to_sda_fall(), cycles_to_ns(kCcr100k / 2, Rcc::kMsiHz));
}

// What a faulty driver writes, each refused as the manual's rules say.
struct Refusal {
  const char* name;
  std::function<void(I2cTest&)> writes;
  const char* message;
};

// The interface switched off, FREQ set, and on again.
std::function<void(I2cTest&)> with_freq(uint32_t mhz) {
  return [mhz](I2cTest& t) {
    t.i2c.write(CR1, 0);
    t.i2c.write(CR2, mhz);
    t.i2c.write(CR1, cr1::PE);
  };
}

const Refusal kRefusals[] = {
    {"CcrWrittenWhileEnabled", [](I2cTest& t) { t.i2c.write(CCR, 120); },
     "CCR written while PE = 1"},
    {"TriseWrittenWhileEnabled", [](I2cTest& t) { t.i2c.write(TRISE, 25); },
     "TRISE written while PE = 1"},
    {"FreqBelow2MHz", with_freq(1), "FREQ = 1 MHz is not allowed"},
    {"FreqAbove32MHz", with_freq(33), "FREQ = 33 MHz is not allowed"},
    {"FreqNotPclk1", with_freq(24), "FREQ = 24 MHz does not match PCLK1 (16000000 Hz)"},
    {"Pclk1ChangedUnderAnEnabledInterface",
     [](I2cTest& t) {
       t.rcc.write(stm32::rcc::CFGR, stm32::rcc::cfgr::kSrcMsi);
       t.run(1 * kUs);
       t.set_cr1(cr1::START);
     },
     "does not match PCLK1 (2097152 Hz)"},
    {"TriseShorterThanTheBusRise",
     [](I2cTest& t) {
       t.i2c.set_rise_ns(300);  // 4.8 cycles of 16 MHz: 5
       t.i2c.write(CR1, 0);
       t.i2c.write(TRISE, 5);  // allows for 4
       t.i2c.write(CR1, cr1::PE);
       t.set_cr1(cr1::START);
     },
     "longer than TRISE = 5 allows for"},
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

struct I2cRefusal : I2cTest, ::testing::WithParamInterface<Refusal> {};

TEST_P(I2cRefusal, IsAFirmwareFault) {
  try {
    GetParam().writes(*this);
    FAIL() << "not refused";
  } catch (const Fault& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(I2c, I2cRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cTest, SclHighTimeIncludesTheBusRiseTime) {
  i2c.set_rise_ns(300);  // 5 cycles of 16 MHz, within TRISE = 17
  set_cr1(cr1::START);
  EXPECT_EQ(i2c.scl_timing().low_cycles, kCcr100k);
  EXPECT_EQ(i2c.scl_timing().high_cycles, kCcr100k + 5);
  wait_sr1(sr1::SB);
  i2c.write(DR, 0xC0);
  const Ns byte = i2c.byte_start();
  wait_sr1(sr1::ADDR);
  // The ACK clock rises 8 periods and a low time into the byte.
  EXPECT_EQ(bus.calls[1].t - byte, cycles_to_ns(8 * (2 * kCcr100k + 5) + kCcr100k, 16'000'000));
}

TEST_F(I2cTest, BusyRisesWithSdasFallAtTheStart) {
  const Ns t0 = core.clock.now();
  set_cr1(cr1::START);
  // SDA falls one SCL low time after the request, SCL (and SB) one high time later.
  run(kHalf - 100);
  EXPECT_EQ(i2c.read(SR2) & sr2::BUSY, 0u);
  run(200);
  EXPECT_EQ(i2c.read(SR2) & sr2::BUSY, sr2::BUSY);
  EXPECT_EQ(i2c.read(SR1) & sr1::SB, 0u);
  EXPECT_LT(core.clock.now() - t0, kP);
  wait_sr1(sr1::SB);
  EXPECT_EQ(i2c.read(SR2) & sr2::BUSY, sr2::BUSY);
}

struct PinCase {
  const char* name;
  uint32_t mode, af;
  bool open_drain;
};

const PinCase kUnroutedPins[] = {
    {"Input", gpio::kModeInput, gpio::kAfI2c1, true},
    {"OtherFunction", gpio::kModeAlternate, gpio::kAfTim3, true},
    {"PushPull", gpio::kModeAlternate, gpio::kAfI2c1, false},
};

struct UnroutedPins : I2cTest, ::testing::WithParamInterface<PinCase> {};

TEST_P(UnroutedPins, MasterSeesNobody) {
  route_pins(GetParam().mode, GetParam().af, GetParam().open_drain);
  set_cr1(cr1::START);
  wait_sr1(sr1::SB);
  i2c.write(DR, 0xC0);
  wait_sr1(sr1::AF);
  EXPECT_EQ(i2c.read(SR1) & sr1::ADDR, 0u);
  set_cr1(cr1::STOP);
  wait_stop_done();
  EXPECT_EQ(bus.kinds(), "");
  EXPECT_EQ(wire.kinds(), "");  // nothing went over PB8/PB9
}

TEST_P(UnroutedPins, PinsTakenAwayMidFrameCutTheDeviceOff) {
  begin(0xC0);
  route_pins(GetParam().mode, GetParam().af, GetParam().open_drain);
  i2c.write(DR, 0x11);
  wait_sr1(sr1::AF);  // nobody drives the ACK bit
  set_cr1(cr1::STOP);
  wait_stop_done();
  EXPECT_EQ(bus.kinds(), "SWP");
  // Routed back, the next frame reaches the device again.
  route_pins(gpio::kModeAlternate, gpio::kAfI2c1, true);
  begin(0xC0);
  i2c.write(DR, 0x22);
  wait_sr1(sr1::BTF);
  set_cr1(cr1::STOP);
  wait_stop_done();
  EXPECT_EQ(bus.kinds(), "SWPSWwP");
  expect_told_as_seen();
}

INSTANTIATE_TEST_SUITE_P(I2c, UnroutedPins, ::testing::ValuesIn(kUnroutedPins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cTest, RepeatedStartKeepsTheBusAndTurnsAround) {
  begin(0xC0);
  i2c.write(DR, 0x01);
  wait_sr1(sr1::BTF);
  const Ns t = core.clock.now();
  set_cr1(cr1::START);
  wait_sr1(sr1::SB);
  EXPECT_EQ(i2c.read(SR1), sr1::SB);               // BTF and TXE cleared by the START
  EXPECT_EQ(i2c.read(SR2), sr2::MSL | sr2::BUSY);  // TRA cleared
  i2c.write(DR, 0xC1);
  wait_sr1(sr1::ADDR);
  EXPECT_EQ(i2c.read(SR2), sr2::MSL | sr2::BUSY);  // receiver
  EXPECT_EQ(bus.kinds(), "SWwSR");
  EXPECT_EQ(bus.calls[3].t, t + kHalf);
  expect_told_as_seen();
  EXPECT_EQ(wire.told[0].condition, I2cCondition::kStart);
  EXPECT_EQ(wire.told[3].condition, I2cCondition::kRepeatedStart);
}

TEST_F(I2cTest, StartWaitsForABusHeldByAnotherMaster) {
  i2c.set_bus_held(true);
  EXPECT_EQ(i2c.read(SR2), sr2::BUSY);
  set_cr1(cr1::START);
  run(1 * kMs);
  EXPECT_EQ(i2c.read(SR1), 0u);
  const Ns released = core.clock.now();
  i2c.set_bus_held(false);
  const Ns sb = wait_sr1(sr1::SB);
  EXPECT_GE(sb, released + kP);
  EXPECT_LT(sb, released + kP + 1 * kUs);
}

TEST_F(I2cTest, StartWithdrawnWhileTheBusIsHeldNeverHappens) {
  i2c.set_bus_held(true);
  set_cr1(cr1::START);
  run(100 * kUs);
  clear_cr1(cr1::START);
  i2c.set_bus_held(false);
  run(1 * kMs);
  EXPECT_EQ(i2c.read(SR2), 0u);
  EXPECT_EQ(bus.kinds(), "");
}

TEST_F(I2cTest, ReceiveDoubleBuffersAndStretchesWhileDrIsFull) {
  set_cr1(cr1::ACK);
  begin(0xC1);
  const Ns first = i2c.byte_start();
  wait_sr1(sr1::RXNE);
  EXPECT_EQ(i2c.byte_start(), first + 9 * kP);  // the next byte follows at once
  wait_sr1(sr1::BTF);                           // byte 1 in DR, byte 2 in the shifter
  run(100 * kUs);
  EXPECT_EQ(bus.kinds(), "SRrr");
  EXPECT_EQ(bus.calls[2].t, first);
  EXPECT_EQ(i2c.read(DR), 0xA0u);       // after the SR1 read of the wait: BTF clears
  EXPECT_EQ(i2c.read(SR1), sr1::RXNE);  // byte 2 moved up, byte 3 is shifting in
  EXPECT_EQ(i2c.read(DR), 0xA1u);
  EXPECT_EQ(i2c.read(SR1), 0u);
  wait_sr1(sr1::RXNE);
  EXPECT_EQ(i2c.read(DR), 0xA2u);
  expect_told_as_seen();
  EXPECT_EQ(wire.acks(), "++++");  // the address's, then the controller's
}

// How many bytes the master clocks in before its NACK, per the ACK/POS
// settings of the documented one- and two-byte receptions.
struct NackCase {
  const char* name;
  bool pos;
  bool clear_ack_before_addr;  // else right after ADDR is cleared
  int bytes;
};

const NackCase kNackCases[] = {
    {"OneByteAckOffBeforeAddrClear", false, true, 1},
    {"TwoBytesWithPos", true, false, 2},
    {"PosWithAckOffBeforeAddrClearStillAcksTheFirst", true, true, 2},
};

struct ReceiveNack : I2cTest, ::testing::WithParamInterface<NackCase> {};

TEST_P(ReceiveNack, EndsTheReception) {
  const NackCase& c = GetParam();
  set_cr1(cr1::ACK | (c.pos ? cr1::POS : 0));
  set_cr1(cr1::START);
  wait_sr1(sr1::SB);
  i2c.write(DR, 0xC1);
  wait_sr1(sr1::ADDR);
  if (c.clear_ack_before_addr) clear_cr1(cr1::ACK);
  i2c.read(SR2);
  if (!c.clear_ack_before_addr) clear_cr1(cr1::ACK);
  run(50 * kP);
  // Read whatever arrived: a NACKed byte is the last one clocked.
  std::string got;
  while (i2c.read(SR1) & sr1::RXNE) got += static_cast<char>(i2c.read(DR));
  run(50 * kP);
  EXPECT_EQ(static_cast<int>(got.size()), c.bytes);
  EXPECT_EQ(static_cast<int>(bus.calls.size()), 2 + c.bytes);
  set_cr1(cr1::STOP);
  wait_stop_done();
  EXPECT_EQ(bus.last().kind, 'P');
  // The controller's ACK bit as it went on the wire: with POS the first of
  // two bytes is acknowledged though ACK was cleared before it was over.
  expect_told_as_seen();
  EXPECT_EQ(wire.acks(), "+" + std::string(c.bytes - 1, '+') + "-");
}

INSTANTIATE_TEST_SUITE_P(I2c, ReceiveNack, ::testing::ValuesIn(kNackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cTest, SingleByteReceiveWithStopAfterAddrClear) {
  begin(0xC1);  // ACK is 0
  set_cr1(cr1::STOP);
  const Ns byte = i2c.byte_start();
  wait_stop_done();
  EXPECT_EQ(bus.kinds(), "SRrP");
  EXPECT_EQ(bus.last().t, byte + 9 * kP + kP);
  EXPECT_EQ(i2c.read(SR1), sr1::RXNE);  // the data survives the STOP
  EXPECT_EQ(i2c.read(DR), 0xA0u);
  EXPECT_EQ(i2c.read(SR2), 0u);
}

TEST_F(I2cTest, EventLineFollowsSbAddrBtfAndBufferFlagsWithItbufen) {
  const int ev = I2c::kEventIrq;
  auto pending_after_clear = [&] {
    core.nvic.write(0x180, 1u << ev);  // ICPR0: a line still high keeps it pending
    return core.nvic.pending(ev);
  };
  i2c.write(CR2, i2c.read(CR2) | cr2::ITEVTEN);
  set_cr1(cr1::START);
  run(kP);
  EXPECT_TRUE(pending_after_clear());  // SB
  i2c.read(SR1);
  i2c.write(DR, 0xC0);
  EXPECT_FALSE(pending_after_clear());
  run(9 * kP);
  EXPECT_TRUE(pending_after_clear());  // ADDR
  i2c.read(SR1);
  i2c.read(SR2);
  EXPECT_FALSE(pending_after_clear());  // TXE alone needs ITBUFEN
  i2c.write(CR2, i2c.read(CR2) | cr2::ITBUFEN);
  EXPECT_TRUE(pending_after_clear());
}

TEST_F(I2cTest, SoftwareResetClearsTheRegistersAndTheTransfer) {
  begin(0xC0);
  i2c.write(DR, 0x01);
  i2c.write(CR1, cr1::SWRST);
  EXPECT_EQ(bus.kinds(), "SWP");  // the lines are let go
  expect_told_as_seen();
  EXPECT_EQ(i2c.read(CR2), 0u);
  EXPECT_EQ(i2c.read(CCR), 0u);
  EXPECT_EQ(i2c.read(TRISE), trise::kReset);
  EXPECT_EQ(i2c.read(SR1), 0u);
  EXPECT_EQ(i2c.read(SR2), 0u);
  i2c.write(CCR, 80);  // ignored while held in reset
  EXPECT_EQ(i2c.read(CCR), 0u);
  i2c.write(CR1, 0);
  i2c.write(CCR, 80);
  EXPECT_EQ(i2c.read(CCR), 80u);
  run(1 * kMs);
  EXPECT_EQ(bus.kinds(), "SWP");
}

TEST_F(I2cTest, DisablingClearsFlagsAndControlBits) {
  bus.ack_address = false;
  set_cr1(cr1::START);
  wait_sr1(sr1::SB);
  i2c.write(DR, 0xC0);
  wait_sr1(sr1::AF);
  i2c.write(CR1, cr1::ACK);  // PE = 0
  EXPECT_EQ(i2c.read(SR1), 0u);
  EXPECT_EQ(i2c.read(SR2), 0u);
  EXPECT_EQ(i2c.read(CR1), 0u);  // ACK cannot be set while disabled
  EXPECT_EQ(bus.kinds(), "SWP");
}

}  // namespace
}  // namespace vsoc
