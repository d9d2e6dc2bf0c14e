// The I2C wires of the board: the devices hanging on SCL/SDA. Routes each
// transaction to the device whose address is on the bus (a general call to
// every device that acknowledges it) and reports every
// transaction, from its START to its STOP (or repeated START), to the
// observer.
#pragma once

#include <cstdint>
#include <vector>

#include "vsoc/models/i2c_target.h"
#include "vsoc/observer.h"

namespace board {

using vsoc::Ns;

// A device on the bus, called as the controller's conditions and bytes
// arrive (times as in vsoc::I2cTarget).
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual uint8_t address7() const = 0;
  // Its address after a START; true = ACK. Begins a transaction.
  virtual bool on_address(Ns t, bool read) = 0;
  // The general call address (0x00, write); true = ACK: the bytes that
  // follow are a general call command. Begins a transaction.
  virtual bool on_general_call(Ns /*t*/) { return false; }
  virtual bool on_write(Ns t, uint8_t byte) = 0;  // true = ACK
  virtual uint8_t on_read(Ns t) = 0;
  // STOP or repeated START: the transaction it acknowledged is over.
  virtual void on_end(Ns t) = 0;
};

class I2cBus : public vsoc::I2cTarget {
 public:
  void add(I2cDevice& device) { devices_.push_back(&device); }
  void set_observer(vsoc::Observer* observer) { observer_ = observer; }

  void on_start(Ns t) override;
  bool on_address(Ns t, uint8_t addr7, bool read) override;
  bool on_write(Ns t, uint8_t byte) override;
  uint8_t on_read(Ns t) override;
  void on_stop(Ns t) override;

 private:
  void finish(Ns t);
  // on_write() with no room left for the byte: makes room first.
  [[gnu::noinline]] bool write_growing(Ns t, uint8_t byte);
  // The general call address: the devices that acknowledge it are called.
  [[gnu::noinline]] bool begin_general_call(Ns t);
  // A general call's byte to every device that acknowledged it.
  [[gnu::noinline]] bool write_called(Ns t, uint8_t byte);
  // The general call is over for the devices called.
  [[gnu::noinline]] void end_general_call(Ns t);

  std::vector<I2cDevice*> devices_;
  vsoc::Observer* observer_ = nullptr;
  I2cDevice* selected_ = nullptr;   // the device that acknowledged its address
  std::vector<I2cDevice*> called_;  // the devices in a general call
  bool open_ = false;               // a START was seen
  vsoc::I2cTransaction current_;
};

}  // namespace board
