#include "board/i2c_bus.h"

namespace board {

void I2cBus::on_start(Ns t) {
  finish(t);  // a repeated START ends the transaction before it
  open_ = true;
  selected_ = nullptr;
  current_.start_ns = t;
  current_.end_ns = 0;
  current_.addr7 = 0;
  current_.read = false;
  current_.data.clear();
  current_.ack = false;
}

bool I2cBus::on_address(Ns t, uint8_t addr7, bool read) {
  current_.addr7 = addr7;
  current_.read = read;
  called_.clear();
  if (addr7 == 0 && !read) return begin_general_call(t);
  for (I2cDevice* d : devices_) {
    if (d->address7() == addr7 && d->on_address(t, read)) {
      selected_ = d;
      break;
    }
  }
  // Nobody pulls SDA low on the ninth clock: NACK.
  current_.ack = selected_ != nullptr;
  return current_.ack;
}

bool I2cBus::begin_general_call(Ns t) {
  for (I2cDevice* d : devices_)
    if (d->on_general_call(t)) called_.push_back(d);
  current_.ack = !called_.empty();
  return current_.ack;
}

bool I2cBus::on_write(Ns t, uint8_t byte) {
  // Room for the byte mostly there: the growth, a call, is kept off this
  // path, which then keeps fewer registers across the device's call.
  std::vector<uint8_t>& data = current_.data;
  if (data.size() == data.capacity()) [[unlikely]]
    return write_growing(t, byte);
  data.push_back(byte);
  // A general call has devices called, an address one device selected: never both.
  const bool ack = called_.empty() ? selected_ != nullptr && selected_->on_write(t, byte)
                                   : write_called(t, byte);
  if (!ack) current_.ack = false;
  return ack;
}

bool I2cBus::write_growing(Ns t, uint8_t byte) {
  current_.data.reserve(2 * current_.data.size() + 4);
  return on_write(t, byte);
}

bool I2cBus::write_called(Ns t, uint8_t byte) {
  bool ack = false;
  for (I2cDevice* d : called_) ack = d->on_write(t, byte) || ack;  // wired-AND: any pulls low
  return ack;
}

void I2cBus::end_general_call(Ns t) {
  for (I2cDevice* d : called_) d->on_end(t);
  called_.clear();
}

uint8_t I2cBus::on_read(Ns t) {
  const uint8_t byte = selected_ != nullptr ? selected_->on_read(t) : 0xFF;
  current_.data.push_back(byte);
  return byte;
}

void I2cBus::on_stop(Ns t) {
  finish(t);
}

void I2cBus::finish(Ns t) {
  if (!open_) return;
  open_ = false;
  current_.end_ns = t;
  if (selected_ != nullptr) selected_->on_end(t);
  if (!called_.empty()) end_general_call(t);
  selected_ = nullptr;
  if (observer_ != nullptr) observer_->to_all().i2c(current_);
}

}  // namespace board
