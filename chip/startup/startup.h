// Start-up code shared by the vector table, the reset handler and the run-time.
#pragma once

extern "C" {

// Where every exception and interrupt without a handler of its own ends up,
// and where the run-time stops on a fault: halts at a named symbol.
[[noreturn]] void Default_Handler();

}  // extern "C"
