// GPIO pin configuration.
#pragma once

#include <cstdint>

namespace drivers {

enum class GpioPort : uint8_t { kA = 0, kB = 1 };

struct GpioPin {
  GpioPort port;
  uint8_t pin;
};

enum class PinMode : uint8_t { kInput = 0, kOutput = 1, kAlternate = 2, kAnalog = 3 };
enum class OutputType : uint8_t { kPushPull = 0, kOpenDrain = 1 };
enum class Pull : uint8_t { kNone = 0, kUp = 1, kDown = 2 };
enum class Speed : uint8_t { kLow = 0, kMedium = 1, kHigh = 2, kVeryHigh = 3 };

class Gpio {
 public:
  // Enables the port clock and sets the pin's mode, type, pull, speed and alternate function.
  static void configure(GpioPin pin, PinMode mode, OutputType type = OutputType::kPushPull,
                        Pull pull = Pull::kNone, uint8_t alternate = 0, Speed speed = Speed::kHigh);
  static void set_analog(GpioPin pin) { configure(pin, PinMode::kAnalog); }
  static void set_alternate(GpioPin pin, uint8_t af, OutputType type = OutputType::kPushPull,
                            Pull pull = Pull::kNone) {
    configure(pin, PinMode::kAlternate, type, pull, af);
  }
  static uint32_t base(GpioPort port);
};

}  // namespace drivers
