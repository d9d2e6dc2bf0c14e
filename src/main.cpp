// Corvane: a 32-point sine streamed to an MCP4725 DAC over I2C, a 50 Hz PWM
// on D12 stepped through the same table every 100 ms, and the voltage on A0
// reported on the serial console every 1.1 s.
#include <cstdio>

#include "mbed.h"

// Report due: set by the tick handler, cleared by the main loop.
volatile char flag = 0;
mbed::AnalogIn analog(A0);
int i = 0;      // DAC table index (main loop)
int j = 0;      // PWM table index (tick)
int count = 0;  // ticks since the last report

// One sine period of 12-bit codes, starting at mid-scale and rising.
static const unsigned short Sine12bit[32] = {
    2047, 2447, 2831, 3185, 3498, 3750, 3939, 4056, 4095, 4056, 3939, 3750, 3495, 3185, 2831, 2447,
    2047, 1647, 1263, 909,  599,  344,  155,  38,   0,    38,   155,  344,  599,  909,  1263, 1647};

mbed::I2C mcp4725(I2C_SDA, I2C_SCL);
mbed::PwmOut PWM(D12);
mbed::Ticker t;

// MCP4725 at 7-bit address 0x60, write.
#define MCP4725_WRITE 0xC0

// Fast-mode write: [0 0 PD1 PD0 D11..D8] [D7..D0] from a sample word whose
// bits 15..4 carry the code.
void MCPWriteDAC(unsigned short value) {
  char data[2];
  data[0] = static_cast<char>(value >> 12);
  data[1] = static_cast<char>((value >> 4) & 0xFF);
  mcp4725.write(MCP4725_WRITE, data, 2, false);
}

// Tick, every 100 ms: next PWM duty; every 11th tick a report falls due.
void flip() {
  const int k = j;
  j = k + 1;
  const float duty = Sine12bit[k] / 4096.0f;
  PWM.write(duty);
  if (j == 32) j = 0;
  const int old = count;
  count = old + 1;
  if (old == 10) {
    count = 0;
    flag = 1;
  }
}

int main() {
  t.attach(&flip, 0.1f);
  for (;;) {
    const int k = i;
    i = k + 1;
    MCPWriteDAC(static_cast<unsigned short>(Sine12bit[k] << 4));
    if (i == 32) i = 0;
    if (flag) {
      flag = 0;
      const float v = analog.read();
      const int mv = static_cast<int>(v * 3300.0f);
      printf("The analog input is :%dmv\r\n", mv);
    }
  }
}
