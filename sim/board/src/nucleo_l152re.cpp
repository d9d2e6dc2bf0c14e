#include "board/nucleo_l152re.h"

namespace board {

namespace {
constexpr int kA0Channel = 0;  // PA0 is ADC_IN0
}

NucleoL152re::NucleoL152re(const BoardConfig& config, vsoc::Observer& observer,
                           Terminal::ByteSink console_out)
    : chip(&observer),
      terminal(std::move(console_out), &observer),
      d12_probe(chip.gpioa, chip.tim3, observer) {
  chip.rcc.set_hse_present(config.hse_present);

  i2c_bus.set_observer(&observer);
  dac.set_observer(&observer);
  dac.set_present(config.dac_present);
  dac.set_vdd_uv(config.dac_vdd_microvolts);
  i2c_bus.add(dac);
  chip.i2c1.attach(&i2c_bus);
  chip.i2c1.set_rise_ns(config.i2c_rise_ns);

  if (config.a0_code)
    a0.set_code(*config.a0_code);
  else
    a0.set_microvolts(config.a0_microvolts);
  chip.adc1.set_input(kA0Channel, a0.input());
  chip.adc1.set_stuck(config.adc_stuck);

  terminal.connect(chip.usart2);
}

}  // namespace board
