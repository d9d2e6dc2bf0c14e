// The waveform trace (--vcd) of the firmware on the virtual board, decoded by
// sigrok-cli's I2C, UART and PWM decoders as a logic analyzer would, against
// the event log of the same run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared_run.h"
#include "sim_run.h"

namespace corvane::test {
namespace {

using nlohmann::json;

// The VCD is in ns; sigrok samples it at 1 MHz (1 GHz / 1000).
const std::string kInput = "-I vcd:downsample=1000";
const std::string kI2c =
    "-P i2c:scl=i2c1_scl:sda=i2c1_sda "
    "-A i2c=start:repeat-start:stop:ack:nack:address-write:address-read:data-write:data-read";
const std::string kUart = "-P uart:rx=usart2_tx:baudrate=9600:data_bits=8:parity=none -B uart=rx";
const std::string kPwm = "-P pwm:data=d12_pwm -A pwm";

// Temporary files, removed at exit.
struct TempFiles {
  std::vector<std::string> paths;
  ~TempFiles() {
    for (const auto& p : paths) std::remove(p.c_str());
  }
};

// A temporary file removed when the tests end.
std::string trace_file(const std::string& suffix) {
  static TempFiles files;
  files.paths.push_back(temp_path(suffix));
  return files.paths.back();
}

bool have_sigrok() {
  return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0;
}

// sigrok-cli's standard output on `vcd` with the decoder arguments `args`.
std::string decode(const std::string& vcd, const std::string& args) {
  const std::string err = trace_file(".err");
  const std::string cmd = "sigrok-cli " + kInput + " -i " + vcd + " " + args + " 2>" + err;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + cmd);
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  const std::string messages = slurp(err);
  if (status != 0) throw std::runtime_error(cmd + " failed: " + messages);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

struct Trace {
  SimRun run;
  std::string vcd_path;
  std::string vcd;
};

Trace trace(const std::vector<std::string>& args) {
  Trace t;
  t.vcd_path = trace_file(".vcd");
  std::vector<std::string> a = args;
  a.insert(a.end(), {"--vcd", t.vcd_path});
  t.run = run_sim(a);
  t.vcd = slurp(t.vcd_path);
  return t;
}

// The suite's shared 3 s run of the host build.
const Trace& three_seconds() {
  static const Trace t = [] {
    const SharedRun& s = shared_run(Shared::kHost);
    return Trace{s.run, s.path(".vcd"), slurp(s.path(".vcd"))};
  }();
  return t;
}

class WaveformTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(have_sigrok()) << "sigrok-cli is missing: install the Debian package sigrok-cli "
                                  "(scripts/install-deps.sh sigrok-cli)";
  }
};

// --- I2C ---

struct Frame {
  int addr = -1;
  bool read = false;
  std::vector<int> data;
  bool ack = true;  // every byte acknowledged
  bool stopped = false;
  bool operator==(const Frame&) const = default;
};

std::string show(const Frame& f) {
  std::ostringstream s;
  s << "addr " << f.addr << (f.read ? " r" : " w") << (f.ack ? " ack" : " nack") << " [";
  for (const int b : f.data) s << ' ' << b;
  return s.str() + " ]";
}

// "i2c-1: Address write: 60", "i2c-1: Data write: 07", ... into frames.
std::vector<Frame> i2c_frames(const std::string& decoded) {
  std::vector<Frame> frames;
  for (const std::string& line : lines_of(decoded)) {
    const std::string a = line.substr(line.find(": ") + 2);
    auto hex = [&a] { return std::stoi(a.substr(a.rfind(' ') + 1), nullptr, 16); };
    if (a == "Start" || a == "Start repeat") {
      frames.emplace_back();
    } else if (frames.empty()) {
      continue;
    } else if (a.starts_with("Address write:") || a.starts_with("Address read:")) {
      frames.back().addr = hex();
      frames.back().read = a.starts_with("Address read:");
    } else if (a.starts_with("Data write:") || a.starts_with("Data read:")) {
      frames.back().data.push_back(hex());
    } else if (a == "NACK") {
      frames.back().ack = false;
    } else if (a == "Stop") {
      frames.back().stopped = true;
    }
  }
  return frames;
}

