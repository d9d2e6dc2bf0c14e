// Critical sections on the host back end: masking and unmasking PRIMASK each
// cost the CPU a cycle, so the end of the run (vsoc::Stopped) can fall in
// the one a section's end takes; it must unwind the firmware from there.
#include "port/irq.h"

#include <gtest/gtest.h>

#include "virtual_chip.h"
#include "vsoc/fault.h"

namespace {

TEST(CriticalSection, TheRunCanEndWhereItUnmasks) {
  corvane::test::VirtualChip chip;
  bool inner_ended = false;
  EXPECT_THROW(
      {
        port::CriticalSection outer;
        {
          port::CriticalSection inner;  // already masked: its end takes no time
          chip.clock.stop_at(chip.clock.now() + 1);
        }
        inner_ended = true;
      },
      vsoc::Stopped);
  EXPECT_TRUE(inner_ended);
  EXPECT_TRUE(chip.clock.halted());
}

}  // namespace
