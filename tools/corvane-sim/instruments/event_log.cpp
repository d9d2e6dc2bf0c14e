#include "instruments/event_log.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace sim {

void EventLog::write_out() {
  if (std::fwrite(buf_, 1, len_, out_) != len_ && error_ == 0) error_ = errno != 0 ? errno : EIO;
  len_ = 0;
}

char* EventLog::room(size_t n) {
  if (len_ + n > sizeof buf_) write_out();  // a long line goes out in pieces
  return buf_ + len_;
}

void EventLog::put(std::string_view s) {
  std::memcpy(room(s.size()), s.data(), s.size());
  len_ += s.size();
}

void EventLog::put(uint64_t v) {
  char* p = room(20);
  len_ = static_cast<size_t>(std::to_chars(p, p + 20, v).ptr - buf_);
}

void EventLog::put_micro(uint64_t micro) {
  // Whole units, a point and six digits.
  put(micro / 1'000'000);
  char* p = room(7);
  p[0] = '.';
  for (int i = 6; i > 0; --i, micro /= 10) p[i] = static_cast<char>('0' + micro % 10);
  len_ += 7;
}

void EventLog::put_json_string(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  put("\"");
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\n':
        put("\\n");
        break;
      case '\r':
        put("\\r");
        break;
      case '\t':
        put("\\t");
        break;
      default:
        // Control bytes and bytes above ASCII are written as code points
        // U+0000..U+00FF, one per byte, so the line's bytes are recoverable.
        if (c < 0x20 || c >= 0x7F) {
          char* p = room(6);
          std::memcpy(p, "\\u00", 4);
          p[4] = kHex[c >> 4];
          p[5] = kHex[c & 0xF];
          len_ += 6;
        } else {
          *room(1) = ch;
          ++len_;
        }
    }
  }
  put("\"");
}

void EventLog::begin(vsoc::Ns t, std::string_view kind) {
  put("{\"t_ns\":");
  put(t);
  put(",\"kind\":\"");
  put(kind);
  put("\"");
}

void EventLog::end() {
  put("}\n");
  write_out();
}

void EventLog::i2c(const vsoc::I2cTransaction& tr) {
  if (!(kinds_ & kEventI2c)) return;
  begin(tr.start_ns, "i2c");
  put(",\"addr\":");
  put(tr.addr7);
  put(tr.read ? ",\"rw\":\"r\",\"data\":[" : ",\"rw\":\"w\",\"data\":[");
  for (size_t k = 0; k < tr.data.size(); ++k) {
    if (k) put(",");
    put(tr.data[k]);
  }
  put(tr.ack ? "],\"ack\":true,\"end_ns\":" : "],\"ack\":false,\"end_ns\":");
  put(tr.end_ns);
  end();
}

void EventLog::dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) {
  if (!(kinds_ & kEventDac)) return;
  begin(t, "dac");
  put(",\"code\":");
  put(code);
  put(",\"volts\":");
  put_micro(microvolts);
  end();
}

void EventLog::pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) {
  if (!(kinds_ & kEventPwm)) return;
  begin(t, "pwm");
  put(",\"high_ns\":");
  put(high_ns);
  put(",\"period_ns\":");
  put(period_ns);
  end();
}

void EventLog::console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view text) {
  if (!(kinds_ & kEventConsole)) return;
  begin(t, "console");
  put(",\"text\":");
  put_json_string(text);
  put(",\"end_ns\":");
  put(end_ns);
  end();
}

void EventLog::step(vsoc::Ns t, std::string_view text, std::string_view from) {
  if (!(kinds_ & kEventStep)) return;
  begin(t, "step");
  put(",\"text\":");
  put_json_string(text);
  put(",\"from\":");
  put_json_string(from);
  end();
}

}  // namespace sim
