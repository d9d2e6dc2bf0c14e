#include "instruments/vcd_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// Identifier codes: printable ASCII '!'..'~', in base 94.
std::string id_for(size_t index) {
  std::string id;
  do {
    id.push_back(static_cast<char>('!' + index % 94));
    index /= 94;
  } while (index != 0);
  return id;
}

}  // namespace

VcdWriter::VcdWriter(std::FILE* out, vsoc::Ns from, vsoc::Ns to)
    : out_(out), buf_(new char[kChunk + kRoom]), from_(from), to_(to) {}

VcdWriter::Signal VcdWriter::wire(std::string name, bool initial) {
  vars_.push_back({std::move(name), id_for(vars_.size()), false, initial, initial, false});
  return static_cast<Signal>(vars_.size() - 1);
}

VcdWriter::Signal VcdWriter::real(std::string name, int64_t initial_millionths) {
  vars_.push_back(
      {std::move(name), id_for(vars_.size()), true, initial_millionths, initial_millionths, false});
  return static_cast<Signal>(vars_.size() - 1);
}

void VcdWriter::change(vsoc::Ns t, Signal s, int64_t value) {
  if (finished_) return;
  if (t < group_time_) t = group_time_;
  if (t > group_time_) {
    close_group();
    if (!header_ && t > from_) write_header();
    group_time_ = t;
  }
  if (t > to_) return;
  Var& v = vars_[s];
  v.value = value;
  if (!v.dirty) {
    v.dirty = true;
    dirty_.push_back(s);
  }
}

void VcdWriter::close_group() {
  bool stamped = false;
  for (const Signal s : dirty_) {
    Var& v = vars_[s];
    v.dirty = false;
    if (!header_ || v.value == v.written) continue;  // before the window: kept for the dump
    if (!stamped) {
      put_time(group_time_);
      stamped = true;
    }
    write_value(v);
  }
  dirty_.clear();
  if (len_ >= kChunk) drain();
}

void VcdWriter::write_header() {
  put("$version corvane-sim $end\n$timescale 1 ns $end\n$scope module nucleo_l152re $end\n");
  for (const Var& v : vars_)
    put((v.is_real ? "$var real 64 " : "$var wire 1 ") + v.id + ' ' + v.name + " $end\n");
  put("$upscope $end\n$enddefinitions $end\n");
  put_time(from_);
  put("$dumpvars\n");
  for (Var& v : vars_) write_value(v);
  put("$end\n");
  header_ = true;
}

char* VcdWriter::room(size_t n) {
  if (len_ + n > kChunk + kRoom) drain();
  if (n > kChunk + kRoom) {  // a header with very long names
    drain();
    buf_.reset(new char[n + kChunk + kRoom]);
  }
  return buf_.get() + len_;
}

void VcdWriter::put(std::string_view s) {
  std::memcpy(room(s.size()), s.data(), s.size());
  len_ += s.size();
}

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// `n` < 10^width as exactly `width` digits (width even), two at a time.
void put_fixed(char* out, uint32_t n, int width) {
  for (int k = width - 2; k >= 0; k -= 2, n /= 100) std::memcpy(out + k, kPairs + 2 * (n % 100), 2);
}

}  // namespace

void VcdWriter::put_time(vsoc::Ns t) {
  // Time stamps grow slowly: the digits above the last six change seldom,
  // so they are kept from the stamp before.
  char* p = room(24);
  *p++ = '#';
  const uint64_t high = t / 1'000'000;
  if (high == 0) {
    p = put_decimal(p, t);
  } else {
    if (high != stamp_high_ || stamp_high_len_ == 0) {
      stamp_high_ = high;
      stamp_high_len_ =
          static_cast<size_t>(put_decimal(stamp_high_digits_, high) - stamp_high_digits_);
    }
    for (size_t k = 0; k < stamp_high_len_; ++k) *p++ = stamp_high_digits_[k];
    put_fixed(p, static_cast<uint32_t>(t % 1'000'000), 6);
    p += 6;
  }
  *p++ = '\n';
  len_ = static_cast<size_t>(p - buf_.get());
  written_time_ = t;
}

char* VcdWriter::put_decimal(char* out, uint64_t n) {
  if (n < 10) {
    *out = static_cast<char>('0' + n);
    return out + 1;
  }
  size_t len = 2;
  for (uint64_t v = n / 100; v != 0; v /= 10) ++len;
  char* p = out + len;
  while (n >= 100) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    std::memcpy(p - 2, kPairs + 2 * n, 2);
  } else {
    p[-1] = static_cast<char>('0' + n);
  }
  return out + len;
}

void VcdWriter::write_value(Var& v) {
  char* p = room(48 + v.id.size());
  if (!v.is_real) {
    *p++ = v.value ? '1' : '0';
  } else {
    // Six decimals at most, trailing zeros dropped: 1.65, 0, -0.000001.
    const uint64_t mag = v.value < 0 ? 0 - static_cast<uint64_t>(v.value) : v.value;
    *p++ = 'r';
    if (v.value < 0) *p++ = '-';
    p = put_decimal(p, mag / 1'000'000);
    uint64_t frac = mag % 1'000'000;
    if (frac != 0) {
      p[0] = '.';
      for (int k = 6; k > 0; --k, frac /= 10) p[k] = static_cast<char>('0' + frac % 10);
      p += 7;
      while (p[-1] == '0') --p;
    }
    *p++ = ' ';
  }
  std::memcpy(p, v.id.data(), v.id.size());
  p += v.id.size();
  *p++ = '\n';
  len_ = static_cast<size_t>(p - buf_.get());
  v.written = v.value;
}

void VcdWriter::drain() {
  if (len_ != 0 && std::fwrite(buf_.get(), 1, len_, out_) != len_ && error_ == 0)
    error_ = errno != 0 ? errno : EIO;
  len_ = 0;
}

void VcdWriter::finish(vsoc::Ns end) {
  if (finished_) return;
  close_group();
  if (!header_) write_header();
  const vsoc::Ns last = end < to_ ? end : to_;
  if (last > written_time_) put_time(last);
  finished_ = true;
  drain();
  if (std::fflush(out_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void VcdReorderBuffer::push_in_order(vsoc::Ns t, VcdWriter::Signal s, int64_t value) {
  if (t > to_) return;  // after the window: dropped by the writer anyway
  if (t < from_ && !before_passed_) {
    before_.resize(s + 1);
    return push(t, s, value);
  }
  // Changes come nearly in order: put each in place from the back.
  pending_.push_back({t, value, s});
  for (size_t k = pending_.size() - 1; k > head_ && pending_[k - 1].t > t; --k)
    std::swap(pending_[k - 1], pending_[k]);
}

void VcdReorderBuffer::flush_before(vsoc::Ns horizon) {
  if (horizon <= from_) return;
  if (!before_passed_) {
    // Everything before the window is known: its last values go first.
    std::vector<std::pair<vsoc::Ns, VcdWriter::Signal>> order;
    for (size_t s = 0; s < before_.size(); ++s)
      if (before_[s].any) order.emplace_back(before_[s].t, static_cast<VcdWriter::Signal>(s));
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, s] : order) writer_.change(t, s, before_[s].value);
    before_passed_ = true;
  }
  while (head_ < pending_.size() && pending_[head_].t < horizon) {
    const Change& c = pending_[head_++];
    writer_.change(c.t, c.s, c.value);
  }
  if (head_ == pending_.size()) {
    pending_.clear();
    head_ = 0;
  } else if (head_ > 4096) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

}  // namespace sim
