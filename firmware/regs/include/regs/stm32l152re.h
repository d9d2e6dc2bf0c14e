// STM32L152RE register map: base addresses, register offsets and bit fields
// (RM0038). Our own definitions; drivers and the virtual SoC share them.
#pragma once

#include <cstdint>

namespace stm32 {

constexpr uint32_t bit(unsigned n) {
  return 1u << n;
}
constexpr uint32_t field(uint32_t value, unsigned shift) {
  return value << shift;
}
constexpr uint32_t mask(unsigned width, unsigned shift) {
  return ((1u << width) - 1u) << shift;
}

// Memory map.
inline constexpr uint32_t kFlashBase = 0x0800'0000;
inline constexpr uint32_t kFlashSize = 512 * 1024;
inline constexpr uint32_t kSramBase = 0x2000'0000;
inline constexpr uint32_t kSramSize = 80 * 1024;

// Peripheral base addresses.
inline constexpr uint32_t kPeriphBase = 0x4000'0000;
inline constexpr uint32_t kTim3 = 0x4000'0400;
inline constexpr uint32_t kTim5 = 0x4000'0C00;
inline constexpr uint32_t kUsart2 = 0x4000'4400;
inline constexpr uint32_t kI2c1 = 0x4000'5400;
inline constexpr uint32_t kPwr = 0x4000'7000;
inline constexpr uint32_t kAdc1 = 0x4001'2400;
inline constexpr uint32_t kAdcCommon = 0x4001'2700;
inline constexpr uint32_t kGpioA = 0x4002'0000;
inline constexpr uint32_t kGpioB = 0x4002'0400;
inline constexpr uint32_t kRcc = 0x4002'3800;
inline constexpr uint32_t kFlashIf = 0x4002'3C00;

// System control space.
inline constexpr uint32_t kScs = 0xE000'E000;
inline constexpr uint32_t kSysTick = 0xE000'E010;
inline constexpr uint32_t kNvicIser = 0xE000'E100;
inline constexpr uint32_t kNvicIcer = 0xE000'E180;
inline constexpr uint32_t kNvicIspr = 0xE000'E200;
inline constexpr uint32_t kNvicIcpr = 0xE000'E280;
inline constexpr uint32_t kNvicIpr = 0xE000'E400;
inline constexpr uint32_t kScb = 0xE000'ED00;

namespace scb {
inline constexpr uint32_t VTOR = 0x08;
inline constexpr uint32_t AIRCR = 0x0C;
}  // namespace scb

// Interrupt numbers (exception number = 16 + IRQ).
namespace irqn {
inline constexpr int kAdc1 = 18;
inline constexpr int kTim3 = 29;
inline constexpr int kI2c1Ev = 31;
inline constexpr int kI2c1Er = 32;
inline constexpr int kUsart2 = 38;
inline constexpr int kTim5 = 46;
inline constexpr int kLast = 56;
inline constexpr int kCount = kLast + 1;
}  // namespace irqn
inline constexpr int kNvicPriorityBits = 4;

namespace rcc {
inline constexpr uint32_t CR = 0x00;
inline constexpr uint32_t ICSCR = 0x04;
inline constexpr uint32_t CFGR = 0x08;
inline constexpr uint32_t CIR = 0x0C;
inline constexpr uint32_t AHBRSTR = 0x10;
inline constexpr uint32_t APB2RSTR = 0x14;
inline constexpr uint32_t APB1RSTR = 0x18;
inline constexpr uint32_t AHBENR = 0x1C;
inline constexpr uint32_t APB2ENR = 0x20;
inline constexpr uint32_t APB1ENR = 0x24;
inline constexpr uint32_t CSR = 0x34;
namespace cr {
inline constexpr uint32_t HSION = bit(0);
inline constexpr uint32_t HSIRDY = bit(1);
inline constexpr uint32_t MSION = bit(8);
inline constexpr uint32_t MSIRDY = bit(9);
inline constexpr uint32_t HSEON = bit(16);
inline constexpr uint32_t HSERDY = bit(17);
inline constexpr uint32_t HSEBYP = bit(18);
inline constexpr uint32_t PLLON = bit(24);
inline constexpr uint32_t PLLRDY = bit(25);
inline constexpr uint32_t kReset = MSION | MSIRDY;
}  // namespace cr
namespace cfgr {
inline constexpr unsigned SW_SHIFT = 0;
inline constexpr uint32_t SW = mask(2, 0);
inline constexpr unsigned SWS_SHIFT = 2;
inline constexpr uint32_t SWS = mask(2, 2);
inline constexpr uint32_t kSrcMsi = 0, kSrcHsi = 1, kSrcHse = 2, kSrcPll = 3;
inline constexpr unsigned HPRE_SHIFT = 4;
inline constexpr uint32_t HPRE = mask(4, 4);
inline constexpr unsigned PPRE1_SHIFT = 8;
inline constexpr uint32_t PPRE1 = mask(3, 8);
inline constexpr unsigned PPRE2_SHIFT = 11;
inline constexpr uint32_t PPRE2 = mask(3, 11);
inline constexpr uint32_t PLLSRC = bit(16);  // 0 HSI, 1 HSE
inline constexpr unsigned PLLMUL_SHIFT = 18;
inline constexpr uint32_t PLLMUL = mask(4, 18);
inline constexpr unsigned PLLDIV_SHIFT = 22;
inline constexpr uint32_t PLLDIV = mask(2, 22);
// PLLMUL codes 0..8 and the factor each selects.
inline constexpr uint32_t kPllMulFactor[9] = {3, 4, 6, 8, 12, 16, 24, 32, 48};
inline constexpr uint32_t kPllMulX6 = 2;
inline constexpr uint32_t kPllMulX12 = 4;
inline constexpr uint32_t kPllDiv3 = 2;
inline constexpr uint32_t kPllDiv4 = 3;
}  // namespace cfgr
// Enable bits.
namespace ahbenr {
inline constexpr uint32_t GPIOAEN = bit(0);
inline constexpr uint32_t GPIOBEN = bit(1);
}  // namespace ahbenr
namespace apb1enr {
inline constexpr uint32_t TIM3EN = bit(1);
inline constexpr uint32_t TIM5EN = bit(3);
inline constexpr uint32_t USART2EN = bit(17);
inline constexpr uint32_t I2C1EN = bit(21);
inline constexpr uint32_t PWREN = bit(28);
}  // namespace apb1enr
namespace apb2enr {
inline constexpr uint32_t ADC1EN = bit(9);
}  // namespace apb2enr
}  // namespace rcc

namespace flash {
inline constexpr uint32_t ACR = 0x00;
namespace acr {
inline constexpr uint32_t LATENCY = bit(0);
inline constexpr uint32_t PRFTEN = bit(1);
inline constexpr uint32_t ACC64 = bit(2);
}  // namespace acr
}  // namespace flash

namespace pwr {
inline constexpr uint32_t CR = 0x00;
inline constexpr uint32_t CSR = 0x04;
namespace cr {
inline constexpr unsigned VOS_SHIFT = 11;
inline constexpr uint32_t VOS = mask(2, 11);
inline constexpr uint32_t kVosRange1 = 1;  // 1.8 V
inline constexpr uint32_t kVosRange2 = 2;  // 1.5 V, reset value
}  // namespace cr
namespace csr {
inline constexpr uint32_t VOSF = bit(4);
}
}  // namespace pwr

namespace gpio {
inline constexpr uint32_t MODER = 0x00;
inline constexpr uint32_t OTYPER = 0x04;
inline constexpr uint32_t OSPEEDR = 0x08;
inline constexpr uint32_t PUPDR = 0x0C;
inline constexpr uint32_t IDR = 0x10;
inline constexpr uint32_t ODR = 0x14;
inline constexpr uint32_t BSRR = 0x18;
inline constexpr uint32_t LCKR = 0x1C;
inline constexpr uint32_t AFRL = 0x20;
inline constexpr uint32_t AFRH = 0x24;
inline constexpr uint32_t BRR = 0x28;
inline constexpr uint32_t kModeInput = 0, kModeOutput = 1, kModeAlternate = 2, kModeAnalog = 3;
inline constexpr uint32_t kPullNone = 0, kPullUp = 1, kPullDown = 2;
inline constexpr uint32_t kAfI2c1 = 4;
inline constexpr uint32_t kAfTim3 = 2;
inline constexpr uint32_t kAfUsart2 = 7;
// Reset values (RM0038): port A has the debug pins PA13/PA14/PA15 in AF mode.
inline constexpr uint32_t kModerResetA = 0xA800'0000;
inline constexpr uint32_t kModerResetB = 0x0000'0280;
inline constexpr uint32_t kPupdrResetA = 0x6400'0000;
inline constexpr uint32_t kPupdrResetB = 0x0000'0100;
inline constexpr uint32_t kOspeedrResetB = 0x0000'00C0;
}  // namespace gpio

namespace i2c {
inline constexpr uint32_t CR1 = 0x00;
inline constexpr uint32_t CR2 = 0x04;
inline constexpr uint32_t OAR1 = 0x08;
inline constexpr uint32_t OAR2 = 0x0C;
inline constexpr uint32_t DR = 0x10;
inline constexpr uint32_t SR1 = 0x14;
inline constexpr uint32_t SR2 = 0x18;
inline constexpr uint32_t CCR = 0x1C;
inline constexpr uint32_t TRISE = 0x20;
namespace cr1 {
inline constexpr uint32_t PE = bit(0);
inline constexpr uint32_t SMBUS = bit(1);
inline constexpr uint32_t NOSTRETCH = bit(7);
inline constexpr uint32_t START = bit(8);
inline constexpr uint32_t STOP = bit(9);
inline constexpr uint32_t ACK = bit(10);
inline constexpr uint32_t POS = bit(11);
inline constexpr uint32_t PEC = bit(12);
inline constexpr uint32_t SWRST = bit(15);
}  // namespace cr1
namespace cr2 {
inline constexpr uint32_t FREQ = mask(6, 0);
inline constexpr uint32_t ITERREN = bit(8);
inline constexpr uint32_t ITEVTEN = bit(9);
inline constexpr uint32_t ITBUFEN = bit(10);
inline constexpr uint32_t DMAEN = bit(11);
inline constexpr uint32_t LAST = bit(12);
}  // namespace cr2
namespace oar1 {
inline constexpr uint32_t ADD = mask(10, 0);
inline constexpr uint32_t kKeepSet = bit(14);  // must be kept at 1 by software
inline constexpr uint32_t ADDMODE = bit(15);   // 1 = 10-bit own address
}  // namespace oar1
namespace sr1 {
inline constexpr uint32_t SB = bit(0);
inline constexpr uint32_t ADDR = bit(1);
inline constexpr uint32_t BTF = bit(2);
inline constexpr uint32_t ADD10 = bit(3);
inline constexpr uint32_t STOPF = bit(4);
inline constexpr uint32_t RXNE = bit(6);
inline constexpr uint32_t TXE = bit(7);
inline constexpr uint32_t BERR = bit(8);
inline constexpr uint32_t ARLO = bit(9);
inline constexpr uint32_t AF = bit(10);
inline constexpr uint32_t OVR = bit(11);
inline constexpr uint32_t PECERR = bit(12);
inline constexpr uint32_t TIMEOUT = bit(14);
inline constexpr uint32_t SMBALERT = bit(15);
// Error flags, cleared by writing 0 (writing 1 leaves them).
inline constexpr uint32_t kErrors = BERR | ARLO | AF | OVR | PECERR | TIMEOUT | SMBALERT;
}  // namespace sr1
namespace sr2 {
inline constexpr uint32_t MSL = bit(0);
inline constexpr uint32_t BUSY = bit(1);
inline constexpr uint32_t TRA = bit(2);
inline constexpr uint32_t GENCALL = bit(4);
}  // namespace sr2
namespace ccr {
inline constexpr uint32_t CCR = mask(12, 0);
inline constexpr uint32_t DUTY = bit(14);
inline constexpr uint32_t FS = bit(15);
// Smallest CCR values the hardware accepts.
inline constexpr uint32_t kMinStandard = 4;
inline constexpr uint32_t kMinFastDuty = 1;
}  // namespace ccr
namespace trise {
inline constexpr uint32_t TRISE = mask(6, 0);
inline constexpr uint32_t kReset = 0x0002;
}  // namespace trise
}  // namespace i2c

namespace tim {
inline constexpr uint32_t CR1 = 0x00;
inline constexpr uint32_t CR2 = 0x04;
inline constexpr uint32_t SMCR = 0x08;
inline constexpr uint32_t DIER = 0x0C;
inline constexpr uint32_t SR = 0x10;
inline constexpr uint32_t EGR = 0x14;
inline constexpr uint32_t CCMR1 = 0x18;
inline constexpr uint32_t CCMR2 = 0x1C;
inline constexpr uint32_t CCER = 0x20;
inline constexpr uint32_t CNT = 0x24;
inline constexpr uint32_t PSC = 0x28;
inline constexpr uint32_t ARR = 0x2C;
inline constexpr uint32_t CCR1 = 0x34;
inline constexpr uint32_t CCR2 = 0x38;
inline constexpr uint32_t CCR3 = 0x3C;
inline constexpr uint32_t CCR4 = 0x40;
// CCR of channel 1..4.
constexpr uint32_t ccr(int ch) {
  return CCR1 + 4u * static_cast<unsigned>(ch - 1);
}
namespace cr1 {
inline constexpr uint32_t CEN = bit(0);
inline constexpr uint32_t UDIS = bit(1);
inline constexpr uint32_t URS = bit(2);
inline constexpr uint32_t OPM = bit(3);
inline constexpr uint32_t DIR = bit(4);
inline constexpr uint32_t CMS = mask(2, 5);
inline constexpr uint32_t ARPE = bit(7);
inline constexpr uint32_t CKD = mask(2, 8);
}  // namespace cr1
namespace dier {
inline constexpr uint32_t UIE = bit(0);
inline constexpr uint32_t CC1IE = bit(1);
inline constexpr uint32_t CC2IE = bit(2);
inline constexpr uint32_t CC3IE = bit(3);
inline constexpr uint32_t CC4IE = bit(4);
inline constexpr uint32_t TIE = bit(6);
// Channel 1..4.
constexpr uint32_t ccie(int ch) {
  return bit(static_cast<unsigned>(ch));
}
}  // namespace dier
namespace sr {
inline constexpr uint32_t UIF = bit(0);
inline constexpr uint32_t CC1IF = bit(1);
inline constexpr uint32_t CC2IF = bit(2);
inline constexpr uint32_t CC3IF = bit(3);
inline constexpr uint32_t CC4IF = bit(4);
inline constexpr uint32_t TIF = bit(6);
constexpr uint32_t ccif(int ch) {
  return bit(static_cast<unsigned>(ch));
}
}  // namespace sr
namespace egr {
inline constexpr uint32_t UG = bit(0);
inline constexpr uint32_t CC1G = bit(1);
inline constexpr uint32_t TG = bit(6);
constexpr uint32_t ccg(int ch) {
  return bit(static_cast<unsigned>(ch));
}
}  // namespace egr
// Output compare fields of CCMR1 (channels 1, 2) and CCMR2 (channels 3, 4):
// one byte per channel, channel 2 and 4 in the upper byte.
namespace ccmr {
inline constexpr uint32_t CCS = mask(2, 0);
inline constexpr uint32_t OCFE = bit(2);
inline constexpr uint32_t OCPE = bit(3);
inline constexpr unsigned OCM_SHIFT = 4;
inline constexpr uint32_t OCM = mask(3, 4);
inline constexpr uint32_t OCCE = bit(7);
inline constexpr uint32_t kOcFrozen = 0;
inline constexpr uint32_t kOcActiveOnMatch = 1;
inline constexpr uint32_t kOcInactiveOnMatch = 2;
inline constexpr uint32_t kOcToggle = 3;
inline constexpr uint32_t kOcForceInactive = 4;
inline constexpr uint32_t kOcForceActive = 5;
inline constexpr uint32_t kOcPwm1 = 6;
inline constexpr uint32_t kOcPwm2 = 7;
// Register (CCMR1 or CCMR2) and bit offset of channel 1..4's byte.
constexpr uint32_t reg(int ch) {
  return ch <= 2 ? CCMR1 : CCMR2;
}
constexpr unsigned shift(int ch) {
  return (ch % 2) != 0 ? 0u : 8u;
}
}  // namespace ccmr
namespace ccmr1 {
inline constexpr uint32_t OC1PE = bit(3);
inline constexpr unsigned OC1M_SHIFT = 4;
inline constexpr uint32_t OC1M = mask(3, 4);
inline constexpr uint32_t kOcModePwm1 = 6;
}  // namespace ccmr1
namespace ccer {
inline constexpr uint32_t CC1E = bit(0);
inline constexpr uint32_t CC1P = bit(1);
inline constexpr uint32_t CC1NP = bit(3);
// Channel 1..4.
constexpr uint32_t cce(int ch) {
  return bit(4u * static_cast<unsigned>(ch - 1));
}
constexpr uint32_t ccp(int ch) {
  return bit(4u * static_cast<unsigned>(ch - 1) + 1u);
}
}  // namespace ccer
}  // namespace tim

namespace adc {
inline constexpr uint32_t SR = 0x00;
inline constexpr uint32_t CR1 = 0x04;
inline constexpr uint32_t CR2 = 0x08;
inline constexpr uint32_t SMPR1 = 0x0C;  // channels 20..29
inline constexpr uint32_t SMPR2 = 0x10;  // channels 10..19
inline constexpr uint32_t SMPR3 = 0x14;  // channels 0..9
inline constexpr uint32_t JOFR1 = 0x18;
inline constexpr uint32_t HTR = 0x28;
inline constexpr uint32_t LTR = 0x2C;
inline constexpr uint32_t SQR1 = 0x30;
inline constexpr uint32_t SQR2 = 0x34;
inline constexpr uint32_t SQR3 = 0x38;
inline constexpr uint32_t SQR4 = 0x3C;
inline constexpr uint32_t SQR5 = 0x40;
inline constexpr uint32_t JSQR = 0x44;
inline constexpr uint32_t JDR1 = 0x48;
inline constexpr uint32_t DR = 0x58;
inline constexpr uint32_t SMPR0 = 0x5C;  // channels 30..31
// Common registers, relative to kAdcCommon.
inline constexpr uint32_t CSR = 0x00;
inline constexpr uint32_t CCR = 0x04;
// kAdcCommon relative to kAdc1: both live in ADC1's 1 KiB block.
inline constexpr uint32_t kCommonOffset = kAdcCommon - kAdc1;
inline constexpr unsigned kChannels = 32;
namespace sr {
inline constexpr uint32_t AWD = bit(0);
inline constexpr uint32_t EOCS = bit(1);  // regular end of conversion (EOC)
inline constexpr uint32_t EOC = EOCS;
inline constexpr uint32_t JEOC = bit(2);
inline constexpr uint32_t JSTRT = bit(3);
inline constexpr uint32_t STRT = bit(4);
inline constexpr uint32_t OVR = bit(5);
inline constexpr uint32_t ADONS = bit(6);
inline constexpr uint32_t RCNR = bit(8);
inline constexpr uint32_t JCNR = bit(9);
// Flags software clears by writing 0.
inline constexpr uint32_t kClearable = AWD | EOC | JEOC | JSTRT | STRT | OVR;
}  // namespace sr
namespace cr1 {
inline constexpr uint32_t EOCIE = bit(5);
inline constexpr uint32_t SCAN = bit(8);
inline constexpr unsigned RES_SHIFT = 24;
inline constexpr uint32_t RES = mask(2, 24);
inline constexpr uint32_t kRes12Bit = 0, kRes10Bit = 1, kRes8Bit = 2, kRes6Bit = 3;
inline constexpr uint32_t OVRIE = bit(26);
}  // namespace cr1
namespace cr2 {
inline constexpr uint32_t ADON = bit(0);
inline constexpr uint32_t CONT = bit(1);
inline constexpr uint32_t DMA = bit(8);
inline constexpr uint32_t EOCS = bit(10);  // EOC after each conversion, not each sequence
inline constexpr uint32_t ALIGN = bit(11);
inline constexpr uint32_t JSWSTART = bit(22);
inline constexpr uint32_t SWSTART = bit(30);
}  // namespace cr2
namespace sqr1 {
inline constexpr unsigned L_SHIFT = 20;
inline constexpr uint32_t L = mask(5, 20);
}  // namespace sqr1
namespace sqr5 {
inline constexpr uint32_t SQ1 = mask(5, 0);
}
// Sample time fields: 3 bits per channel, ten channels per SMPRx.
namespace smpr3 {
inline constexpr uint32_t SMP0 = mask(3, 0);
// Sample time codes 0..7 and the ADC clock cycles each selects.
inline constexpr uint32_t kCycles[8] = {4, 9, 16, 24, 48, 96, 192, 384};
inline constexpr uint32_t kSmp16Cycles = 2;
}  // namespace smpr3
namespace ccr {
inline constexpr unsigned ADCPRE_SHIFT = 16;
inline constexpr uint32_t ADCPRE = mask(2, 16);
inline constexpr uint32_t kDiv1 = 0, kDiv2 = 1, kDiv4 = 2;
inline constexpr uint32_t TSVREFE = bit(23);
}  // namespace ccr
// Conversion cycles after sampling for RES 12, 10, 8 and 6 bits.
inline constexpr uint32_t kConversionCycles[4] = {12, 11, 9, 7};
inline constexpr uint32_t kConversionCycles12Bit = 12;
}  // namespace adc

namespace usart {
inline constexpr uint32_t SR = 0x00;
inline constexpr uint32_t DR = 0x04;
inline constexpr uint32_t BRR = 0x08;
inline constexpr uint32_t CR1 = 0x0C;
inline constexpr uint32_t CR2 = 0x10;
inline constexpr uint32_t CR3 = 0x14;
inline constexpr uint32_t GTPR = 0x18;
namespace sr {
inline constexpr uint32_t PE = bit(0);
inline constexpr uint32_t FE = bit(1);
inline constexpr uint32_t NF = bit(2);
inline constexpr uint32_t ORE = bit(3);
inline constexpr uint32_t IDLE = bit(4);
inline constexpr uint32_t RXNE = bit(5);
inline constexpr uint32_t TC = bit(6);
inline constexpr uint32_t TXE = bit(7);
inline constexpr uint32_t LBD = bit(8);
inline constexpr uint32_t CTS = bit(9);
inline constexpr uint32_t kReset = TXE | TC;
// Cleared by writing 0; the error flags clear by an SR read followed by a DR read.
inline constexpr uint32_t kClearable = RXNE | TC | LBD | CTS;
inline constexpr uint32_t kErrors = PE | FE | NF | ORE | IDLE;
}  // namespace sr
namespace brr {
inline constexpr unsigned MANTISSA_SHIFT = 4;
inline constexpr uint32_t MANTISSA = mask(12, 4);
inline constexpr uint32_t FRACTION = mask(4, 0);
}  // namespace brr
namespace cr1 {
inline constexpr uint32_t SBK = bit(0);
inline constexpr uint32_t RE = bit(2);
inline constexpr uint32_t TE = bit(3);
inline constexpr uint32_t IDLEIE = bit(4);
inline constexpr uint32_t RXNEIE = bit(5);
inline constexpr uint32_t TCIE = bit(6);
inline constexpr uint32_t TXEIE = bit(7);
inline constexpr uint32_t PEIE = bit(8);
inline constexpr uint32_t PS = bit(9);  // odd parity
inline constexpr uint32_t PCE = bit(10);
inline constexpr uint32_t M = bit(12);  // 9 data bits
inline constexpr uint32_t UE = bit(13);
inline constexpr uint32_t OVER8 = bit(15);
}  // namespace cr1
namespace cr2 {
inline constexpr unsigned STOP_SHIFT = 12;
inline constexpr uint32_t STOP = mask(2, 12);
inline constexpr uint32_t kStop1 = 0, kStop0_5 = 1, kStop2 = 2, kStop1_5 = 3;
}  // namespace cr2
}  // namespace usart

}  // namespace stm32
