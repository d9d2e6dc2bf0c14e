#include "debug/gdb_server.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "regs/stm32l152re.h"

namespace sim {

using vsoc::cpu::CortexM3;
using vsoc::cpu::Halt;
using vsoc::cpu::Resume;
using vsoc::cpu::WatchKind;

namespace {

constexpr size_t kMaxMemory = GdbConnection::kMaxPacket / 2 - 16;  // bytes in one 'm' reply

// The core as the debugger sees it: the M-profile registers and the system
// ones, in the order of the 'g' packet.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr"/>
    <reg name="psp" bitsize="32" type="data_ptr"/>
  </feature>
  <feature name="org.corvane.cortex-m3.special">
    <reg name="primask" bitsize="32" group="system"/>
    <reg name="basepri" bitsize="32" group="system"/>
    <reg name="faultmask" bitsize="32" group="system"/>
    <reg name="control" bitsize="32" group="system"/>
  </feature>
</target>
)";

std::string memory_map() {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\"?>\n"
                "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                "<memory-map>\n"
                "  <memory type=\"rom\" start=\"0x0\" length=\"0x%" PRIx32
                "\"/>\n"
                "  <memory type=\"flash\" start=\"0x%" PRIx32 "\" length=\"0x%" PRIx32
                "\">\n"
                "    <property name=\"blocksize\">0x100</property>\n"
                "  </memory>\n"
                "  <memory type=\"ram\" start=\"0x%" PRIx32 "\" length=\"0x%" PRIx32
                "\"/>\n"
                "  <memory type=\"ram\" start=\"0x%" PRIx32
                "\" length=\"0x30000\"/>\n"
                "  <memory type=\"ram\" start=\"0x%" PRIx32
                "\" length=\"0x1000\"/>\n"
                "</memory-map>\n",
                stm32::kFlashSize, stm32::kFlashBase, stm32::kFlashSize, stm32::kSramBase,
                stm32::kSramSize, stm32::kPeriphBase, stm32::kScs);
  return buf;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hex number at the front of `s`, taken off it; nullopt if none or too long.
std::optional<uint32_t> take_hex(std::string_view& s) {
  uint64_t v = 0;
  size_t n = 0;
  while (n < s.size() && hex_digit(s[n]) >= 0) {
    v = (v << 4) | static_cast<uint64_t>(hex_digit(s[n]));
    if (v > UINT32_MAX) return std::nullopt;
    ++n;
  }
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return static_cast<uint32_t>(v);
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t k = 0; k < out.size(); ++k) {
    const int hi = hex_digit(s[2 * k]), lo = hex_digit(s[2 * k + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[k] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return out;
}

std::string to_hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t k = 0; k < n; ++k) {
    s += kDigits[p[k] >> 4];
    s += kDigits[p[k] & 15];
  }
  return s;
}

std::string word_hex(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return to_hex(b, 4);
}

std::optional<uint32_t> hex_word(std::string_view s) {
  const auto b = from_hex(s);
  if (!b || b->size() != 4) return std::nullopt;
  return static_cast<uint32_t>((*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16)) |
         (static_cast<uint32_t>((*b)[3]) << 24);
}

// qXfer's reply: the part [offset, offset + length) of a document.
std::string xfer(std::string_view doc, std::string_view args) {
  const auto offset = take_hex(args);
  if (!offset || !take(args, ',')) return "E00";
  const auto length = take_hex(args);
  if (!length || !args.empty()) return "E00";
  if (*offset >= doc.size()) return "l";
  const size_t n = std::min<size_t>({*length, doc.size() - *offset, kMaxMemory});
  return (*offset + n >= doc.size() ? "l" : "m") + std::string(doc.substr(*offset, n));
}

// Whether `command`'s first word starts a line of `help`: a step's.
bool names_step(const std::string& help, const std::string& command) {
  const std::string first = command.substr(0, command.find(' ')) + " ";
  for (size_t k = 0; k < help.size(); k = help.find('\n', k) + 1) {
    if (help.compare(k, first.size(), first) == 0) return true;
    if (help.find('\n', k) == std::string::npos) break;
  }
  return false;
}

}  // namespace

GdbServer::GdbServer(GdbConnection& connection, CortexM3& cpu, const vsoc::Clock& clock,
                     const MonitorSteps* steps)
    : connection_(connection), cpu_(cpu), clock_(clock), steps_(steps) {}

