// The I2C wires in the waveform trace, driven through the controller's
// registers, read back as a logic analyzer would: START and STOP are SDA
// edges while SCL is high, bits are sampled on SCL rising.
#include "instruments/waveform_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_costs/cpu_costs.h"
#include "instruments/vcd_writer.h"
#include "regs/stm32l152re.h"

namespace sim {
namespace {

using namespace stm32::i2c;
using vsoc::Ns;

// SCL at 16 MHz with CCR 80: low 80 cycles, high 80 cycles after the bus's
// rise (282 ns: 5 cycles).
constexpr uint64_t kRiseCycles = (board::kI2cRiseNs * 16 + 999) / 1000;
const Ns kHigh = vsoc::cycles_to_ns(80 + kRiseCycles, 16'000'000);

// The bus as "S C0+ 40+ P": S/Sr/P conditions, each byte in hex with its ninth
// bit (+ ACK, - NACK). Also counts SDA edges at the same time as an SCL edge
// and SCL high times (but those holding a condition) other than kHigh.
struct BusView {
  std::string text;
  int bad_edges = 0;
  int odd_phases = 0;
};

BusView read_bus(const std::string& vcd) {
  BusView view;
  std::istringstream in(vcd.substr(vcd.find("$enddefinitions")));
  bool scl = true, sda = true, in_frame = false;
  int bits = 0, value = 0;
  Ns t = 0, rise = 0;
  auto group = [&](Ns at, bool new_scl, bool new_sda) {
    // Whole ns: the edges of a 62.5 ns clock fall on either side.
    if (scl && !new_scl && rise != 0 && (at - rise + 1 < kHigh || at - rise > kHigh + 1))
      ++view.odd_phases;
    if (!scl && new_scl) rise = at;
    if (new_sda != sda) {
      if (new_scl != scl) {
        ++view.bad_edges;  // SDA and SCL at once
      } else if (scl) {
        view.text += new_sda ? " P" : (in_frame ? " Sr" : " S");
        in_frame = !new_sda;
        bits = value = 0;
        rise = 0;  // a high time holding a condition is longer
      }
    }
    if (!scl && new_scl && in_frame) {
      value = value << 1 | (new_sda ? 1 : 0);
      if (++bits == 9) {
        char b[8];
        std::snprintf(b, sizeof b, " %02X%c", value >> 1, value & 1 ? '-' : '+');
        view.text += b;
        bits = value = 0;
      }
    }
    scl = new_scl;
    sda = new_sda;
  };
  bool next_scl = scl, next_sda = sda;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      group(t, next_scl, next_sda);
      t = std::stoull(line.substr(1));
    } else if (line == "0!" || line == "1!") {
      next_scl = line[0] == '1';
    } else if (line == "0\"" || line == "1\"") {
      next_sda = line[0] == '1';
    }
  }
  group(t, next_scl, next_sda);
  view.text.erase(0, 1);
  return view;
}

// The board with its trace, its I2C controller at 100 kHz on HSI.
class WaveformRecorderTest : public ::testing::Test {
 protected:
  WaveformRecorderTest() {
    file_ = open_memstream(&data_, &size_);
    writer_.emplace(file_);
    recorder_.emplace(board_, *writer_);
    observers_.add(&*recorder_);
    vsoc::Rcc& rcc = chip().rcc;
    rcc.write(stm32::rcc::CR, rcc.read(stm32::rcc::CR) | stm32::rcc::cr::HSION);
    run(vsoc::Rcc::kHsiStartup);
    // 16 MHz in range 2 takes one flash wait state.
    chip().flash.write(stm32::flash::ACR, stm32::flash::acr::ACC64);
    chip().flash.write(stm32::flash::ACR, stm32::flash::acr::ACC64 | stm32::flash::acr::LATENCY);
    rcc.write(stm32::rcc::CFGR, stm32::rcc::cfgr::kSrcHsi);
    run(vsoc::kUs);
    rcc.write(stm32::rcc::APB1ENR, stm32::rcc::apb1enr::I2C1EN);
    vsoc::Gpio& gpiob = chip().gpiob;
    namespace gpio = stm32::gpio;
    gpiob.write(gpio::MODER,
                gpiob.read(gpio::MODER) | gpio::kModeAlternate << 16 | gpio::kModeAlternate << 18);
    gpiob.write(gpio::OTYPER, 0x300);
    gpiob.write(gpio::AFRH, gpio::kAfI2c1 | gpio::kAfI2c1 << 4);
    i2c().write(CR2, 16);
    i2c().write(CCR, 80);
    i2c().write(TRISE, 17);  // 1000 ns at 16 MHz, + 1
    i2c().write(CR1, cr1::PE);
  }
  ~WaveformRecorderTest() override {
    std::fclose(file_);
    std::free(data_);
  }

