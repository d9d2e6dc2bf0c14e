// Start-up hooks run after the static constructors and before main. Both
// are weak and do nothing unless an application defines them.
#pragma once

extern "C" {
void mbed_sdk_init(void);
void mbed_main(void);
}