Frame frame_of(const json& e) {
  Frame f;
  f.addr = e.at("addr").get<int>();
  f.read = e.at("rw") == "r";
  for (const auto& b : e.at("data")) f.data.push_back(b.get<int>());
  f.ack = e.at("ack").get<bool>();
  f.stopped = true;
  return f;
}

TEST_F(WaveformTrace, TheI2cDecoderSeesEveryDacFrameOfTheEventLog) {
  const Trace& t = three_seconds();
  ASSERT_EQ(t.run.status, 0) << t.run.err;
  const auto frames = i2c_frames(decode(t.vcd_path, kI2c));
  const auto& events = t.run.of_kind("i2c");
  ASSERT_GT(events.size(), 9000u);
  // The frame on the bus when the run ends has no STOP yet, so is not logged.
  ASSERT_EQ(frames.size(), events.size() + 1);
  EXPECT_FALSE(frames.back().stopped);
  // It is the DAC's next update: its address, and as much of the next code as was sent.
  const uint16_t next = kTable[events.size() % 32];
  const std::vector<int> next_data{next >> 8, next & 0xFF};
  EXPECT_EQ(frames.back().addr, 0x60);
  EXPECT_FALSE(frames.back().read);
  ASSERT_LE(frames.back().data.size(), 2u);
  EXPECT_TRUE(std::equal(frames.back().data.begin(), frames.back().data.end(), next_data.begin()))
      << show(frames.back());
  for (size_t n = 0; n < events.size(); ++n) {
    const Frame want = frame_of(events[n]);
    ASSERT_EQ(frames[n], want) << "frame " << n << ": " << show(frames[n]) << " vs " << show(want);
  }
  // Address 0x60, write, and the code of the table in fast mode.
  for (size_t n = 0; n < 64; ++n) {
    EXPECT_EQ(frames[n].addr, 0x60);
    EXPECT_FALSE(frames[n].read);
    EXPECT_EQ(frames[n].data, (std::vector<int>{kTable[n % 32] >> 8, kTable[n % 32] & 0xFF}));
  }
}

// --- USART2 TX ---

std::string console_text(const SimRun& r) {
  std::string s;
  for (const auto& e : r.of_kind("console")) s += e.at("text").get<std::string>();
  return s;
}

TEST_F(WaveformTrace, TheUartDecoderSeesTheConsoleLinesByteForByte) {
  const Trace& t = three_seconds();
  const std::string bytes = decode(t.vcd_path, kUart);
  ASSERT_EQ(t.run.of_kind("console").size(), 2u);
  EXPECT_EQ(bytes, console_text(t.run));
  EXPECT_EQ(bytes, "The analog input is :1650mv\r\nThe analog input is :1650mv\r\n");
  EXPECT_EQ(bytes, t.run.out);
}

TEST_F(WaveformTrace, TheImagesTraceDecodesToItsEventLogToo) {
  // The image on the emulated CPU drives the same pins, so the same trace.
  const Trace t = trace(on(Firmware::kImage, {"--time", "1.3s"}));
  ASSERT_EQ(t.run.status, 0) << t.run.err;
  EXPECT_EQ(decode(t.vcd_path, kUart), t.run.out);
  EXPECT_EQ(t.run.out, "The analog input is :1650mv\r\n");
  const auto frames = i2c_frames(decode(t.vcd_path, kI2c));
  const auto& events = t.run.of_kind("i2c");
  ASSERT_GT(events.size(), 4000u);
  ASSERT_GE(frames.size(), events.size());
  for (size_t n = 0; n < events.size(); ++n) {
    const Frame want = frame_of(events[n]);
    ASSERT_EQ(frames[n], want) << "frame " << n << ": " << show(frames[n]) << " vs " << show(want);
  }
}

