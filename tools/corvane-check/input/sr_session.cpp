#include "input/sr_session.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "figures.h"
#include "input/zip_archive.h"
#include "input_error.h"

namespace check {

namespace {

using common::format;

// The [device 1] section of the metadata, key by key.
std::map<std::string, std::string> device_section(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  bool device = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      device = line == "[device 1]";
      continue;
    }
    const size_t eq = line.find('=');
    if (device && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// A whole positive number, or -1.
long long whole(const std::string& s) {
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::atoll(s.c_str());
}

[[noreturn]] void unreadable(const std::string& path, const std::string& why) {
  throw InputError(path + ": not a sigrok session that can be read: " + why);
}

}  // namespace

double parse_samplerate(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v) || v <= 0) return 0;
  std::string unit(end);
  while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  const std::map<std::string, double> units = {
      {"", 1}, {"Hz", 1}, {"kHz", 1e3}, {"MHz", 1e6}, {"GHz", 1e9}};
  const auto u = units.find(unit);
  return u == units.end() ? 0 : v * u->second;
}

namespace {

// What the metadata says of device 1's samples.
struct Device {
  std::string capturefile;  // the samples' members: CAPTUREFILE-1, -2, ...
  long long probes = 0;     // its channels
  long long unitsize = 0;   // the bytes of a sample
};

// Device 1's keys in the metadata, each that must be there.
std::map<std::string, std::string> device_keys(const ZipArchive& zip, const std::string& path) {
  if (!zip.find("version")) unreadable(path, "it has no version member");
  const auto meta = zip.find("metadata");
  if (!meta) unreadable(path, "it has no metadata member");
  auto keys = device_section(zip.read_small(*meta, 1 << 16));
  for (const char* key : {"capturefile", "total probes", "samplerate", "unitsize"})
    if (keys.find(key) == keys.end())
      unreadable(path, format("its metadata has no %s for device 1", key));
  return keys;
}

// The sample rate, the channels and their names into `s`, checked.
Device read_device(const std::map<std::string, std::string>& keys, const std::string& path,
                   Survey& s) {
  const std::string& rate = keys.at("samplerate");
  const std::string& probes_text = keys.at("total probes");
  const std::string& unitsize_text = keys.at("unitsize");
  s.samplerate_hz = parse_samplerate(rate);
  if (!(s.samplerate_hz > 0) || s.samplerate_hz > 1e10)
    unreadable(path, "samplerate=" + rate + " is not a sample rate");
  Device d{keys.at("capturefile"), whole(probes_text), whole(unitsize_text)};
  if (d.probes < 1 || d.probes > 64) unreadable(path, "total probes=" + probes_text);
  if (d.unitsize < 1 || d.unitsize > 8 || d.unitsize * 8 < d.probes)
    unreadable(path,
               format("unitsize=%s cannot hold %lld channels", unitsize_text.c_str(), d.probes));
  for (long long k = 1; k <= d.probes; ++k) {
    const auto name = keys.find(format("probe%lld", k));
    s.channels.push_back({name == keys.end() ? std::string() : name->second});
  }
  return d;
}

// The samples' members, CAPTUREFILE-1, -2, ... up to the first that is not
// there; each whole samples.
std::vector<ZipArchive::Member> sample_members(const ZipArchive& zip, const Device& d,
                                               const std::string& path) {
  std::vector<ZipArchive::Member> chunks;
  for (int k = 1;; ++k) {
    auto m = zip.find(d.capturefile + "-" + std::to_string(k));
    if (!m) break;
    chunks.push_back(std::move(*m));
  }
  if (chunks.empty())
    unreadable(path,
               "its metadata names the samples " + d.capturefile + "-1, which it does not hold");
  for (const auto& m : chunks) {
    if (m.size == 0) unreadable(path, m.name + " is empty");
    if (m.size % static_cast<uint64_t>(d.unitsize) != 0)
      unreadable(path, format("%s holds %llu bytes, not whole samples of %lld bytes",
                              m.name.c_str(), static_cast<unsigned long long>(m.size), d.unitsize));
  }
  return chunks;
}

// The capture's samples, refused if more than a capture of this board holds.
uint64_t count_samples(const std::vector<ZipArchive::Member>& chunks, const Device& d,
                       double samplerate_hz, const std::string& path) {
  uint64_t bytes = 0;
  for (const auto& m : chunks) bytes += m.size;
  const uint64_t samples = bytes / static_cast<uint64_t>(d.unitsize);
  const double seconds = static_cast<double>(samples) / samplerate_hz;
  if (bytes > kMaxSampleBytes || samples > kMaxSamples || seconds * 1e9 > kMaxCaptureNs)
    throw InputError(
        format("%s: %llu samples at %g Hz (%.0f s): more than corvane-check takes "
               "(an hour, %llu samples)",
               path.c_str(), static_cast<unsigned long long>(samples), samplerate_hz, seconds,
               static_cast<unsigned long long>(kMaxSamples)));
  return samples;
}

// The samples' bytes as they come, in pieces that need not end with a
// sample: each change of the channels' levels an edge.
class SampleEdges {
 public:
  SampleEdges(std::vector<ChannelEdges>& channels, double samplerate_hz, const Device& d)
      : edges_(channels),
        ns_per_sample_(1e9 / samplerate_hz),
        mask_(d.probes == 64 ? ~uint64_t(0) : (uint64_t(1) << d.probes) - 1),
        unitsize_(static_cast<size_t>(d.unitsize)) {}

  // The time of the sample `index`, from the first.
  int64_t ns_at(uint64_t index) const {
    return std::llround(static_cast<double>(index) * ns_per_sample_);
  }

  void take(const uint8_t* data, size_t n) {
    size_t i = 0;
    if (unitsize_ == 1 && have_ == 0) {
      for (; i < n; ++i)
        if ((data[i] & mask_) != previous_ || index_ == 0)
          sample(data[i]);
        else
          ++index_;
      return;
    }
    for (; i < n; ++i) {
      value_ |= uint64_t(data[i]) << (8 * have_);
      if (++have_ == unitsize_) {
        sample(value_);
        value_ = 0, have_ = 0;
      }
    }
  }

 private:
  void sample(uint64_t v) {
    v &= mask_;
    if (index_ > 0 && v != previous_) {
      const int64_t t = ns_at(index_);
      for (uint64_t changed = v ^ previous_; changed != 0; changed &= changed - 1)
        edges_.edge(static_cast<size_t>(__builtin_ctzll(changed)), t);
    }
    previous_ = v;
    ++index_;
  }

  EdgeCounter edges_;
  const double ns_per_sample_;
  const uint64_t mask_;
  const size_t unitsize_;
  uint64_t index_ = 0, previous_ = 0, value_ = 0;
  size_t have_ = 0;  // bytes of `value_` so far
};

}  // namespace

Survey survey_session(int fd, const std::string& path) {
  const ZipArchive zip(fd, path);
  const auto keys = device_keys(zip, path);
  Survey s;
  s.format = "sr";
  const Device device = read_device(keys, path, s);
  const auto chunks = sample_members(zip, device, path);
  const uint64_t samples = count_samples(chunks, device, s.samplerate_hz, path);
  SampleEdges edges(s.channels, s.samplerate_hz, device);
  for (const auto& m : chunks)
    zip.read(m, [&](const uint8_t* data, size_t n) { edges.take(data, n); });
  s.end_ns = edges.ns_at(samples);
  return s;
}

}  // namespace check
