// Writes the minute-long traces the drift tests share: a 61 s run of the
// virtual board with only the console's TX and D12 kept (the I2C bus would
// make it 230 MB: it is read through a pipe and dropped as it comes), and the
// same with D12 drifting by 1 ms over the minute.
//   minute_trace CORVANE_SIM DIR
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_run.h"
#include "vcd_trace.h"

int main(int argc, char** argv) {
  using namespace corvane::test;
  if (argc != 3) {
    std::fprintf(stderr, "usage: minute_trace CORVANE_SIM DIR\n");
    return 2;
  }
  const std::string dir = argv[2];
  const std::string fifo = dir + "/minute.fifo";
  std::remove(fifo.c_str());
  try {
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + fifo);
    const pid_t pid =
        start_program(argv[1], {"--time", "61s", "--vcd", fifo}, "/dev/null", "/dev/null");
    VcdTrace trace = VcdTrace::read(fifo, {"usart2_tx", "d12_pwm"});
    int status = 0;
    waitpid(pid, &status, 0);
    std::remove(fifo.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("corvane-sim failed");
    trace.write(dir + "/minute.vcd");
    trace.stretch("d12_pwm", 0, INT64_MAX, 1.0 + 1.0 / 60000);
    trace.write(dir + "/minute_drift.vcd");
  } catch (const std::exception& e) {
    std::remove(fifo.c_str());
    std::fprintf(stderr, "minute_trace: %s\n", e.what());
    return 1;
  }
  return 0;
}
