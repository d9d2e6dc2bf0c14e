#include "drivers/i2c_master.h"

#include "drivers/clock_tree.h"
#include "drivers/gpio.h"
#include "port/irq.h"
#include "port/reg.h"
#include "regs/stm32l152re.h"

namespace drivers {

using namespace stm32;

namespace {
constexpr uint32_t kCr1 = kI2c1 + i2c::CR1;
constexpr uint32_t kCr2 = kI2c1 + i2c::CR2;
constexpr uint32_t kOar1 = kI2c1 + i2c::OAR1;
constexpr uint32_t kDr = kI2c1 + i2c::DR;
constexpr uint32_t kSr1 = kI2c1 + i2c::SR1;
constexpr uint32_t kSr2 = kI2c1 + i2c::SR2;
constexpr uint32_t kCcr = kI2c1 + i2c::CCR;
constexpr uint32_t kTrise = kI2c1 + i2c::TRISE;

constexpr GpioPin kScl{GpioPort::kB, 8};
constexpr GpioPin kSda{GpioPort::kB, 9};
constexpr uint32_t kStandardMaxHz = 100'000;
constexpr uint32_t kFastMaxHz = 400'000;
constexpr uint32_t kMaxRiseStandardNs = 1000;
constexpr uint32_t kMaxRiseFastNs = 300;

uint32_t div_ceil(uint32_t a, uint32_t b) {
  return (a + b - 1) / b;
}

// Waits for `flag` in SR1; false after kPollBound polls. A NACK (AF) does not
// end the wait early: the flag never comes after it, so a NACKed transfer
// gives up at the bound like any other. When true, the last SR1 read saw the
// flag (first half of its clear).
bool wait_sr1(uint32_t flag) {
  return port::wait(kSr1, flag, flag, I2cMaster::kPollBound);
}

// START, address byte, and the wait for its ACK (EV5, EV6). ADDR is left set.
bool start(uint32_t address_byte, uint32_t ack_pos) {
  // CR1 must not be written while the previous STOP is being generated.
  if (!port::wait(kCr1, i2c::cr1::STOP, 0, I2cMaster::kPollBound)) return false;
  port::modify(kCr1, i2c::cr1::ACK | i2c::cr1::POS, ack_pos | i2c::cr1::START);
  if (!wait_sr1(i2c::sr1::SB)) return false;
  port::write(kDr, address_byte);  // after the SR1 read: clears SB
  return wait_sr1(i2c::sr1::ADDR);
}

void clear_addr() {
  port::read(kSr2);  // SR1 (read by the wait) then SR2
}

// Withdraws a START still waiting for the bus, releases the bus with a STOP
// if we hold it, and clears AF. A STOP already requested is left alone: CR1
// must not be written again until it is on the bus.
int fail() {
  using namespace i2c::cr1;
  const bool master = port::read(kSr2) & i2c::sr2::MSL;
  const uint32_t cr1 = port::read(kCr1);
  if (!(cr1 & STOP)) {
    const uint32_t next = (cr1 & ~(START | ACK | POS)) | (master ? STOP : 0);
    if (next != cr1) port::write(kCr1, next);
  }
  port::write(kSr1, i2c::sr1::kErrors & ~i2c::sr1::AF);  // rc_w0: only AF is written 0
  return 1;
}
}  // namespace

void I2cMaster::init(uint32_t bus_hz) {
  if (bus_hz == 0) bus_hz = kStandardMaxHz;
  if (bus_hz > kFastMaxHz) bus_hz = kFastMaxHz;
  ClockTree::enable_apb1(rcc::apb1enr::I2C1EN);
  Gpio::set_alternate(kScl, gpio::kAfI2c1, OutputType::kOpenDrain, Pull::kNone);
  Gpio::set_alternate(kSda, gpio::kAfI2c1, OutputType::kOpenDrain, Pull::kNone);

  // A reset drops whatever a previous user left behind.
  port::write(kCr1, i2c::cr1::SWRST);
  port::write(kCr1, 0);

  const uint32_t pclk1 = ClockTree::pclk1_hz();
  const uint32_t mhz = pclk1 / 1'000'000;
  port::write(kCr2, mhz & i2c::cr2::FREQ);
  uint32_t ccr;
  uint32_t mode = 0;
  uint32_t rise_ns;
  if (bus_hz <= kStandardMaxHz) {
    // SCL low = high = CCR periods of PCLK1; never faster than asked.
    ccr = div_ceil(pclk1, 2 * bus_hz);
    rise_ns = kMaxRiseStandardNs;
  } else {
    // Fast mode, DUTY 0: low = 2 x high.
    ccr = div_ceil(pclk1, 3 * bus_hz);
    mode = i2c::ccr::FS;
    rise_ns = kMaxRiseFastNs;
  }
  if (ccr < i2c::ccr::kMinStandard) ccr = i2c::ccr::kMinStandard;
  if (ccr > i2c::ccr::CCR) ccr = i2c::ccr::CCR;
  port::write(kCcr, mode | ccr);
  port::write(kTrise, (mhz * rise_ns / 1000 + 1) & i2c::trise::TRISE);
  port::write(kOar1, i2c::oar1::kKeepSet);  // 7-bit addressing
  port::write(kCr1, i2c::cr1::PE);
}

int I2cMaster::write(int address8, const char* data, int length, bool repeated) {
  if (length < 0 || (length > 0 && data == nullptr)) return 1;
  if (!start(static_cast<uint32_t>(address8) & 0xFEu, 0)) return fail();
  clear_addr();
  for (int i = 0; i < length; ++i) {
    if (!wait_sr1(i2c::sr1::TXE)) return fail();  // EV8: DR empty
    const auto byte = static_cast<uint8_t>(data[i]);
    if (i + 1 < length) {
      port::write(kDr, byte);
      continue;
    }
    // From the last DR write on, the shifter is busy for a whole byte, so a
    // BTF seen right after it is stale: raised while we were late with a DR
    // write, and not cleared by it. Cleared here (SR1 read, then DR read), it
    // cannot end the BTF wait before the last byte's ACK.
    port::CriticalSection cs;
    port::write(kDr, byte);
    if (port::read(kSr1) & i2c::sr1::BTF) port::read(kDr);
  }
  if (length > 0 && !wait_sr1(i2c::sr1::BTF)) return fail();  // EV8_2: last byte ACKed
  if (!repeated) port::set_bits(kCr1, i2c::cr1::STOP);
  return 0;
}

int I2cMaster::read(int address8, char* data, int length, bool repeated) {
  using namespace i2c;
  if (length <= 0 || data == nullptr) return 1;
  const uint32_t address_byte = (static_cast<uint32_t>(address8) & 0xFEu) | 1u;
  // Two bytes: POS makes the ACK bit apply to the byte after the one shifting in.
  if (!start(address_byte, length == 2 ? cr1::ACK | cr1::POS : cr1::ACK)) return fail();

  if (length == 1) {
    // NACK before ADDR is cleared, STOP right after: both must be in place
    // before the byte's ACK bit, so no interrupt in between.
    port::CriticalSection cs;
    port::clear_bits(kCr1, cr1::ACK);
    clear_addr();
    if (!repeated) port::set_bits(kCr1, cr1::STOP);
  } else if (length == 2) {
    port::CriticalSection cs;  // ACK off before the first byte's ACK bit
    clear_addr();
    port::clear_bits(kCr1, cr1::ACK);
  } else {
    clear_addr();
  }

  if (length == 1) {
    if (!wait_sr1(sr1::RXNE)) return fail();
    data[0] = static_cast<char>(port::read(kDr));
    return 0;
  }
  // Paced by BTF: DR is read only while SCL is held with the next byte in the
  // shifter, so every read follows an SR1 read that saw BTF.
  int i = 0;
  for (; i < length - 2; ++i) {
    if (!wait_sr1(sr1::BTF)) return fail();
    // Data N-2 in DR, N-1 in the shifter: NACK the last byte, which comes in
    // once N-2 is read.
    if (i == length - 3) port::clear_bits(kCr1, cr1::ACK);
    data[i] = static_cast<char>(port::read(kDr));
  }
  // Data N-1 in DR, N in the shifter, SCL low.
  if (!wait_sr1(sr1::BTF)) return fail();
  if (!repeated) port::set_bits(kCr1, cr1::STOP);
  data[i] = static_cast<char>(port::read(kDr));
  data[i + 1] = static_cast<char>(port::read(kDr));
  return 0;
}

}  // namespace drivers
