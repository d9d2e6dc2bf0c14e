// USART2 in asynchronous mode, clocked by PCLK1.
//
// Transmit is double buffered: a DR write with TXE set fills the transmit data
// register (TXE falls); the byte moves into the shift register as soon as it is
// idle and TXE rises again. TC rises when a frame's last stop bit is out with
// TXE set; it is cleared by an SR read followed by a DR write, or by writing 0.
// A frame is 1 start bit, 8 or 9 data bits (M; parity in the last one with
// PCE) and 0.5/1/1.5/2 stop bits, each bit BRR PCLK1 cycles long (16x
// oversampling) or 8 x mantissa + fraction[2:0] cycles (OVER8). Frame times
// count PCLK1 cycles from an epoch (the start of a back-to-back run of frames
// at one clock), so long streams do not drift by rounding (UsartFrame). The
// observer (kUsartTx) is told when each frame on the line starts and ends.
//
// Setting TE (with UE) sends an idle frame first: one frame time of the
// line held high, before the first byte can start.
//
// Receive is minimal: receive() puts a byte in DR (RXNE), or sets ORE if the
// previous one was not read. Not modelled: break, synchronous, LIN,
// smartcard, IrDA and half-duplex modes,
// hardware flow control, DMA, receiver timing, framing/noise/parity errors.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vsoc/clock.h"
#include "vsoc/event_queue.h"
#include "vsoc/models/usart_frame.h"
#include "vsoc/nvic.h"
#include "vsoc/peripheral.h"

namespace vsoc {

class Gpio;
class Observer;
class Rcc;

class Usart : public Peripheral {
 public:
  static constexpr int kTxPin = 2;  // PA2
  static constexpr uint32_t kTxAlternate = 7;

  using TxListener = std::function<void(Ns start, Ns end, uint8_t byte)>;

  // `observer` (may be null) is told the frames on TX.
  Usart(Clock& clock, Nvic& nvic, const Rcc& rcc, const Gpio& gpioa, Observer* observer = nullptr);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // Adds a listener called when a frame's stop bit is out (the low 8 data
  // bits as sent). Frames go out on PA2 only while it is routed to AF7; a
  // frame that starts while it is not is sent to nobody.
  void on_tx(TxListener fn) { listeners_.push_back(std::move(fn)); }

  // A byte arrives on RX (with UE and RE set).
  void receive(uint8_t byte);

 private:
  void try_load();
  // `idle`: the idle frame, all ones, sent to nobody.
  void start_frame(bool back_to_back, bool idle);
  void frame_done();
  void update_irq();
  bool tx_enabled() const;

  Clock& clock_;
  Nvic& nvic_;
  const Rcc& rcc_;
  const Gpio& gpioa_;
  Observer& observer_;
  uint32_t sr_;
  uint32_t brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
  uint16_t tdr_ = 0, rdr_ = 0;
  bool shifting_ = false;
  bool visible_ = false;
  bool tc_armed_ = false;   // SR read with TC set: the next DR write clears TC
  bool err_armed_ = false;  // SR read with an error flag: the next DR read clears it
  bool irq_ = false;
  UsartFrame frame_;          // on TX now, or the last one
  uint64_t end_cycles2_ = 0;  // half PCLK1 cycles from epoch to the frame's end
  Event frame_end_;
  std::vector<TxListener> listeners_;
};

}  // namespace vsoc