std::string GdbServer::stop_reply(const Halt& halt) const {
  char buf[64];
  switch (halt.reason) {
    case Halt::Reason::kBreakpoint: {
      const bool sw = software_.count(halt.address) != 0;
      if (sw && swbreak_) return "T05swbreak:;";
      if (!sw && hwbreak_) return "T05hwbreak:;";
      return "T05";
    }
    case Halt::Reason::kWatchpoint: {
      const char* kind = halt.watch == WatchKind::kWrite  ? "watch"
                         : halt.watch == WatchKind::kRead ? "rwatch"
                                                          : "awatch";
      std::snprintf(buf, sizeof buf, "T05%s:%08" PRIx32 ";", kind, halt.address);
      return buf;
    }
    case Halt::Reason::kRequest:
      return "T02";
    case Halt::Reason::kFault:
      return "T0b";
    case Halt::Reason::kReset:
      return "S05";
    case Halt::Reason::kStep:
      break;
  }
  return "T05";
}

Resume GdbServer::halted(const Halt& halt) {
  last_stop_ = stop_reply(halt);
  if (halt.reason == Halt::Reason::kFault) {
    std::string text = "corvane-sim: " + halt.fault + "\n";
    connection_.send("O" + to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  if (std::exchange(waiting_, false) && !connection_.send(last_stop_)) connection_ended();
  for (;;) {
    const auto packet = connection_.receive();
    if (!packet) connection_ended();
    if (*packet == "\x03") {
      // Already halted: say so again.
      if (!connection_.send(last_stop_)) connection_ended();
      continue;
    }
    bool resume = false, step = false;
    const std::string answer = reply(*packet, &resume, &step);
    if (resume) {
      waiting_ = true;
      return step ? Resume::kStep : Resume::kContinue;
    }
    if (!connection_.send(answer)) connection_ended();
    if (std::exchange(stop_acks_, false)) connection_.stop_acks();
    if (detached_) {
      connection_.close();
      cpu_.attach(nullptr);
      return Resume::kContinue;
    }
  }
}

bool GdbServer::halt_requested() {
  return connection_.interrupted();
}

void GdbServer::end_run(const std::string& why) {
  lost_ = why;
  connection_.close();
  cpu_.attach(nullptr);
  throw vsoc::Stopped{};
}

void GdbServer::connection_ended() {
  if (!connection_.stopped()) end_run("the debugger closed the connection");
  // A stop asked for (a signal) ends the run as --time would: the debugger
  // is still there, for the session's end to close in order.
  cpu_.attach(nullptr);
  throw vsoc::Stopped{};
}

void end_gdb_session(GdbConnection& connection, bool waiting, int exit_status, int signal) {
  if (!connection.connected()) return;
  char last[8] = "";
  if (waiting)
    std::snprintf(last, sizeof last, signal != 0 ? "X%02x" : "W%02x",
                  (signal != 0 ? signal : exit_status) & 0xFF);
  // After an exit gdb asks for the threads: there are none; a stop reply
  // says the exit again.
  connection.end_session(last, [&](std::string_view packet) -> std::string {
    if (packet == "qfThreadInfo" || packet == "qsThreadInfo") return "l";
    if (packet == "?") return waiting ? last : "W00";
    if (packet == "D" || packet.substr(0, 5) == "vKill" || packet == "k") return "OK";
    return "";
  });
}

std::string GdbServer::read_registers() const {
  std::string s;
  for (int n = 0; n < CortexM3::kDebugRegisters; ++n) s += word_hex(cpu_.debug_register(n));
  return s;
}

std::string GdbServer::read_memory(std::string_view args) {
  const auto address = take_hex(args);
  if (!address || !take(args, ',')) return "E01";
  const auto length = take_hex(args);
  if (!length || !args.empty()) return "E01";
  std::vector<uint8_t> buf(std::min<size_t>(*length, kMaxMemory));
  if (!cpu_.debug_read(*address, buf.data(), buf.size())) return "E01";
  return to_hex(buf.data(), buf.size());
}

std::string GdbServer::write_memory(std::string_view args, bool binary) {
  const auto address = take_hex(args);
  if (!address || !take(args, ',')) return "E01";
  const auto length = take_hex(args);
  if (!length || !take(args, ':')) return "E01";
  std::vector<uint8_t> data;
  if (binary) {
    data.assign(args.begin(), args.end());
  } else {
    auto decoded = from_hex(args);
    if (!decoded) return "E01";
    data = std::move(*decoded);
  }
  if (data.size() != *length) return "E01";
  const std::string refusal = cpu_.debug_write(*address, data.data(), data.size());
  return refusal.empty() ? "OK" : refused(refusal);
}

std::string GdbServer::refused(const std::string& why) const {
  std::fprintf(stderr, "corvane-sim: gdb: %s\n", why.c_str());
  if (!error_messages_) return "E01";
  std::string text = "E.";
  for (const char c : why) text += (c == '$' || c == '#' || c == '}' || c == '*') ? '?' : c;
  return text;
}

std::string GdbServer::point(std::string_view args, bool insert) {
  if (args.size() < 2 || args[1] != ',') return "E01";
  const char type = args[0];
  args.remove_prefix(2);
  const auto address = take_hex(args);
  if (!address || !take(args, ',')) return "E01";
  const auto kind = take_hex(args);
  if (!kind) return "E01";
  switch (type) {
    case '0':
    case '1': {
      auto& mine = type == '0' ? software_ : hardware_;
      const auto& other = type == '0' ? hardware_ : software_;
      const uint32_t a = *address & ~1u;
      if (insert) {
        mine.insert(a);
        cpu_.add_breakpoint(a);
      } else {
        mine.erase(a);
        if (other.count(a) == 0) cpu_.remove_breakpoint(a);
      }
      return "OK";
    }
    case '2':
    case '3':
    case '4': {
      const WatchKind k = type == '2'   ? WatchKind::kWrite
                          : type == '3' ? WatchKind::kRead
                                        : WatchKind::kAccess;
      if (!insert) {
        cpu_.remove_watchpoint(*address, *kind, k);
        return "OK";
      }
      return cpu_.add_watchpoint(*address, *kind, k) ? "OK" : "E01";
    }
    default:
      return "";
  }
}

std::string GdbServer::monitor(std::string_view hex_command) {
  const auto bytes = from_hex(hex_command);
  if (!bytes) return "E01";
  std::string command(bytes->begin(), bytes->end());
  while (!command.empty() && (command.back() == ' ' || command.back() == '\n')) command.pop_back();
  std::string text;
  if (command == "time") {
    const vsoc::Ns t = clock_.now();
    char buf[128];
    std::snprintf(buf, sizeof buf, "simulated time %" PRIu64 ".%09" PRIu64 " s (%" PRIu64 " ns)\n",
                  t / vsoc::kS, t % vsoc::kS, t);
    text = buf;
  } else if (command == "reset" || command == "reset halt") {
    cpu_.reset_core();
    last_stop_ = "S05";
    text = "core reset: halted at the reset vector (peripherals and time go on)\n";
  } else if (command == "help") {
    text =
        "monitor time     the simulated time\n"
        "monitor reset    reset the core (as AIRCR.VECTRESET) and halt at the reset vector\n";
    if (steps_ != nullptr) {
      text +=
          "monitor STEP     a scenario's step without 'at T', applied at the time the core is "
          "halted at:\n";
      for (size_t k = 0; k < steps_->help.size();) {
        const size_t nl = steps_->help.find('\n', k);
        text += "  " + steps_->help.substr(k, nl - k + 1);
        k = nl == std::string::npos ? steps_->help.size() : nl + 1;
      }
    }
  } else if (steps_ != nullptr && names_step(steps_->help, command)) {
    const vsoc::Ns t = clock_.now();
    const std::string error = steps_->apply(command);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%09" PRIu64 " s", t / vsoc::kS, t % vsoc::kS);
    text = error.empty() ? std::string("at ") + buf + ": " + command +
                               " (the board has it when the core runs on)\n"
                         : "not applied: " + error + " (try: monitor help)\n";
  } else {
    text = "unknown monitor command '" + command + "' (try: monitor help)\n";
  }
  if (!connection_.send("O" + to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size())))
    connection_ended();
  return "OK";
}

std::string GdbServer::flash(std::string_view packet) {
  if (packet.substr(0, 12) == "vFlashErase:") {
    std::string_view args = packet.substr(12);
    const auto address = take_hex(args);
    if (!address || !take(args, ',')) return "E01";
    const auto length = take_hex(args);
    if (!length || !args.empty()) return "E01";
    return cpu_.erase_flash(*address, *length) ? "OK" : "E01";
  }
  if (packet.substr(0, 12) == "vFlashWrite:") {
    std::string_view args = packet.substr(12);
    const auto address = take_hex(args);
    if (!address || !take(args, ':')) return "E01";
    if (!(*address >= stm32::kFlashBase && *address - stm32::kFlashBase < stm32::kFlashSize))
      return "E01";
    const std::string refusal =
        cpu_.debug_write(*address, reinterpret_cast<const uint8_t*>(args.data()), args.size());
    return refusal.empty() ? "OK" : refused(refusal);
  }
  if (packet == "vFlashDone") return "OK";
  return "";
}

std::string GdbServer::query(std::string_view packet) {
  if (packet.substr(0, 11) == "qSupported:" || packet == "qSupported") {
    swbreak_ = packet.find("swbreak+") != std::string_view::npos;
    hwbreak_ = packet.find("hwbreak+") != std::string_view::npos;
    error_messages_ = packet.find("error-message+") != std::string_view::npos;
    return "PacketSize=" + std::to_string(GdbConnection::kMaxPacket) +
           ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;swbreak+;hwbreak+;"
           "vContSupported+";
  }
  if (packet.substr(0, 31) == "qXfer:features:read:target.xml:")
    return xfer(kTargetXml, packet.substr(31));
  if (packet.substr(0, 20) == "qXfer:features:read:") return "E00";
  if (packet.substr(0, 23) == "qXfer:memory-map:read::")
    return xfer(memory_map(), packet.substr(23));
  if (packet.substr(0, 6) == "qRcmd,") return monitor(packet.substr(6));
  if (packet == "qAttached") return "1";
  if (packet == "qC") return "QC1";
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  return "";
}

std::string GdbServer::reply(std::string_view packet, bool* resume, bool* step) {
  *resume = *step = false;
  if (packet.empty()) return "";
  const char c = packet[0];
  const std::string_view args = packet.substr(1);
  switch (c) {
    case '?':
      return last_stop_;
    case 'g':
    case 'G':
    case 'p':
    case 'P':
      return register_reply(c, args);
    case 'm':
      return read_memory(args);
    case 'M':
      return write_memory(args, false);
    case 'X':
      return write_memory(args, true);
    case 'Z':
      return point(args, true);
    case 'z':
      return point(args, false);
    case 'c':
    case 'C':
    case 's':
    case 'S':
      return resume_reply(c, args, resume, step);
    case 'v':
      return v_reply(packet, resume, step);
    case 'k':
      end_run("the debugger killed the run");
    case 'D':
      detached_ = true;
      return "OK";
    case 'H':
    case 'T':
      return "OK";
    case 'q':
      return query(packet);
    case 'Q':
      if (packet != "QStartNoAckMode") return "";
      stop_acks_ = true;  // after this reply
      return "OK";
    default:
      return "";
  }
}

// g, G, p and P: all the registers, or one.
std::string GdbServer::register_reply(char c, std::string_view args) {
  if (c == 'g') return args.empty() ? read_registers() : "E01";
  if (c == 'G') {
    // All or nothing: every value read and checked before any is written.
    if (args.size() < 8 * 17 || args.size() % 8 != 0) return "E01";
    std::vector<uint32_t> values;
    for (int n = 0; n < CortexM3::kDebugRegisters && args.size() >= 8; ++n) {
      const auto v = hex_word(args.substr(0, 8));
      if (!v) return "E01";
      const std::string refusal = cpu_.debug_register_refusal(n, *v);
      if (!refusal.empty()) return refused(refusal);
      values.push_back(*v);
      args.remove_prefix(8);
    }
    for (size_t n = 0; n < values.size(); ++n)
      cpu_.set_debug_register(static_cast<int>(n), values[n]);
    return "OK";
  }
  const auto n = take_hex(args);
  if (c == 'p') {
    if (!n || !args.empty() || *n >= CortexM3::kDebugRegisters) return "E01";
    return word_hex(cpu_.debug_register(static_cast<int>(*n)));
  }
  if (!n || !take(args, '=') || *n >= CortexM3::kDebugRegisters) return "E01";
  const auto v = hex_word(args);
  if (!v) return "E01";
  const std::string refusal = cpu_.set_debug_register(static_cast<int>(*n), *v);
  return refusal.empty() ? "OK" : refused(refusal);
}

// c, C, s and S: continue or step, from an address if given.
std::string GdbServer::resume_reply(char c, std::string_view args, bool* resume, bool* step) {
  // The address comes after the signal for C and S (ignored: no signals).
  if (c == 'C' || c == 'S') {
    const size_t semi = args.find(';');
    args = semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1);
  }
  if (!args.empty()) {
    const auto at = take_hex(args);
    if (!at || !args.empty()) return "E01";
    const std::string refusal = cpu_.set_debug_register(CortexM3::kPc, *at);
    if (!refusal.empty()) return refused(refusal);
  }
  *resume = true;
  *step = c == 's' || c == 'S';
  return "";
}

// vCont, vFlash and vKill.
std::string GdbServer::v_reply(std::string_view packet, bool* resume, bool* step) {
  if (packet == "vCont?") return "vCont;c;C;s;S";
  if (packet.substr(0, 6) == "vCont;") {
    // One thread: the first action says what it does.
    const char action = packet.size() > 6 ? packet[6] : 0;
    if (action != 'c' && action != 'C' && action != 's' && action != 'S') return "E01";
    *resume = true;
    *step = action == 's' || action == 'S';
    return "";
  }
  if (packet.substr(0, 6) == "vFlash") return flash(packet);
  if (packet.substr(0, 5) == "vKill") end_run("the debugger killed the run");
  return "";
}

}  // namespace sim
