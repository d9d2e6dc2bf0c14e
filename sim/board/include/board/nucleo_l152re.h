// The virtual NUCLEO-L152RE with the DAC add-on: the chip, the MCP4725 on
// I2C1 (PB8/PB9), a voltage source on A0 (PA0), the terminal on the
// debugger's virtual COM port (USART2 TX, PA2) and a probe on D12 (PA6).
#pragma once

#include <cstdint>
#include <optional>

#include "board/analog_source.h"
#include "board/i2c_bus.h"
#include "board/mcp4725.h"
#include "board/pwm_probe.h"
#include "board/terminal.h"
#include "vsoc/observer.h"
#include "vsoc/stm32l152re.h"

namespace board {

// The I2C bus on the add-on board: 4.7 kOhm pull-ups and about 50 pF of pins
// and wiring. Released, SCL rises to VIH (0.7 VDD) in RC ln(1 / 0.3) =
// 1.204 RC = 282 ns, well inside standard mode's 1000 ns.
inline constexpr uint64_t kI2cPullUpOhms = 4'700;
inline constexpr uint64_t kI2cBusPicofarads = 50;
inline constexpr Ns kI2cRiseNs = kI2cPullUpOhms * kI2cBusPicofarads * 1204 / 1'000'000;

struct BoardConfig {
  uint64_t a0_microvolts = 1'650'000;
  std::optional<uint16_t> a0_code;  // overrides a0_microvolts
  uint64_t dac_vdd_microvolts = 3'300'000;
  bool dac_present = true;      // false: unplugged, its address is not acknowledged
  bool adc_stuck = false;       // the ADC's conversions never end
  bool hse_present = true;      // false: no clock from the debugger on HSE
  Ns i2c_rise_ns = kI2cRiseNs;  // SCL's rise time on the bus
};

class NucleoL152re {
 public:
  // `observer` is told everything observable, by the chip's models and the
  // board's devices; `console_out` receives the terminal's bytes. Both must
  // outlive the board.
  NucleoL152re(const BoardConfig& config, vsoc::Observer& observer, Terminal::ByteSink console_out);
  NucleoL152re(const NucleoL152re&) = delete;
  NucleoL152re& operator=(const NucleoL152re&) = delete;

  vsoc::Stm32l152re chip;
  I2cBus i2c_bus;
  Mcp4725 dac;
  AnalogSource a0;
  Terminal terminal;
  PwmProbe d12_probe;
};

}  // namespace board