// --- PA6 ---

struct Period {
  double duty_percent;
  double ms;
};

// "pwm-1: 49.975000%" then "pwm-1: 20.0 ms", one pair a period.
std::vector<Period> pwm_periods(const std::string& decoded) {
  std::vector<Period> v;
  const auto lines = lines_of(decoded);
  for (size_t k = 0; k + 1 < lines.size(); k += 2) {
    const std::string duty = lines[k].substr(lines[k].find(": ") + 2);
    const std::string period = lines[k + 1].substr(lines[k + 1].find(": ") + 2);
    EXPECT_EQ(duty.back(), '%') << lines[k];
    EXPECT_TRUE(period.ends_with(" ms")) << lines[k + 1];
    v.push_back({std::stod(duty), std::stod(period)});
  }
  return v;
}

TEST_F(WaveformTrace, ThePwmDecoderSeesA20msPeriodAndTheTableOfDuties) {
  const Trace& t = three_seconds();
  const auto periods = pwm_periods(decode(t.vcd_path, kPwm));
  ASSERT_GT(periods.size(), 100u);
  // The duties the log reports, in order. A 0 % period has no edge to
  // measure: the 0 % before the first tick is not seen, the table's 0 at
  // 2.4 s is part of one long period.
  std::vector<double> logged;
  size_t zero_steps = 0;
  for (const auto& e : t.run.of_kind("pwm")) {
    EXPECT_EQ(e.at("period_ns").get<int64_t>(), 20'000'000);
    const auto high = e.at("high_ns").get<int64_t>();
    if (high != 0)
      logged.push_back(100.0 * static_cast<double>(high) / 20e6);
    else if (!logged.empty())
      ++zero_steps;
  }
  ASSERT_EQ(zero_steps, 1u);
  std::vector<double> seen;
  size_t long_periods = 0;
  bool new_step = true;
  for (const auto& p : periods) {
    if (p.ms != 20.0) {
      ++long_periods;
      EXPECT_GT(p.ms, 100.0);
      new_step = true;  // the same duty may come on both sides of the 0
      continue;
    }
    if (new_step || std::abs(seen.back() - p.duty_percent) > 0.01) seen.push_back(p.duty_percent);
    new_step = false;
  }
  EXPECT_EQ(long_periods, zero_steps);
  // The last step may end before its first full period.
  ASSERT_GE(seen.size() + 1, logged.size());
  ASSERT_LE(seen.size(), logged.size());
  size_t k = 0;
  for (size_t n = 0; n < seen.size(); ++n, ++k) {
    if (kTable[k % 32] == 0) ++k;
    EXPECT_NEAR(seen[n], logged[n], 0.01) << "step " << n;
    EXPECT_NEAR(seen[n], 100.0 * kTable[k % 32] / 4096, 0.01) << "step " << n;
  }
}

// --- the file ---

