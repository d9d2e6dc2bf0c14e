// The driver API: the peripheral classes, pin names and start-up hooks.
#pragma once

#include "mbed/analog_in.h"
#include "mbed/console.h"
#include "mbed/hooks.h"
#include "mbed/i2c.h"
#include "mbed/pin_names.h"
#include "mbed/pwm_out.h"
#include "mbed/ticker.h"
