// The DAC frames on I2C: each a write of a code to the DAC, acknowledged,
// the codes the table's in order, SCL at 100 kHz, streamed as fast as the
// bus allows and held while a report line goes out.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "analysis/table_order.h"
#include "checks/families.h"

namespace check {

namespace {

using nlohmann::json;

const std::vector<std::string> kNames = {"i2c.frames", "i2c.ack",  "i2c.codes",
                                         "i2c.scl",    "i2c.rate", "i2c.holds"};

std::string describe(const I2cFrame& f) {
  std::string s = f.address < 0 ? std::string("no address")
                                : format("%s 0x%02X", f.read ? "read from" : "write to", f.address);
  s += format(", %zu byte%s", f.bytes.size(), f.bytes.size() == 1 ? "" : "s");
  for (size_t i = 0; i < f.bytes.size() && i < 4; ++i) s += format(" 0x%02X", f.bytes[i]);
  if (f.repeated_start) s += ", ended by a repeated START";
  return s;
}

std::string first_at(const I2cFrame& f) {
  return "the first at " + seconds(f.start_ns) + ": " + describe(f);
}

// The code a frame carries: 0x0H 0xLL to the DAC, acknowledged.
std::optional<int> dac_code(const I2cFrame& f) {
  if (f.nack || f.read || f.address != kDacAddress || f.bytes.size() != 2 || f.bytes[0] > 0x0F)
    return std::nullopt;
  return (f.bytes[0] << 8) | f.bytes[1];
}

// How many frames are `such`, and the first.
struct Found {
  size_t count = 0;
  std::optional<size_t> first;
};

Found find_frames(const std::vector<I2cFrame>& frames, auto such) {
  Found found;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!such(frames[i])) continue;
    if (!found.first) found.first = i;
    ++found.count;
  }
  return found;
}

void check_frames_are_dac_writes(Context& x) {
  const auto& frames = x.c.frames;
  auto& r = x.add("i2c.frames");
  // A frame cut short by a NACK is the ACK check's.
  const Found bad = find_frames(frames, [](const I2cFrame& f) {
    return f.read || f.address != kDacAddress || f.repeated_start ||
           (!f.nack && (f.bytes.size() != 2 || f.bytes[0] > 0x0F));
  });
  r.values = {{"frames", frames.size()}, {"bad", bad.count}};
  const int64_t seen = x.c.end_ns - x.c.start_ns;
  if (frames.empty() && seen > kLongestQuietNs)
    fail(r, "no I2C frame seen",
         format("none in %.3f s: the DAC is streamed without end", ms(seen) / 1e3));
  else if (frames.empty())
    r.figure = format("no I2C frame in the %.3f ms captured", ms(seen));
  else if (bad.count == 0)
    pass(r, format("%zu frames, each a write of 2 bytes 0x0H 0xLL to 0x60", frames.size()));
  else
    fail(r,
         format("%zu of %zu frames are not a write of 2 bytes 0x0H 0xLL to 0x60", bad.count,
                frames.size()),
         first_at(frames[*bad.first]));
}

void check_frames_acknowledged(Context& x) {
  const auto& frames = x.c.frames;
  auto& r = x.add("i2c.ack");
  const Found nacked = find_frames(frames, [](const I2cFrame& f) { return f.nack; });
  r.values = {{"nacked", nacked.count}};
  if (nacked.count == 0)
    pass(r, format("no NACK in %zu frames", frames.size()));
  else
    fail(r, format("%zu of %zu frames NACKed", nacked.count, frames.size()),
         first_at(frames[*nacked.first]));
}

