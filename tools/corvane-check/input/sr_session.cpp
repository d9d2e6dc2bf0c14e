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

Survey survey_session(int fd, const std::string& path) {
  const ZipArchive zip(fd, path);
  if (!zip.find("version")) unreadable(path, "it has no version member");
  const auto meta = zip.find("metadata");
  if (!meta) unreadable(path, "it has no metadata member");
  auto keys = device_section(zip.read_small(*meta, 1 << 16));
  for (const char* key : {"capturefile", "total probes", "samplerate", "unitsize"})
    if (keys.find(key) == keys.end())
      unreadable(path, format("its metadata has no %s for device 1", key));

  Survey s;
  s.format = "sr";
  s.samplerate_hz = parse_samplerate(keys["samplerate"]);
  if (!(s.samplerate_hz > 0) || s.samplerate_hz > 1e10)
    unreadable(path, "samplerate=" + keys["samplerate"] + " is not a sample rate");
  const long long probes = whole(keys["total probes"]);
  if (probes < 1 || probes > 64) unreadable(path, "total probes=" + keys["total probes"]);
  const long long unitsize = whole(keys["unitsize"]);
  if (unitsize < 1 || unitsize > 8 || unitsize * 8 < probes)
    unreadable(path,
               format("unitsize=%s cannot hold %lld channels", keys["unitsize"].c_str(), probes));
  for (long long k = 1; k <= probes; ++k) {
    const auto name = keys.find(format("probe%lld", k));
    s.channels.push_back({name == keys.end() ? std::string() : name->second});
  }

  // The samples: CAPTUREFILE-1, -2, ... up to the first that is not there.
  const std::string base = keys["capturefile"];
  std::vector<ZipArchive::Member> chunks;
  for (int k = 1;; ++k) {
    auto m = zip.find(base + "-" + std::to_string(k));
    if (!m) break;
    chunks.push_back(std::move(*m));
  }
  if (chunks.empty())
    unreadable(path, "its metadata names the samples " + base + "-1, which it does not hold");
  uint64_t bytes = 0;
  for (const auto& m : chunks) {
    if (m.size == 0) unreadable(path, m.name + " is empty");
    if (m.size % static_cast<uint64_t>(unitsize) != 0)
      unreadable(path, format("%s holds %llu bytes, not whole samples of %lld bytes",
                              m.name.c_str(), static_cast<unsigned long long>(m.size), unitsize));
    bytes += m.size;
  }
  const uint64_t samples = bytes / static_cast<uint64_t>(unitsize);
  const double seconds = static_cast<double>(samples) / s.samplerate_hz;
  if (bytes > kMaxSampleBytes || samples > kMaxSamples || seconds * 1e9 > kMaxCaptureNs)
    throw InputError(
        format("%s: %llu samples at %g Hz (%.0f s): more than corvane-check takes "
               "(an hour, %llu samples)",
               path.c_str(), static_cast<unsigned long long>(samples), s.samplerate_hz, seconds,
               static_cast<unsigned long long>(kMaxSamples)));

  EdgeCounter edges(s.channels);
  const double ns_per_sample = 1e9 / s.samplerate_hz;
  const uint64_t mask = probes == 64 ? ~uint64_t(0) : (uint64_t(1) << probes) - 1;
  uint64_t index = 0, previous = 0, value = 0;
  size_t have = 0;  // bytes of `value` so far
  auto sample = [&](uint64_t v) {
    v &= mask;
    if (index > 0 && v != previous) {
      const auto t = static_cast<int64_t>(std::llround(static_cast<double>(index) * ns_per_sample));
      for (uint64_t changed = v ^ previous; changed != 0; changed &= changed - 1)
        edges.edge(static_cast<size_t>(__builtin_ctzll(changed)), t);
    }
    previous = v;
    ++index;
  };
  for (const auto& m : chunks)
    zip.read(m, [&](const uint8_t* data, size_t n) {
      size_t i = 0;
      if (unitsize == 1 && have == 0) {
        for (; i < n; ++i)
          if ((data[i] & mask) != previous || index == 0)
            sample(data[i]);
          else
            ++index;
        return;
      }
      for (; i < n; ++i) {
        value |= uint64_t(data[i]) << (8 * have);
        if (++have == static_cast<size_t>(unitsize)) {
          sample(value);
          value = 0, have = 0;
        }
      }
    });
  s.end_ns = std::llround(static_cast<double>(samples) * ns_per_sample);
  return s;
}

}  // namespace check