TEST_F(WaveformTrace, EverySignalStartsAtTimeZeroAndTimesOnlyIncrease) {
  const std::string& vcd = three_seconds().vcd;
  const std::string dump = "#0\n$dumpvars\n1!\n1\"\n1#\n0$\nr1.65 %\nr1.65 &\n$end\n";
  EXPECT_NE(vcd.find("$timescale 1 ns $end"), std::string::npos);
  for (const char* var : {"$var wire 1 ! i2c1_scl $end", "$var wire 1 \" i2c1_sda $end",
                          "$var wire 1 # usart2_tx $end", "$var wire 1 $ d12_pwm $end",
                          "$var real 64 % dac_vout $end", "$var real 64 & a0 $end"})
    EXPECT_NE(vcd.find(var), std::string::npos) << var;
  EXPECT_NE(vcd.find("$enddefinitions $end\n" + dump), std::string::npos);
  int64_t last = -1;
  size_t stamps = 0;
  for (const std::string& line : lines_of(vcd)) {
    if (line.empty() || line[0] != '#') continue;
    const int64_t t = std::stoll(line.substr(1));
    ASSERT_GT(t, last);
    last = t;
    ++stamps;
  }
  EXPECT_EQ(last, 3'000'000'000);
  EXPECT_GT(stamps, 500'000u);
  EXPECT_LT(vcd.size(), 16u << 20);
}

// The real value "r<volts> %" in `text` (from `at`) as a number.
double dac_volts(const std::string& text, size_t at) {
  const size_t r = text.rfind("\nr", text.find(" %\n", at));
  return std::stod(text.substr(r + 2));
}

TEST_F(WaveformTrace, TheDacOutputFollowsTheLoggedUpdates) {
  const Trace& t = three_seconds();
  // Each dac event's volts once the output has settled, 6 us after the
  // event: "#t" then, in that group, "r<volts> %".
  constexpr int64_t kSettlingNs = 6'000;
  const auto& updates = t.run.of_kind("dac");
  ASSERT_GT(updates.size(), 9000u);
  size_t at = 0;
  for (size_t n = 0; n < 200; ++n) {
    const int64_t settled = updates[n].at("t_ns").get<int64_t>() + kSettlingNs;
    const std::string stamp = "\n#" + std::to_string(settled) + "\n";
    at = t.vcd.find(stamp, at);
    ASSERT_NE(at, std::string::npos) << "update " << n;
    const size_t next = t.vcd.find("\n#", at + 1);
    const size_t value = t.vcd.find(" %\n", at);
    ASSERT_LT(value, next) << "update " << n;
    EXPECT_NEAR(dac_volts(t.vcd, at), updates[n].at("volts").get<double>(), 1e-7) << n;
  }
}

// --- a window ---

TEST_F(WaveformTrace, AWindowStartsWithTheValuesAtItsStartAndDecodesLikeTheRun) {
  const int64_t from = 1'050'000'000, to = 1'250'000'000;
  const Trace t = trace({"--time", "1.3s", "--vcd-from", "1.05s", "--vcd-to", "1.25s"});
  ASSERT_EQ(t.run.status, 0) << t.run.err;

  // The initial dump is at the window's start, with the DAC's last update before it.
  const std::string head = "$enddefinitions $end\n#" + std::to_string(from) + "\n$dumpvars\n";
  ASSERT_NE(t.vcd.find(head), std::string::npos);
  json last;
  for (const auto& e : t.run.of_kind("dac"))
    if (e.at("t_ns").get<int64_t>() < from) last = e;
  const size_t dump = t.vcd.find(head);
  ASSERT_LT(t.vcd.find(" %\n", dump), t.vcd.find("$end\n", dump + head.size()));
  EXPECT_NEAR(dac_volts(t.vcd, dump), last.at("volts").get<double>(), 1e-7);
  EXPECT_TRUE(t.vcd.ends_with("\n#" + std::to_string(to) + "\n"));

  // The decoder picks up at the first START in the window; the last frame may
  // be cut off by its end.
  std::vector<Frame> logged;
  for (const auto& e : t.run.of_kind("i2c"))
    if (e.at("t_ns").get<int64_t>() > from && e.at("t_ns").get<int64_t>() < to)
      logged.push_back(frame_of(e));
  const auto frames = i2c_frames(decode(t.vcd_path, kI2c));
  ASSERT_GT(frames.size(), 500u);
  ASSERT_EQ(frames.size(), logged.size());
  for (size_t n = 0; n + 1 < frames.size(); ++n) ASSERT_EQ(frames[n], logged[n]) << "frame " << n;
  const Frame& cut = frames.back();
  if (cut.addr != -1) {  // -1: cut in its address byte
    EXPECT_EQ(cut.addr, logged.back().addr);
  }
  EXPECT_LE(cut.data.size(), logged.back().data.size());

  // The first report is inside the window.
  EXPECT_EQ(decode(t.vcd_path, kUart), "The analog input is :1650mv\r\n");
}

}  // namespace
}  // namespace corvane::test
