#include "board/mcp4725.h"

#include <gtest/gtest.h>

#include <vector>

#include "board/i2c_bus.h"
#include "vsoc/observer.h"

namespace board {
namespace {

using vsoc::kMs;
using vsoc::kUs;

struct Recorder : vsoc::Observer {
  struct Dac {
    Ns t;
    uint16_t code;
    uint64_t uv;
  };
  std::vector<vsoc::I2cTransaction> frames;
  std::vector<Dac> dacs;
  void i2c(const vsoc::I2cTransaction& tr) override { frames.push_back(tr); }
  void dac(Ns t, uint16_t code, uint64_t uv) override { dacs.push_back({t, code, uv}); }
};

constexpr Ns kByte = 90 * kUs;  // 9 bits at 100 kHz

// Drives the bus as the controller would: START, address, bytes, STOP, each
// byte's ACK clock kByte after the previous one.
struct Mcp4725Test : ::testing::Test {
  I2cBus bus;
  Mcp4725 dac;
  Recorder seen;
  Ns t = 1 * kMs;

  Mcp4725Test() {
    bus.add(dac);
    bus.set_observer(&seen);
    dac.set_observer(&seen);
  }

  // ACK of the address followed by the ACK of each byte sent.
  std::vector<bool> write(uint8_t addr7, const std::vector<uint8_t>& bytes, bool stop = true) {
    std::vector<bool> acks;
    bus.on_start(t);
    acks.push_back(bus.on_address(t += kByte, addr7, false));
    for (uint8_t b : bytes) {
      if (!acks.back()) break;  // the controller stops at a NACK
      acks.push_back(bus.on_write(t += kByte, b));
    }
    if (stop) bus.on_stop(t += 10 * kUs);
    return acks;
  }
  std::vector<uint8_t> read(uint8_t addr7, int n) {
    std::vector<uint8_t> got;
    bus.on_start(t);
    if (bus.on_address(t += kByte, addr7, true))
      for (int i = 0; i < n; ++i) got.push_back(bus.on_read(t += kByte));
    bus.on_stop(t += 10 * kUs);
    return got;
  }
};

TEST_F(Mcp4725Test, FastWriteLoadsTheCodeAtTheLastByteAck) {
  const Ns start = t;
  EXPECT_EQ(write(0x60, {0x07, 0xFF}), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(dac.code(), 2047);
  ASSERT_EQ(seen.dacs.size(), 1u);
  EXPECT_EQ(seen.dacs[0].t, start + 3 * kByte);
  EXPECT_EQ(seen.dacs[0].code, 2047);
  EXPECT_EQ(seen.dacs[0].uv, 1'649'194u);  // 3.3 V x 2047 / 4096
  ASSERT_EQ(seen.frames.size(), 1u);
  const vsoc::I2cTransaction& f = seen.frames[0];
  EXPECT_EQ(f.start_ns, start);
  EXPECT_EQ(f.end_ns, start + 3 * kByte + 10 * kUs);
  EXPECT_EQ(f.addr7, 0x60);
  EXPECT_FALSE(f.read);
  EXPECT_EQ(f.data, (std::vector<uint8_t>{0x07, 0xFF}));
  EXPECT_TRUE(f.ack);
}

TEST_F(Mcp4725Test, MorePairsInOneTransactionEachUpdateTheOutput) {
  const Ns start = t;
  write(0x60, {0x0F, 0xFF, 0x00, 0x00, 0x08, 0x00, 0x01});  // trailing half pair
  ASSERT_EQ(seen.dacs.size(), 3u);
  EXPECT_EQ(seen.dacs[0].code, 4095);
  EXPECT_EQ(seen.dacs[1].code, 0);
  EXPECT_EQ(seen.dacs[2].code, 2048);
  EXPECT_EQ(seen.dacs[2].t, start + 7 * kByte);
  // The bus reports every byte of it, however long it grows.
  ASSERT_EQ(seen.frames.size(), 1u);
  EXPECT_EQ(seen.frames[0].data, (std::vector<uint8_t>{0x0F, 0xFF, 0x00, 0x00, 0x08, 0x00, 0x01}));
  // The half pair is dropped at the STOP; the next transaction starts aligned.
  write(0x60, {0x00, 0x10});
  ASSERT_EQ(seen.dacs.size(), 4u);
  EXPECT_EQ(seen.dacs[3].code, 0x010);
}

struct PowerDownCase {
  uint8_t pd;
  uint64_t uv;
};

struct PowerDown : Mcp4725Test, ::testing::WithParamInterface<PowerDownCase> {};

TEST_P(PowerDown, BitsSwitchTheOutputOffButLoadTheCode) {
  const auto [pd, uv] = GetParam();
  write(0x60, {static_cast<uint8_t>((pd << 4) | 0x0C), 0x00});
  EXPECT_EQ(dac.code(), 0xC00);
  EXPECT_EQ(dac.power_down(), pd);
  EXPECT_EQ(dac.output_uv(), uv);
  EXPECT_EQ(seen.dacs.back().uv, uv);
  // Back to normal with the next write.
  write(0x60, {0x0C, 0x00});
  EXPECT_EQ(dac.output_uv(), 2'475'000u);
}

INSTANTIATE_TEST_SUITE_P(Mcp4725, PowerDown,
                         ::testing::Values(PowerDownCase{0, 2'475'000}, PowerDownCase{1, 0},
                                           PowerDownCase{2, 0}, PowerDownCase{3, 0}));

struct VoutCase {
  uint64_t vdd_uv;
  uint16_t code;
  uint64_t uv;
};

struct Vout : Mcp4725Test, ::testing::WithParamInterface<VoutCase> {};

TEST_P(Vout, IsVddTimesCodeOver4096) {
  const auto [vdd, code, uv] = GetParam();
  dac.set_vdd_uv(vdd);
  write(0x60, {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
  EXPECT_EQ(seen.dacs.back().uv, uv);
  EXPECT_EQ(dac.output_uv(), uv);
}

INSTANTIATE_TEST_SUITE_P(Mcp4725, Vout,
                         ::testing::Values(VoutCase{3'300'000, 0, 0},
                                           VoutCase{3'300'000, 2048, 1'650'000},
                                           VoutCase{3'300'000, 4095, 3'299'194},
                                           VoutCase{5'000'000, 4095, 4'998'779},
                                           VoutCase{5'000'000, 1, 1'220}));

// The firmware's sine period, one fast-mode frame per sample, as it streams
// them: each code, bit 11 and all, comes out as 3.3 V x code / 4096, reached
// on a ramp from the level before whether the sine rises or falls.
TEST_F(Mcp4725Test, SineTableComesOutAsItsVoltages) {
  const struct {
    uint16_t code;
    uint64_t uv;
  } sine[32] = {
      {2047, 1'649'194}, {2447, 1'971'459}, {2831, 2'280'834}, {3185, 2'566'040}, {3498, 2'818'212},
      {3750, 3'021'240}, {3939, 3'173'510}, {4056, 3'267'773}, {4095, 3'299'194}, {4056, 3'267'773},
      {3939, 3'173'510}, {3750, 3'021'240}, {3495, 2'815'795}, {3185, 2'566'040}, {2831, 2'280'834},
      {2447, 1'971'459}, {2047, 1'649'194}, {1647, 1'326'928}, {1263, 1'017'553}, {909, 732'348},
      {599, 482'592},    {344, 277'148},    {155, 124'877},    {38, 30'615},      {0, 0},
      {38, 30'615},      {155, 124'877},    {344, 277'148},    {599, 482'592},    {909, 732'348},
      {1263, 1'017'553}, {1647, 1'326'928},
  };
  uint64_t before = 1'650'000;  // the factory code, 2048
  for (const auto& s : sine) {
    SCOPED_TRACE(s.code);
    write(0x60, {static_cast<uint8_t>(s.code >> 8), static_cast<uint8_t>(s.code & 0xFF)});
    EXPECT_EQ(dac.code(), s.code);
    EXPECT_EQ(seen.dacs.back().uv, s.uv);
    EXPECT_EQ(dac.output_uv(), s.uv);
    // Half-way through settling, rising or falling: half-way between the levels.
    const Ns change = seen.dacs.back().t;
    EXPECT_NEAR(static_cast<double>(dac.output_uv_at(change + Mcp4725::kSettlingNs / 2)),
                (static_cast<double>(before) + static_cast<double>(s.uv)) / 2, 1.0);
    before = s.uv;
  }
  EXPECT_EQ(seen.dacs.size(), 32u);
}

TEST_F(Mcp4725Test, OutputFollowsASupplyChange) {
  write(0x60, {0x08, 0x00});
  EXPECT_EQ(dac.output_uv(), 1'650'000u);
  dac.set_vdd_uv(3'000'000);
  EXPECT_EQ(dac.output_uv(), 1'500'000u);
  write(0x60, {0x08, 0x00});
  EXPECT_EQ(seen.dacs.back().uv, 1'500'000u);
}

TEST_F(Mcp4725Test, PowersUpWithTheFactoryCode) {
  EXPECT_EQ(dac.code(), Mcp4725::kFactoryCode);
  EXPECT_EQ(dac.output_uv(), 1'650'000u);
  // Status ready and powered on, DAC register, EEPROM.
  EXPECT_EQ(read(0x60, 5), (std::vector<uint8_t>{0xC0, 0x80, 0x00, 0x08, 0x00}));
}

TEST_F(Mcp4725Test, UnpluggedOrOtherAddressIsNotAcknowledged) {
  dac.set_present(false);
  EXPECT_EQ(write(0x60, {0x07, 0xFF}), std::vector<bool>{false});
  EXPECT_EQ(write(0x61, {0x07, 0xFF}), std::vector<bool>{false});
  dac.set_present(true);
  EXPECT_EQ(write(0x61, {0x07, 0xFF}), std::vector<bool>{false});
  EXPECT_TRUE(seen.dacs.empty());
  ASSERT_EQ(seen.frames.size(), 3u);
  EXPECT_FALSE(seen.frames[0].ack);
  EXPECT_EQ(seen.frames[0].addr7, 0x60);
  EXPECT_TRUE(seen.frames[0].data.empty());
  // A read from nobody: SDA stays pulled up.
  bus.on_start(t);
  EXPECT_FALSE(bus.on_address(t, 0x61, true));
  EXPECT_EQ(bus.on_read(t), 0xFF);
  bus.on_stop(t);
}

TEST_F(Mcp4725Test, UnpluggedInTheMiddleOfAFrameNacksTheRestOfIt) {
  bus.on_start(t);
  ASSERT_TRUE(bus.on_address(t += kByte, 0x60, false));
  ASSERT_TRUE(bus.on_write(t += kByte, 0x0F));
  dac.set_present(false);
  EXPECT_FALSE(bus.on_write(t += kByte, 0xFF));
  bus.on_stop(t += 10 * kUs);
  EXPECT_EQ(dac.code(), Mcp4725::kFactoryCode);
  ASSERT_EQ(seen.frames.size(), 1u);
  EXPECT_FALSE(seen.frames[0].ack);
}

TEST_F(Mcp4725Test, A0HighMovesTheAddress) {
  Mcp4725 second(true);
  bus.add(second);
  EXPECT_EQ(second.address7(), 0x61);
  write(0x61, {0x01, 0x23});
  EXPECT_EQ(second.code(), 0x123);
  EXPECT_EQ(dac.code(), Mcp4725::kFactoryCode);
}

TEST_F(Mcp4725Test, WriteDacRegisterCommandTakesThreeBytes) {
  // [010 x x PD1 PD0 x] [D11..D4] [D3..D0 x x x x]
  write(0x60, {0x40, 0xAB, 0xC0});
  EXPECT_EQ(dac.code(), 0xABC);
  EXPECT_EQ(dac.power_down(), 0);
  EXPECT_EQ(seen.dacs.size(), 1u);
  write(0x60, {0x44, 0x12, 0x30});
  EXPECT_EQ(dac.code(), 0x123);
  EXPECT_EQ(dac.power_down(), 2);
  EXPECT_EQ(dac.eeprom_code(), Mcp4725::kFactoryCode);  // the DAC register only
}

TEST_F(Mcp4725Test, EepromWriteIsBusyForItsWriteTimeAndReadsBack) {
  write(0x60, {0x62, 0x12, 0x30});  // write DAC register and EEPROM, PD = 01
  EXPECT_EQ(dac.code(), 0x123);
  EXPECT_EQ(dac.eeprom_code(), 0x123);
  EXPECT_EQ(dac.eeprom_power_down(), 1);
  // RDY/BSY low while the EEPROM is written.
  EXPECT_EQ(read(0x60, 5), (std::vector<uint8_t>{0x42, 0x12, 0x30, 0x21, 0x23}));
  // While busy, every write command is acknowledged and ignored.
  const std::vector<std::vector<uint8_t>> commands = {
      {0x60, 0x45, 0x60},  // DAC register and EEPROM
      {0x40, 0x45, 0x60},  // DAC register
      {0x04, 0x56},        // fast mode
  };
  for (const auto& c : commands) {
    EXPECT_EQ(write(0x60, c), std::vector<bool>(c.size() + 1, true));
    EXPECT_EQ(dac.code(), 0x123);
    EXPECT_EQ(dac.eeprom_code(), 0x123);
  }
  EXPECT_EQ(seen.dacs.size(), 1u);
  t += Mcp4725::kEepromWriteNs;
  EXPECT_EQ(read(0x60, 1), std::vector<uint8_t>{0xC2});
  write(0x60, {0x04, 0x56});  // ready again
  EXPECT_EQ(dac.code(), 0x456);
}

TEST_F(Mcp4725Test, GeneralCallResetLoadsTheEepromAndWakeUpClearsPowerDown) {
  write(0x60, {0x64, 0x12, 0x30});  // DAC register and EEPROM: 0x123, PD = 10
  t += Mcp4725::kEepromWriteNs;
  write(0x60, {0x3A, 0xBC});  // fast mode: 0xABC, PD = 11
  ASSERT_EQ(dac.power_down(), 3);
  const struct {
    uint8_t command;
    bool ack;
    uint16_t code;
    uint8_t pd;
  } cases[] = {
      {0x09, true, 0xABC, 0},   // wake-up: normal mode, the code kept
      {0x06, true, 0x123, 2},   // reset: the EEPROM's code and power-down bits
      {0x05, false, 0x123, 2},  // not a command this device knows
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(0x00, {c.command}), (std::vector<bool>{true, c.ack})) << int{c.command};
    EXPECT_EQ(dac.code(), c.code) << int{c.command};
    EXPECT_EQ(dac.power_down(), c.pd) << int{c.command};
  }
  // A read at the general call address is nobody's.
  EXPECT_TRUE(read(0x00, 1).empty());
}

TEST_F(Mcp4725Test, OutputSettlesOverSixMicrosecondsAfterTheAck) {
  write(0x60, {0x00, 0x00});  // 0 V
  t += 1 * kMs;
  write(0x60, {0x08, 0x00});  // mid-scale: 1.65 V
  const Ns change = seen.dacs.back().t;
  EXPECT_EQ(dac.output_uv_at(change), 0u);
  EXPECT_EQ(dac.output_uv_at(change + Mcp4725::kSettlingNs / 2), 825'000u);
  EXPECT_EQ(dac.output_uv_at(change + Mcp4725::kSettlingNs), 1'650'000u);
  EXPECT_EQ(dac.output_uv_at(change + 1 * kMs), dac.output_uv());
}

TEST_F(Mcp4725Test, RepeatedStartEndsTheTransactionBeforeIt) {
  write(0x60, {0x07}, /*stop=*/false);
  const Ns again = t;
  const std::vector<uint8_t> got = read(0x60, 2);
  ASSERT_EQ(seen.frames.size(), 2u);
  EXPECT_EQ(seen.frames[0].end_ns, again);
  EXPECT_EQ(seen.frames[0].data, std::vector<uint8_t>{0x07});
  EXPECT_TRUE(seen.frames[1].read);
  EXPECT_EQ(seen.frames[1].data, got);
  EXPECT_TRUE(seen.dacs.empty());  // the half pair was dropped
}

}  // namespace
}  // namespace board
