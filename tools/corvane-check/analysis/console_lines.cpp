#include "analysis/console_lines.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "checks.h"

namespace check {

namespace {

std::vector<const UartChar*> in_time_order(const std::vector<UartChar>& chars) {
  std::vector<const UartChar*> sorted;
  for (const auto& ch : chars) sorted.push_back(&ch);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto* a, auto* b) { return a->start_ns < b->start_ns; });
  return sorted;
}

// The first burst of characters is cut by the capture's start when it
// begins within a character of it: sigrok may find its start bits anywhere.
// The index of the first character after it, or 0.
size_t after_a_cut_burst(const std::vector<const UartChar*>& chars, int64_t capture_start_ns) {
  size_t from = 0;
  if (chars.empty() || chars[0]->start_ns >= capture_start_ns + kCharNs) return from;
  while (from + 1 < chars.size() && chars[from + 1]->start_ns - chars[from]->end_ns < kCharNs / 2)
    ++from;
  return from + 1;
}

// Whether `text` may be the beginning of a report line, any digits where
// the reading stands.
bool could_begin_report(const std::string& text) {
  const std::string full = "The analog input is :3300mv\r\n";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit_place = i >= 21 && i < 25 && c >= '0' && c <= '9';
    if (!digit_place && !(i < 21 && c == full[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<Line> console_lines(const Capture& c) {
  const std::vector<const UartChar*> chars = in_time_order(c.chars);
  std::vector<Line> lines;
  Line line;
  for (size_t i = after_a_cut_burst(chars, c.start_ns); i < chars.size(); ++i) {
    const UartChar* ch = chars[i];
    if (line.chars.empty()) line.start_ns = ch->start_ns;
    line.chars.push_back(ch);
    line.end_ns = ch->end_ns;
    line.text += ch->byte >= 0 ? static_cast<char>(ch->byte) : '?';
    if (ch->byte == '\n') {
      line.valid = is_report_line(line.text);
      lines.push_back(std::move(line));
      line = Line{};
    }
  }
  // Cut by the capture's end: a line's beginning is not a fault.
  if (!line.chars.empty() && !could_begin_report(line.text)) lines.push_back(std::move(line));
  return lines;
}

bool first_line_at_power_on(const Capture& c, const std::vector<Line>& lines) {
  if (lines.empty()) return false;
  const int64_t first = lines[0].start_ns;
  for (const auto& ch : c.chars)
    if (ch.start_ns < first) return false;
  for (const int64_t b : c.breaks_ns)
    if (b < first) return false;
  // The slack: the analyzer's clock against the board's, and a sample.
  const int64_t slack = kReportNs / 10'000 + std::max<int64_t>(1, c.resolution_ns());
  // A stream that starts after a quiet bus and before the line: main's start
  // (a quiet bus up to a line is a report's hold).
  const bool stream_starts = !c.frames.empty() && c.frames[0].start_ns < first &&
                             c.frames[0].start_ns - c.start_ns > kStreamGapNs;
  const int64_t origin = stream_starts ? c.frames[0].start_ns : 0;
  const int64_t late = stream_starts ? kNominalFrameNs + kCharNs + 1'000'000 : kStartUpMaxNs;
  const int64_t d = first - origin;
  return d >= kReportNs - slack && d <= kReportNs + late + slack;
}

bool is_report_line(const std::string& text) {
  constexpr std::string_view kHead = "The analog input is :", kTail = "mv\r\n";
  if (text.size() < kHead.size() + 1 + kTail.size() || text.compare(0, kHead.size(), kHead) != 0 ||
      text.compare(text.size() - kTail.size(), kTail.size(), kTail) != 0)
    return false;
  const std::string digits = text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  if (digits.size() > 4 || (digits.size() > 1 && digits[0] == '0')) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return std::stoi(digits) <= 3300;
}

}  // namespace check
