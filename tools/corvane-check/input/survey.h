// What a capture file holds, read and checked by corvane-check itself before
// sigrok-cli is given it: its format, sample rate and length, and each
// channel's edges. A file that cannot be read as a capture of logic signals,
// or that claims more than a capture of this board can (hours of samples, a
// time past the end of the 64-bit counter), is refused with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace check {

// How long and how large a capture may be: an hour, 2^35 samples (24 min at
// 24 MHz), 2^36 bytes of samples. More is not a capture of this board that
// the decoders could get through.
inline constexpr int64_t kMaxCaptureNs = 3600'000'000'000;
inline constexpr uint64_t kMaxSamples = uint64_t(1) << 35;
inline constexpr uint64_t kMaxSampleBytes = uint64_t(1) << 36;

// One logic channel's edges.
struct ChannelEdges {
  std::string name;
  uint64_t edges = 0;
  int64_t shortest_ns = 0;  // the shortest time between two edges; 0 with fewer than two
  int64_t longest_ns = 0;   // the longest
  int64_t first_ns = -1;    // the first edge; -1 with none
};

struct Survey {
  std::string format;        // "vcd" or "sr"
  double samplerate_hz = 0;  // the file's (a VCD's: one sample per time unit)
  int64_t first_ns = 0;      // a VCD's first timestamp (sigrok fills the time before it)
  int64_t end_ns = 0;        // the last sample or timestamp
  std::vector<ChannelEdges> channels;

  const ChannelEdges* channel(const std::string& name) const;
};

// Reads the whole file; throws InputError with the one line to show.
Survey survey(const std::string& path);

// Counts the edges of the channels as samples come, a sample a time.
class EdgeCounter {
 public:
  explicit EdgeCounter(std::vector<ChannelEdges>& channels) : channels_(channels) {
    last_.assign(channels.size(), -1);
  }
  // Channel `k` changed at `t_ns`.
  void edge(size_t k, int64_t t_ns) {
    ChannelEdges& c = channels_[k];
    if (last_[k] >= 0) {
      const int64_t d = t_ns - last_[k];
      if (c.shortest_ns == 0 || d < c.shortest_ns) c.shortest_ns = d;
      if (d > c.longest_ns) c.longest_ns = d;
    } else {
      c.first_ns = t_ns;
    }
    last_[k] = t_ns;
    ++c.edges;
  }

 private:
  std::vector<ChannelEdges>& channels_;
  std::vector<int64_t> last_;
};

}  // namespace check
