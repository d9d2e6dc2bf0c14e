#include "sigrok.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "annotations.h"
#include "sigrok_process.h"

namespace check {

namespace {

std::string read_head(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot read " + path + ": " + std::strerror(errno));
  std::string head(limit, '\0');
  in.read(head.data(), static_cast<std::streamsize>(limit));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

// Channels and sample rate from sigrok-cli --show.
void read_show(const std::string& text, Probe& p) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Samplerate: ", 0) == 0) {
      p.file_samplerate_hz = std::strtod(line.c_str() + 12, nullptr);
    } else if (line.rfind("- ", 0) == 0) {
      const size_t colon = line.rfind(": ");
      if (colon != std::string::npos && line.substr(colon + 2) == "logic")
        p.channels.push_back(line.substr(2, colon - 2));
    }
  }
}

std::vector<std::string> input_args(const std::string& path, const Probe& p) {
  if (p.format == "vcd")
    return {"-I", "vcd:downsample=" + std::to_string(p.downsample), "-i", path};
  return {"-i", path};
}

}  // namespace

Probe probe(const std::string& path, const Survey& survey) {
  Probe p;
  p.format = survey.format;
  p.file_samplerate_hz = survey.samplerate_hz;
  p.first_ns = survey.first_ns;
  std::vector<SigrokProcess> children;
  if (p.format == "sr") {
    children.push_back(start_sigrok({"-i", path, "--show"}, -1));
    run_to_end(children);
  } else {
    // sigrok's VCD input reads the whole file to count its samples: --show
    // is given only the header, which holds the timescale and the signals.
    const std::string head = read_head(path, 4 << 20);
    const size_t defs = head.find("$enddefinitions");
    const size_t end = defs == std::string::npos ? std::string::npos : head.find("$end", defs + 15);
    if (end == std::string::npos) throw InputError(path + ": its header is longer than 4 MiB");
    const std::string header = head.substr(0, end + 4) + "\n";
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw InputError("cannot make a pipe for sigrok-cli");
    children.push_back(start_sigrok({"-I", "vcd", "-i", "-", "--show"}, in[0]));
    close(in[0]);
    // A header larger than the pipe is written while sigrok-cli reads it.
    for (size_t done = 0; done < header.size();) {
      const ssize_t n = write(in[1], header.data() + done, header.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
    run_to_end(children);
  }
  read_show(children[0].collected, p);
  if (p.channels.empty())
    throw InputError(path + ": no logic channels: not a sigrok session or VCD file sigrok reads");
  // The rate is the file's, as read here: sigrok's --show rounds it.
  p.file_samplerate_hz = survey.samplerate_hz;
  if (p.format == "vcd" && p.file_samplerate_hz > kVcdSamplerateHz)
    p.downsample = static_cast<int>(std::floor(p.file_samplerate_hz / kVcdSamplerateHz));
  return p;
}

void decode(const std::string& path, const Probe& probe, const Channels& ch, Capture& capture) {
  capture.path = path;
  capture.format = probe.format;
  capture.samplerate_hz = probe.samplerate_hz();
  capture.start_ns = probe.first_ns;
  capture.scl = ch.scl;
  capture.sda = ch.sda;
  capture.tx = ch.tx;
  capture.d12 = ch.d12;
  const std::vector<std::string> input = input_args(path, probe);
  std::vector<SigrokProcess> children;
  auto start = [&](std::vector<std::string> decoders) {
    std::vector<std::string> args = input;
    args.insert(args.end(), decoders.begin(), decoders.end());
    args.push_back("--protocol-decoder-samplenum");
    children.push_back(start_sigrok(args, -1));
    children.back().reader = std::make_unique<AnnotationReader>(capture);
  };
  // The I2C decoder costs the most: it runs in a process of its own, beside
  // the others.
  if (!ch.scl.empty() && !ch.sda.empty()) {
    start({"-P", "i2c:scl=" + ch.scl + ":sda=" + ch.sda, "-A",
           "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"});
  }
  std::vector<std::string> others;
  std::string annotations;
  if (!ch.tx.empty()) {
    others.insert(others.end(),
                  {"-P", "uart:rx=" + ch.tx + ":baudrate=9600:data_bits=8:parity=none:stop_bits=1",
                   "-P", "timing:data=" + ch.tx});
    // sigrok 0.5's uart decoder files its stop bits under rx-parity-ok.
    annotations = "uart=rx-start:rx-data:rx-stop:rx-parity-ok:rx-warnings:rx-break,timing=time";
  }
  if (!ch.d12.empty()) {
    others.insert(others.end(), {"-P", "pwm:data=" + ch.d12});
    annotations += (annotations.empty() ? "" : ",") + std::string("pwm=duty-cycle");
  }
  if (!others.empty()) {
    others.insert(others.end(), {"-A", annotations});
    start(others);
  }
  run_to_end(children, &capture);
}

}  // namespace check
