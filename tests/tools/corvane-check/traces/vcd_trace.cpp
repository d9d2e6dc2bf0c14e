#include "vcd_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

namespace {

bool kept(const std::vector<std::string>& keep, const std::string& name) {
  return keep.empty() || std::find(keep.begin(), keep.end(), name) != keep.end();
}

}  // namespace

VcdTrace VcdTrace::read(const std::string& path, const std::vector<std::string>& keep) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  VcdTrace v;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("$var ", 0) == 0) {
      std::istringstream w(line);
      std::string var, type, size, id, name;
      w >> var >> type >> size >> id >> name;
      if (!kept(keep, name) || (!keep.empty() && type != "wire")) continue;
      if (type == "wire") {
        v.id_of_[name] = id;
        v.wires_[id];
      }
    }
    v.header_ += line + "\n";
    if (line.rfind("$enddefinitions", 0) == 0) break;
  }
  int64_t t = -1;
  std::map<std::string, bool> real_ids;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      if (t < 0) v.first_ = std::stoll(line.substr(1));
      t = std::stoll(line.substr(1));
      continue;
    }
    if (line[0] == '0' || line[0] == '1') {
      const auto w = v.wires_.find(line.substr(1));
      if (w != v.wires_.end()) w->second.push_back({t, line[0]});
    } else if (line[0] == 'r' && keep.empty()) {
      v.other_.push_back({t, line});
    }
  }
  return v;
}

void VcdTrace::write(const std::string& path) const {
  std::vector<std::pair<int64_t, std::string>> lines = other_;
  for (const auto& [id, changes] : wires_)
    for (const auto& c : changes) lines.push_back({c.t, std::string(1, c.v) + id});
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::ofstream out(path);
  out << header_;
  int64_t t = -1;
  bool dump = true;
  for (const auto& [when, text] : lines) {
    if (when != t) {
      if (dump && t >= 0) out << "$end\n", dump = false;
      out << '#' << when << '\n';
      if (dump) out << "$dumpvars\n";
      t = when;
    }
    out << text << '\n';
  }
  if (dump) out << "$end\n";
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<VcdTrace::Change>& VcdTrace::changes(const std::string& wire) {
  return wires_.at(id_of_.at(wire));
}
const std::vector<VcdTrace::Change>& VcdTrace::changes(const std::string& wire) const {
  return wires_.at(id_of_.at(wire));
}

char VcdTrace::value_at(const std::string& wire, int64_t t) const {
  const auto& c = changes(wire);
  auto it =
      std::upper_bound(c.begin(), c.end(), t, [](int64_t x, const Change& ch) { return x < ch.t; });
  return it == c.begin() ? '0' : std::prev(it)->v;
}

void VcdTrace::set(const std::string& wire, int64_t a, int64_t b, char v) {
  const char after = value_at(wire, b);
  auto& c = changes(wire);
  std::vector<Change> out;
  for (const auto& ch : c)
    if (ch.t < a) out.push_back(ch);
  out.push_back({a, v});
  out.push_back({b, after});
  for (const auto& ch : c)
    if (ch.t > b) out.push_back(ch);
  c = out;
}

void VcdTrace::shift(const std::string& wire, int64_t a, int64_t b, int64_t d) {
  auto& c = changes(wire);
  for (auto& ch : c)
    if (ch.t >= a && ch.t < b) ch.t += d;
  std::stable_sort(c.begin(), c.end(), [](const Change& x, const Change& y) { return x.t < y.t; });
}

void VcdTrace::stretch(const std::string& wire, int64_t a, int64_t b, double factor) {
  auto& c = changes(wire);
  for (auto& ch : c)
    if (ch.t >= a && ch.t < b) ch.t = a + std::llround(static_cast<double>(ch.t - a) * factor);
  std::stable_sort(c.begin(), c.end(), [](const Change& x, const Change& y) { return x.t < y.t; });
}

std::vector<VcdTrace::Frame> VcdTrace::i2c_frames() const {
  const auto& sda = changes("i2c1_sda");
  const auto& scl = changes("i2c1_scl");
  std::vector<Frame> frames;
  for (size_t i = 1; i < sda.size(); ++i) {
    if (value_at("i2c1_scl", sda[i].t) != '1' || sda[i].t == first_) continue;
    if (sda[i].v == '0') {
      frames.push_back({sda[i].t, -1, {}});
    } else if (!frames.empty() && frames.back().stop < 0) {
      frames.back().stop = sda[i].t;
    }
  }
  if (!frames.empty() && frames.back().stop < 0) frames.pop_back();
  size_t k = 0;
  for (size_t i = 1; i < scl.size(); ++i) {
    if (scl[i].v != '1' || scl[i - 1].v != '0') continue;
    while (k < frames.size() && frames[k].stop < scl[i].t) ++k;
    if (k < frames.size() && scl[i].t > frames[k].start) frames[k].rises.push_back(scl[i].t);
  }
  return frames;
}

int VcdTrace::byte(const Frame& f, int index) const {
  int v = 0;
  for (int bit = 0; bit < 8; ++bit)
    v = (v << 1) | (value_at("i2c1_sda", f.rises.at(9 * index + bit)) == '1');
  return v;
}

void VcdTrace::set_byte(const Frame& f, int index, int value) {
  for (int bit = 0; bit < 8; ++bit) {
    const int64_t rise = f.rises.at(9 * index + bit);
    // From before the clock's rise to after its fall: SDA changes in the
    // middle of SCL low, 2.5 us from either edge.
    const char v = ((value >> (7 - bit)) & 1) ? '1' : '0';
    set("i2c1_sda", rise - 2000, rise + 7000, v);
  }
}

std::vector<std::pair<int64_t, int64_t>> VcdTrace::tx_bursts() const {
  std::vector<std::pair<int64_t, int64_t>> bursts;
  for (const auto& c : changes("usart2_tx")) {
    if (c.t == first_ || c.t == 0) continue;
    if (!bursts.empty() && c.t - bursts.back().second < 10'000'000)
      bursts.back().second = c.t;
    else
      bursts.push_back({c.t, c.t});
  }
  return bursts;
}

}  // namespace corvane::test
