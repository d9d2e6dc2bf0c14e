// MCP4725 12-bit DAC on the add-on board: I2C address 1100 A2 A1 A0 with
// A2 = A1 = 0, so 0x60 with the A0 pin low. Decodes the write commands (fast
// mode, write DAC register, write DAC register and EEPROM) and answers reads
// with its status, DAC register and EEPROM bytes. As the data sheet says:
// - the DAC register takes a new code at the end of the ACK clock of the
//   command's last byte; the output then settles over 6 us (a ramp to the new
//   level here);
// - while the EEPROM is being written (RDY/BSY = 0, 25 ms) write commands
//   are acknowledged and ignored;
// - a general call (address 0x00) is acknowledged: reset (0x06) loads the
//   EEPROM into the DAC register as at power-on, wake-up (0x09) clears the
//   power-down bits; other general call commands are not acknowledged.
//
// Not modelled: the output's load. In power-down the output is pulled to
// ground and reported as 0 V.
#pragma once

#include <cstdint>

#include "board/i2c_bus.h"
#include "vsoc/observer.h"

namespace board {

class Mcp4725 : public I2cDevice {
 public:
  static constexpr uint8_t kBaseAddress = 0x60;
  static constexpr uint16_t kFactoryCode = 2048;  // EEPROM value from the factory
  static constexpr uint64_t kDefaultVddUv = 3'300'000;
  static constexpr Ns kEepromWriteNs = 25 * vsoc::kMs;
  static constexpr Ns kSettlingNs = 6 * vsoc::kUs;

  explicit Mcp4725(bool a0_high = false);

  void set_observer(vsoc::Observer* observer) { observer_ = observer; }
  // false: unplugged, its address is not acknowledged.
  void set_present(bool present) { present_ = present; }
  void set_vdd_uv(uint64_t microvolts) { vdd_uv_ = microvolts; }

  uint16_t code() const { return code_; }
  // PD1:PD0 of the DAC register: 0 normal, 1/2/3 off with 1 k/100 k/500 k to ground.
  uint8_t power_down() const { return pd_; }
  // The settled output for the DAC register.
  uint64_t output_uv() const;
  // The output at `t` (not before the last change): during the settling time
  // after a change, on a straight line from the level before to the new one.
  uint64_t output_uv_at(Ns t) const;
  uint16_t eeprom_code() const { return eeprom_code_; }
  uint8_t eeprom_power_down() const { return eeprom_pd_; }

  uint8_t address7() const override { return address7_; }
  bool on_address(Ns t, bool read) override;
  bool on_general_call(Ns t) override;
  bool on_write(Ns t, uint8_t byte) override;
  uint8_t on_read(Ns t) override;
  void on_end(Ns t) override;

 private:
  // on_write past its short way: general calls, busy, write commands.
  [[gnu::cold]] bool decode_write(Ns t, uint8_t byte);
  void load(Ns t, uint16_t code, uint8_t pd);

  uint8_t address7_;
  vsoc::Observer* observer_ = nullptr;
  bool present_ = true;
  uint64_t vdd_uv_ = kDefaultVddUv;
  uint16_t eeprom_code_ = kFactoryCode;
  uint8_t eeprom_pd_ = 0;
  uint16_t code_ = kFactoryCode;  // loaded from the EEPROM at power-on
  uint8_t pd_ = 0;
  Ns eeprom_ready_at_ = 0;
  uint64_t from_uv_ = 0;  // the output when the code last changed
  Ns changed_at_ = 0;
  bool general_call_ = false;  // the transaction is a general call

  // Write decoding: position in the current command and its bytes so far.
  int index_ = 0;
  uint8_t first_ = 0, second_ = 0;
  bool ignoring_ = false;  // reserved command: the rest of the transaction is dropped
  int read_index_ = 0;
};

}  // namespace board