void check_codes_in_table_order(Context& x) {
  const auto& frames = x.c.frames;
  auto& r = x.add("i2c.codes");
  const auto t = follow_table(
      frames.size(), [&](size_t i) { return dac_code(frames[i]).has_value(); },
      [&](size_t i, int k) { return dac_code(frames[i]) == kTable[k]; });
  r.values = {{"in_order", t.in_order}, {"breaks", t.breaks}};
  if (t.breaks == 0 && t.in_order == 0) {
    r.figure = "no frame carries a DAC code";
    return;
  }
  if (t.breaks == 0) {
    pass(r, format("%d codes, each the table's next", t.in_order));
    return;
  }
  const auto& f = frames[*t.first_break];
  std::string detail = "the first at " + seconds(f.start_ns) + ": ";
  const auto code = dac_code(f);
  detail += code ? format("code %d", *code) : describe(f);
  if (t.first_break_due >= 0) detail += format(" where %d was due", kTable[t.first_break_due]);
  fail(r, format("%d codes out of table order, %d in order", t.breaks, t.in_order), detail);
}

// SCL's rate over each data byte's 8 bit clocks.
struct ByteClocks {
  int64_t total_ns = 0;
  size_t bytes = 0;
  double lo_hz = 1e18, hi_hz = 0;
  double worst_hz = kSclHz;  // the furthest from 100 kHz
  int64_t worst_at = 0;
};

ByteClocks byte_clocks(const std::vector<I2cFrame>& frames) {
  ByteClocks b;
  for (const auto& f : frames)
    for (int64_t span : f.byte_spans_ns) {
      if (span <= 0) continue;
      const double hz = 8e9 / static_cast<double>(span);
      b.lo_hz = std::min(b.lo_hz, hz);
      b.hi_hz = std::max(b.hi_hz, hz);
      if (std::abs(hz - kSclHz) > std::abs(b.worst_hz - kSclHz))
        b.worst_hz = hz, b.worst_at = f.start_ns;
      b.total_ns += span;
      ++b.bytes;
    }
  return b;
}

// SCL as measured, 0 when no data byte was seen.
double check_scl_clock(Context& x) {
  auto& r = x.add("i2c.scl");
  const ByteClocks b = byte_clocks(x.c.frames);
  if (b.bytes == 0) {
    r.figure = "no data byte seen";
    return 0;
  }
  const double mean = 8e9 * static_cast<double>(b.bytes) / static_cast<double>(b.total_ns);
  r.values = {{"scl_hz", mean}, {"min_hz", b.lo_hz}, {"max_hz", b.hi_hz}, {"bytes", b.bytes}};
  const std::string figure = format("%.1f kHz (%.1f to %.1f kHz a byte, %zu bytes)", mean / 1e3,
                                    b.lo_hz / 1e3, b.hi_hz / 1e3, b.bytes);
  // Standard mode, 100 kHz: within 10 % for every byte.
  if (std::abs(b.worst_hz - kSclHz) <= 0.1 * kSclHz)
    pass(r, figure);
  else
    fail(r, figure,
         format("a byte at %s clocked at %.1f kHz, more than 10 %% from 100 kHz",
                seconds(b.worst_at).c_str(), b.worst_hz / 1e3));
  return mean;
}

// The stream: frames less than kStreamGapNs apart. NACKed frames end early:
// they are not the stream's pace.
struct Stream {
  int64_t streamed_ns = 0, longest_ns = 0;
  size_t intervals = 0;
  std::vector<std::pair<int64_t, int64_t>> holds;  // STOP, next START
};

Stream stream_of(const std::vector<I2cFrame>& frames) {
  Stream s;
  int64_t segment_start = frames[0].start_ns;
  for (size_t i = 1; i <= frames.size(); ++i) {
    const bool end = i == frames.size();
    const bool hold = !end && frames[i].start_ns - frames[i - 1].stop_ns > kStreamGapNs;
    const bool nacked = !end && (frames[i].nack || frames[i - 1].nack);
    if (!end && !hold && !nacked) {
      ++s.intervals;
      continue;
    }
    s.streamed_ns += frames[i - 1].start_ns - segment_start;
    s.longest_ns = std::max(s.longest_ns, frames[i - 1].start_ns - segment_start);
    if (hold) s.holds.push_back({frames[i - 1].stop_ns, frames[i].start_ns});
    if (!end) segment_start = frames[i].start_ns;
  }
  return s;
}

