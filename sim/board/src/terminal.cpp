#include "board/terminal.h"

#include "vsoc/models/usart.h"

namespace board {

Terminal::Terminal(ByteSink sink, vsoc::Observer* observer)
    : sink_(std::move(sink)), observer_(observer) {
  line_.reserve(128);
}

void Terminal::connect(vsoc::Usart& usart) {
  usart.on_tx([this](vsoc::Ns start, vsoc::Ns end, uint8_t byte) { frame(start, end, byte); });
}

void Terminal::frame(vsoc::Ns start, vsoc::Ns end, uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (sink_) sink_(&c, 1);
  if (line_.empty()) line_start_ = start;
  line_end_ = end;
  line_.push_back(c);
  if (c == '\n') flush();
}

void Terminal::flush() {
  if (line_.empty()) return;
  if (observer_ != nullptr) observer_->to_all().console(line_start_, line_end_, line_);
  line_.clear();
}

}  // namespace board
