#include "event_log.h"

#include <cinttypes>

namespace sim {

namespace {

void put_json_string(std::FILE* out, std::string_view s) {
  std::fputc('"', out);
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        std::fputs("\\\"", out);
        break;
      case '\\':
        std::fputs("\\\\", out);
        break;
      case '\n':
        std::fputs("\\n", out);
        break;
      case '\r':
        std::fputs("\\r", out);
        break;
      case '\t':
        std::fputs("\\t", out);
        break;
      default:
        // Control bytes and bytes above ASCII are written as code points
        // U+0000..U+00FF, one per byte, so the line's bytes are recoverable.
        if (c < 0x20 || c >= 0x7F)
          std::fprintf(out, "\\u%04x", c);
        else
          std::fputc(c, out);
    }
  }
  std::fputc('"', out);
}

}  // namespace

void EventLog::i2c(const board::I2cTransaction& tr) {
  if (!(kinds_ & kEventI2c)) return;
  std::fprintf(out_, "{\"t_ns\":%" PRIu64 ",\"kind\":\"i2c\",\"addr\":%u,\"rw\":\"%s\",\"data\":[",
               tr.start_ns, tr.addr7, tr.read ? "r" : "w");
  for (size_t k = 0; k < tr.data.size(); ++k) std::fprintf(out_, k ? ",%u" : "%u", tr.data[k]);
  std::fprintf(out_, "],\"ack\":%s,\"end_ns\":%" PRIu64 "}\n", tr.ack ? "true" : "false",
               tr.end_ns);
}

void EventLog::dac(vsoc::Ns t, uint16_t code, uint64_t microvolts) {
  if (!(kinds_ & kEventDac)) return;
  std::fprintf(out_,
               "{\"t_ns\":%" PRIu64 ",\"kind\":\"dac\",\"code\":%u,\"volts\":%" PRIu64 ".%06" PRIu64
               "}\n",
               t, code, microvolts / 1'000'000, microvolts % 1'000'000);
}

void EventLog::pwm(vsoc::Ns t, vsoc::Ns high_ns, vsoc::Ns period_ns) {
  if (!(kinds_ & kEventPwm)) return;
  std::fprintf(out_,
               "{\"t_ns\":%" PRIu64 ",\"kind\":\"pwm\",\"high_ns\":%" PRIu64
               ",\"period_ns\":%" PRIu64 "}\n",
               t, high_ns, period_ns);
}

void EventLog::console(vsoc::Ns t, vsoc::Ns end_ns, std::string_view line) {
  if (!(kinds_ & kEventConsole)) return;
  std::fprintf(out_, "{\"t_ns\":%" PRIu64 ",\"kind\":\"console\",\"text\":", t);
  put_json_string(out_, line);
  std::fprintf(out_, ",\"end_ns\":%" PRIu64 "}\n", end_ns);
}

}  // namespace sim
