#include "annotations.h"

#include <charconv>
#include <cmath>
#include <string>

namespace check {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::optional<int64_t> number(std::string_view s) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "60", "FF": the hex byte after a label.
int hex_byte(std::string_view s) {
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0 || v > 255) return -1;
  return v;
}

}  // namespace

std::optional<Annotation> parse_annotation(std::string_view line) {
  const size_t dash = line.find('-');
  const size_t space = line.find(' ');
  if (dash == std::string_view::npos || space == std::string_view::npos || dash > space)
    return std::nullopt;
  const auto ss = number(line.substr(0, dash));
  const auto es = number(line.substr(dash + 1, space - dash - 1));
  const size_t colon = line.find(": ", space);
  if (!ss || !es || colon == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(space + 1, colon - space - 1);
  // The decoder's instance: "i2c-1".
  const size_t instance = name.rfind('-');
  if (instance != std::string_view::npos) name = name.substr(0, instance);
  Annotation a;
  a.ss = *ss;
  a.es = *es;
  a.decoder = name;
  a.text = line.substr(colon + 2);
  return a;
}

int64_t AnnotationReader::ns(int64_t sample) const {
  return std::llround(static_cast<double>(sample) * 1e9 / capture_.samplerate_hz);
}

void AnnotationReader::line(std::string_view text) {
  const auto a = parse_annotation(text);
  if (!a) return;
  if (ns(a->es) > capture_.end_ns) capture_.end_ns = ns(a->es);
  if (a->decoder == "i2c")
    i2c(*a);
  else if (a->decoder == "uart")
    uart(*a);
  else if (a->decoder == "timing")
    capture_.tx_pulses.push_back({ns(a->ss), ns(a->es)});
  else if (a->decoder == "pwm")
    pwm(*a);
}

void AnnotationReader::i2c(const Annotation& a) {
  const std::string_view t = a.text;
  if (t == "Start" || t == "Start repeat") {
    if (frame_) {
      // A repeated START ends the transaction so far without a STOP.
      frame_->repeated_start = true;
      frame_->stop_ns = ns(a.ss);
      capture_.frames.push_back(*frame_);
    }
    frame_ = I2cFrame{};
    frame_->start_ns = ns(a.ss);
  } else if (!frame_) {
    return;
  } else if (t == "Stop") {
    frame_->stop_ns = ns(a.ss);
    capture_.frames.push_back(*frame_);
    frame_.reset();
  } else if (t == "NACK") {
    frame_->nack = true;
    frame_->last_ack_ns = ns(a.ss);
  } else if (t == "ACK") {
    frame_->last_ack_ns = ns(a.ss);
  } else if (starts_with(t, "Address write: ") || starts_with(t, "Address read: ")) {
    frame_->read = starts_with(t, "Address read: ");
    frame_->address = hex_byte(t.substr(t.find(": ") + 2));
  } else if (starts_with(t, "Data write: ") || starts_with(t, "Data read: ")) {
    const int b = hex_byte(t.substr(t.find(": ") + 2));
    if (b < 0) return;
    frame_->bytes.push_back(static_cast<uint8_t>(b));
    frame_->byte_spans_ns.push_back(ns(a.es) - ns(a.ss));
  }
}

void AnnotationReader::uart(const Annotation& a) {
  const std::string_view t = a.text;
  if (t == "Start bit") {
    char_ = UartChar{};
    char_->start_ns = ns(a.ss);
  } else if (t == "Frame error") {
    if (char_) {
      char_->frame_error = true;
    } else {
      // A start bit that was not low when sampled.
      UartChar bad;
      bad.start_ns = ns(a.ss);
      bad.end_ns = ns(a.es);
      bad.frame_error = true;
      capture_.chars.push_back(bad);
    }
  } else if (t == "Stop bit") {
    if (!char_) return;
    char_->end_ns = ns(a.es);
    capture_.chars.push_back(*char_);
    char_.reset();
  } else if (t == "Break condition") {
    capture_.breaks_ns.push_back(ns(a.ss));
    char_.reset();
  } else if (char_ && t.size() == 2) {
    char_->byte = hex_byte(t);
  }
}

void AnnotationReader::pwm(const Annotation& a) {
  // "49.975000%": the high time's share of the period from ss to es.
  if (a.text.empty() || a.text.back() != '%') return;
  const std::string percent(a.text.substr(0, a.text.size() - 1));
  char* end = nullptr;
  const double p = std::strtod(percent.c_str(), &end);
  if (end != percent.c_str() + percent.size()) return;
  const int64_t samples = a.es - a.ss;
  const int64_t high = std::llround(p * static_cast<double>(samples) / 100.0);
  PwmPeriod period;
  period.start_ns = ns(a.ss);
  period.period_ns = ns(a.es) - period.start_ns;
  period.high_ns = ns(a.ss + high) - period.start_ns;
  capture_.periods.push_back(period);
}

void AnnotationReader::finish() {
  frame_.reset();
  char_.reset();
}

}  // namespace check