  vsoc::Stm32l152re& chip() { return board_.chip; }
  vsoc::I2c& i2c() { return chip().i2c1; }
  void run(Ns d) {
    cpu_.spend((static_cast<unsigned __int128>(d) * chip().clock.cpu_hz() + vsoc::kS - 1) /
               vsoc::kS);
  }
  void set_cr1(uint32_t bits) { i2c().write(CR1, i2c().read(CR1) | bits); }
  void clear_cr1(uint32_t bits) { i2c().write(CR1, i2c().read(CR1) & ~bits); }
  void wait_sr1(uint32_t flag) {
    ASSERT_TRUE(cpu_.wait(stm32::kI2c1 + SR1, flag, flag, 1'000'000)) << flag;
  }
  void wait_stop_done() { ASSERT_TRUE(cpu_.wait(stm32::kI2c1 + CR1, cr1::STOP, 0, 1'000'000)); }
  void start(uint8_t address8) {
    set_cr1(cr1::START);
    wait_sr1(sr1::SB);
    i2c().write(DR, address8);
  }
  std::string trace() {
    run(100 * vsoc::kUs);
    recorder_->finish();
    writer_->finish(chip().clock.now());
    std::fflush(file_);
    return std::string(data_, size_);
  }

  vsoc::ObserverList observers_;
  board::NucleoL152re board_{board::BoardConfig{}, observers_, nullptr};
  vsoc::HostCpuPort cpu_{board_.chip.clock, board_.chip.bus, board_.chip.interrupts,
                         host_costs::kCpu};
  std::FILE* file_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
  std::optional<VcdWriter> writer_;
  std::optional<WaveformRecorder> recorder_;
};

TEST_F(WaveformRecorderTest, AWriteThenARepeatedStartReadShowEveryBitAndAck) {
  // Write DAC register: code 0x800.
  start(0xC0);
  wait_sr1(sr1::ADDR);
  i2c().read(SR2);
  for (const uint8_t b : {0x40, 0x80, 0x00}) {
    wait_sr1(sr1::TXE);
    i2c().write(DR, b);
  }
  wait_sr1(sr1::BTF);
  // Read two bytes: status, then the code's upper bits, NACKed before STOP.
  set_cr1(cr1::ACK);
  start(0xC1);
  wait_sr1(sr1::ADDR);
  i2c().read(SR2);
  wait_sr1(sr1::RXNE);
  clear_cr1(cr1::ACK);
  set_cr1(cr1::STOP);
  i2c().read(DR);
  wait_sr1(sr1::RXNE);
  i2c().read(DR);
  wait_stop_done();

  const BusView bus = read_bus(trace());
  EXPECT_EQ(bus.text, "S C0+ 40+ 80+ 00+ Sr C1+ C0+ 80- P");
  EXPECT_EQ(bus.bad_edges, 0);
  EXPECT_EQ(bus.odd_phases, 0);
}

// With POS set the ACK bit applies to the byte after the one shifting in:
// the first of two bytes is acknowledged though ACK is cleared before it
// is over.
TEST_F(WaveformRecorderTest, ATwoByteReadShowsTheAckBitsTheControllerDrove) {
  set_cr1(cr1::ACK | cr1::POS);
  start(0xC1);
  wait_sr1(sr1::ADDR);
  i2c().read(SR2);
  clear_cr1(cr1::ACK);
  wait_sr1(sr1::BTF);
  set_cr1(cr1::STOP);
  i2c().read(DR);
  i2c().read(DR);
  wait_stop_done();
  const BusView bus = read_bus(trace());
  EXPECT_EQ(bus.text, "S C1+ C0+ 80- P");  // the status, then the code's upper bits
  EXPECT_EQ(bus.bad_edges, 0);
  EXPECT_EQ(bus.odd_phases, 0);
}