// The frame's length measured here is what the other checks allow for.
void check_stream_rate(Context& x, const Stream& s, double scl_hz) {
  auto& r = x.add("i2c.rate");
  if (s.intervals == 0) {
    r.figure = "no two frames in a row";
    return;
  }
  const double rate = static_cast<double>(s.intervals) * 1e9 / static_cast<double>(s.streamed_ns);
  x.frame_ns = s.streamed_ns / static_cast<int64_t>(s.intervals);
  r.values = {{"frames_per_s", rate}, {"frame_ns", x.frame_ns}};
  const std::string figure = format("%.1f frames/s while streaming (a frame every %.1f us)", rate,
                                    static_cast<double>(x.frame_ns) / 1e3);
  // The loop streams as fast as the bus allows, less the code between frames.
  const double limit = (scl_hz > 0 ? scl_hz : kSclHz) / kFrameSclPeriods;
  r.values["bus_limit_per_s"] = limit;
  if (rate >= 0.9 * limit && rate <= 1.01 * limit)
    pass(r, figure);
  else
    fail(r, figure,
         format("the loop streams at 90 to 100 %% of the bus's %.1f frames a second (SCL / %d)",
                limit, kFrameSclPeriods));
}

void check_holds_for_lines(Context& x, const Stream& s) {
  auto& r = x.add("i2c.holds");
  // A hold lasts the line less the one or two characters still in the
  // transmitter: (N - 2) to (N - 1) characters of a 26- to 29-character
  // line, and what comes before its first character.
  const int64_t lo = 24 * kCharNs - 2 * x.res, hi = 28 * kCharNs + 500'000 + 2 * x.res;
  std::optional<size_t> bad;
  int64_t min_ns = INT64_MAX, max_ns = 0;
  for (size_t i = 0; i < s.holds.size(); ++i) {
    const int64_t d = s.holds[i].second - s.holds[i].first;
    min_ns = std::min(min_ns, d);
    max_ns = std::max(max_ns, d);
    if ((d < lo || d > hi) && !bad) bad = i;
  }
  const bool none = s.holds.empty();
  r.values = {{"holds", s.holds.size()},
              {"min_ns", none ? json() : json(min_ns)},
              {"max_ns", none ? json() : json(max_ns)},
              {"longest_stream_ns", s.longest_ns}};
  const std::string figure =
      none ? format("no hold, the stream ran %.3f s", ms(s.longest_ns) / 1e3)
           : format("%zu holds, %.3f to %.3f ms", s.holds.size(), ms(min_ns), ms(max_ns));
  if (bad)
    fail(r, figure,
         format("the hold at %s lasted %.3f ms, not %.1f to %.1f ms",
                seconds(s.holds[*bad].first).c_str(),
                ms(s.holds[*bad].second - s.holds[*bad].first), ms(lo), ms(hi)));
  else if (s.longest_ns > kReportNs + 2 * x.frame_ns)
    fail(r, figure,
         format("the stream ran %.3f s without a hold: a report holds it every 1.1 s",
                ms(s.longest_ns) / 1e3));
  else
    pass(r, figure);
}

}  // namespace

void check_i2c(Context& x) {
  const Capture& c = x.c;
  if (!x.readable(kNames,
                  {!c.scl.empty() && !c.sda.empty(), "no SCL and SDA channels in the capture",
                   kI2cMinRateHz, "4x SCL"},
                  x.i2c_skip))
    return;
  x.i2c_ok = true;
  check_frames_are_dac_writes(x);
  if (c.frames.empty()) {
    x.skip_all({kNames.begin() + 1, kNames.end()}, "no I2C frame seen");
    return;
  }
  check_frames_acknowledged(x);
  check_codes_in_table_order(x);
  const double scl_hz = check_scl_clock(x);
  const Stream stream = stream_of(c.frames);
  check_stream_rate(x, stream, scl_hz);
  check_holds_for_lines(x, stream);
}

}  // namespace check
