#include "event_log.h"

#include <charconv>

namespace sim {

void EventLog::put(uint64_t v) {
  char digits[20];
  line_.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void EventLog::put_micro(uint64_t micro) {
  // Whole units, a point and six digits.
  put(micro / 1'000'000);
  char fraction[7] = {'.'};
  for (int i = 6; i > 0; --i, micro /= 10) fraction[i] = static_cast<char>('0' + micro % 10);
  line_.append(fraction, sizeof fraction);
}

void EventLog::put_json_string(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  line_ += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        line_ += "\\\"";
        break;
      case '\\':
        line_ += "\\\\";
        break;
      case '\n':
        line_ += "\\n";
        break;
      case '\r':
        line_ += "\\r";
        break;
      case '\t':
        line_ += "\\t";
        break;
      default:
        // Control bytes and bytes above ASCII are written as code points
        // U+0000..U+00FF, one per byte, so the line's bytes are recoverable.
        if (c < 0x20 || c >= 0x7F) {
          line_ += "\\u00";
          line_ += kHex[c >> 4];
          line_ += kHex[c & 0xF];
        } else {
          line_ += ch;
        }
    }
  }
  line_ += '"';
}

void EventLog::begin(vsoc::Ns t, std::string_view kind) {
  line_.assign("{\"t_ns\":");
  put(t);
  line_ += ",\"kind\":\"";
  line_ += kind;
  line_ += '"';
}

void EventLog::end() {
  line_ += "}\n";
  std::fwrite(line_.data(), 1, line_.size(), out_);
}

void EventLog::i2c(const board::I2cTransaction& tr) {
  if (!(kinds_ & kEventI2c)) return;
  begin(tr.start_ns, "i2c");
  line_ += ",\"addr\":";
  put(tr.addr7);
  line_ += tr.read ? ",\"rw\":\"r\",\"data\":[" : ",\"rw\":\"w\",\"data\":[";
  for (size_t k = 0; k < tr.data.size(); ++k) {
    if (k) line_ += ',';
    put(tr.data[k]);
  }
  line_ += tr.ack ? "],\"ack\":true,\"end_ns\":" : "],\"ack\":false,\"end_ns\":";
  put(tr.end_ns);
  end();
}

void EventLog::dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) {
  if (!(kinds_ & kEventDac)) return;
  begin(t, "dac");
  line_ += ",\"code\":";
  put(code);
  line_ += ",\"volts\":";
  put_micro(microvolts);
  end();
}

void EventLog::pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) {
  if (!(kinds_ & kEventPwm)) return;
  begin(t, "pwm");
  line_ += ",\"high_ns\":";
  put(high_ns);
  line_ += ",\"period_ns\":";
  put(period_ns);
  end();
}

void EventLog::console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view text) {
  if (!(kinds_ & kEventConsole)) return;
  begin(t, "console");
  line_ += ",\"text\":";
  put_json_string(text);
  line_ += ",\"end_ns\":";
  put(end_ns);
  end();
}

}  // namespace sim
