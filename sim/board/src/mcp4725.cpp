#include "board/mcp4725.h"

namespace board {

namespace {
// Command bits C2 C1 C0 in the first byte after the address.
constexpr uint8_t kCmdWriteDac = 0b010;
constexpr uint8_t kCmdWriteDacEeprom = 0b011;
constexpr uint8_t kStatusReady = 0x80;  // RDY/BSY: no EEPROM write in progress
constexpr uint8_t kStatusPor = 0x40;    // powered on
constexpr uint8_t kGeneralCallReset = 0x06;
constexpr uint8_t kGeneralCallWakeUp = 0x09;
}  // namespace

Mcp4725::Mcp4725(bool a0_high) : address7_(kBaseAddress | (a0_high ? 1 : 0)) {}

uint64_t Mcp4725::output_uv() const {
  return pd_ != 0 ? 0 : vdd_uv_ * code_ / 4096;
}

uint64_t Mcp4725::output_uv_at(Ns t) const {
  const uint64_t to = output_uv();
  if (t >= changed_at_ + kSettlingNs || t < changed_at_) return to;
  const auto span = static_cast<int64_t>(to) - static_cast<int64_t>(from_uv_);
  return static_cast<uint64_t>(static_cast<int64_t>(from_uv_) +
                               span * static_cast<int64_t>(t - changed_at_) /
                                   static_cast<int64_t>(kSettlingNs));
}

bool Mcp4725::on_address(Ns, bool) {
  if (!present_) return false;
  index_ = 0;
  ignoring_ = false;
  general_call_ = false;
  read_index_ = 0;
  return true;
}

bool Mcp4725::on_general_call(Ns) {
  if (!present_) return false;
  index_ = 0;
  ignoring_ = false;
  general_call_ = true;
  return true;
}

bool Mcp4725::on_write(Ns t, uint8_t byte) {
  if (!present_) return false;  // unplugged in the middle of a transaction
  // A fast mode command with nothing in the way (the one the firmware
  // streams) takes the short way; everything else is decoded below.
  if (!general_call_ && !ignoring_) {
    if (index_ == 0 && t >= eeprom_ready_at_) {
      first_ = byte;
      index_ = 1;
      return true;
    }
    if (index_ != 0 && (first_ & 0xC0) == 0) {
      // Fast mode: [0 0 PD1 PD0 D11..D8] [D7..D0]; the output follows on this ACK.
      index_ = 0;
      load(t, static_cast<uint16_t>(((first_ & 0x0F) << 8) | byte), (first_ >> 4) & 3);
      return true;
    }
  }
  return decode_write(t, byte);
}

bool Mcp4725::decode_write(Ns t, uint8_t byte) {
  if (general_call_) {
    if (index_++ != 0) return false;  // one command byte
    if (byte == kGeneralCallReset) {
      load(t, eeprom_code_, eeprom_pd_);  // as at power-on
      return true;
    }
    if (byte == kGeneralCallWakeUp) {
      load(t, code_, 0);
      return true;
    }
    return false;
  }
  if (ignoring_) return true;
  // Busy writing the EEPROM: the command is taken and dropped.
  if (index_ == 0 && t < eeprom_ready_at_) {
    ignoring_ = true;
    return true;
  }
  // Past the short way: a write command's second or third byte.
  const uint8_t cmd = first_ >> 5;
  if (cmd != kCmdWriteDac && cmd != kCmdWriteDacEeprom) {
    ignoring_ = true;  // reserved
    return true;
  }
  // [C2 C1 C0 x x PD1 PD0 x] [D11..D4] [D3..D0 x x x x]
  if (index_ == 1) {
    second_ = byte;
    index_ = 2;
    return true;
  }
  index_ = 0;
  const uint16_t code = static_cast<uint16_t>((second_ << 4) | (byte >> 4));
  const uint8_t pd = (first_ >> 1) & 3;
  load(t, code, pd);
  if (cmd == kCmdWriteDacEeprom) {
    eeprom_code_ = code;
    eeprom_pd_ = pd;
    eeprom_ready_at_ = t + kEepromWriteNs;
  }
  return true;
}

uint8_t Mcp4725::on_read(Ns t) {
  switch (read_index_++) {
    case 0:
      return static_cast<uint8_t>((t >= eeprom_ready_at_ ? kStatusReady : 0) | kStatusPor |
                                  (pd_ << 1));
    case 1:
      return static_cast<uint8_t>(code_ >> 4);
    case 2:
      return static_cast<uint8_t>((code_ & 0x0F) << 4);
    case 3:
      return static_cast<uint8_t>((eeprom_pd_ << 5) | (eeprom_code_ >> 8));
    case 4:
      return static_cast<uint8_t>(eeprom_code_ & 0xFF);
    default:
      return 0xFF;  // nothing more to send: SDA stays released
  }
}

void Mcp4725::on_end(Ns) {
  index_ = 0;  // a command cut short is dropped
  ignoring_ = false;
  general_call_ = false;
}

void Mcp4725::load(Ns t, uint16_t code, uint8_t pd) {
  from_uv_ = output_uv_at(t);
  changed_at_ = t;
  code_ = code;
  pd_ = pd;
  if (observer_ != nullptr) observer_->to_all().dac(t, code_, output_uv());
}

}  // namespace board