TEST_F(WaveformRecorderTest, AnAbsentDeviceLeavesSdaHighOnTheNinthClock) {
  board_.dac.set_present(false);
  start(0xC0);
  wait_sr1(sr1::AF);
  set_cr1(cr1::STOP);
  wait_stop_done();
  const BusView bus = read_bus(trace());
  EXPECT_EQ(bus.text, "S C0- P");
  EXPECT_EQ(bus.bad_edges, 0);
}

// The changes of a trace by signal name: (time, value) in file order.
std::map<std::string, std::vector<std::pair<Ns, std::string>>> changes_of(const std::string& vcd,
                                                                          bool* in_order) {
  std::map<std::string, std::string> names;  // by identifier code
  std::map<std::string, std::vector<std::pair<Ns, std::string>>> changes;
  std::istringstream in(vcd);
  Ns t = 0;
  *in_order = true;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string w;
    words >> w;
    if (w == "$var") {
      std::string type, size, id, name;
      words >> type >> size >> id >> name;
      names[id] = name;
    } else if (w[0] == '#') {
      const Ns next = std::stoull(w.substr(1));
      if (next < t) *in_order = false;
      t = next;
    } else if (w[0] == '0' || w[0] == '1') {
      changes[names[w.substr(1)]].push_back({t, w.substr(0, 1)});
    } else if (w[0] == 'r') {
      std::string id;
      words >> id;
      changes[names[id]].push_back({t, w.substr(1)});
    }
  }
  return changes;
}

// The recorder on what it is told alone, no model running: a byte told when
// it is over, after a D12 change in the middle of it, and a USART frame told
// at its end, after a STOP and a D12 change during it, still come out at
// their own times, in time order.
TEST(WaveformRecorderOrder, WhatIsToldLateComesOutAtItsOwnTime) {
  vsoc::ObserverList observers;
  const board::NucleoL152re board{board::BoardConfig{}, observers, nullptr};
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&data, &size);
  VcdWriter writer(file);
  WaveformRecorder recorder(board, writer);

  const vsoc::SclTiming scl{16'000'000, 80, 85};  // 100 kHz with the bus's rise
  const Ns sda_falls = 10'000;
  const Ns byte_start = sda_falls + scl.high_ns();
  vsoc::UsartFrame frame;  // 'A' at 9600 baud, 8N1
  frame.start = frame.epoch = 150'000;
  frame.data = 'A';
  frame.bit_cycles = 3333;
  frame.pclk_hz = 32'000'000;
  frame.end = frame.edge(frame.halves());
  const Ns stop = 300'000;

  recorder.i2c_condition(sda_falls, vsoc::I2cCondition::kStart, scl);
  recorder.pin_level(50'000, board::PwmProbe::kD12, true);
  recorder.i2c_byte({byte_start, scl, 0xC0, vsoc::I2cByte::Kind::kAddress, true});
  recorder.usart_tx_start(frame);
  recorder.i2c_condition(stop, vsoc::I2cCondition::kStop, scl);
  recorder.pin_level(400'000, board::PwmProbe::kD12, false);
  recorder.usart_tx_end(frame);
  recorder.finish();
  writer.finish(2'000'000);
  std::fclose(file);
  const std::string vcd(data, size);
  std::free(data);

  bool in_order = false;
  auto changes = changes_of(vcd, &in_order);
  EXPECT_TRUE(in_order);
  using Changes = std::vector<std::pair<Ns, std::string>>;
  EXPECT_EQ(changes["d12_pwm"], (Changes{{0, "0"}, {50'000, "1"}, {400'000, "0"}}));
  Changes scl_edges{{0, "1"}, {byte_start, "0"}};
  for (unsigned k = 0; k < 9; ++k) {
    scl_edges.push_back({byte_start + scl.scl_rise(k), "1"});
    scl_edges.push_back({byte_start + scl.scl_fall(k), "0"});
  }
  scl_edges.push_back({stop - scl.period_ns() + scl.low_ns(), "1"});  // released for the STOP
  EXPECT_EQ(changes["i2c1_scl"], scl_edges);
  // 'A' = 0x41: start bit, then 1 0 0 0 0 0 1 0 LSB first, the stop bit.
  EXPECT_EQ(changes["usart2_tx"], (Changes{{0, "1"},
                                           {frame.start, "0"},
                                           {frame.edge(2), "1"},
                                           {frame.edge(4), "0"},
                                           {frame.edge(14), "1"},
                                           {frame.edge(16), "0"},
                                           {frame.edge(18), "1"}}));
}

}  // namespace
}  // namespace sim
