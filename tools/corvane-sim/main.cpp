// corvane-sim: the Corvane firmware on the virtual NUCLEO-L152RE, the host
// build linked into this program or the image for the chip (--image) on the
// emulated Cortex-M3.
#include "help_output.h"
#include "options/options.h"
#include "session/session.h"

int main(int argc, char** argv) {
  const sim::ParseResult parsed = sim::parse_options(argc, argv);
  switch (parsed.status) {
    case sim::ParseResult::Status::kHelp:
      return print_help(parsed.text, "corvane-sim");
    case sim::ParseResult::Status::kError:
      return sim::refuse(parsed.text);
    case sim::ParseResult::Status::kRun:
      break;
  }
  sim::Session session(parsed.options);
  return session.run();
}
