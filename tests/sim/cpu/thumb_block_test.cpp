// Blocks of Thumb-2 code: their Cortex-M3 cycles and which loops may be
// fast-forwarded. The code is each case's assembly, assembled.
#include "vsoc/cpu/thumb_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vsoc::cpu {
namespace {

constexpr uint32_t kAt = 0x0800'1000;

ThumbBlock decode(const std::vector<uint16_t>& code) {
  static const ThumbDecoder decoder;
  const auto* bytes = reinterpret_cast<const uint8_t*>(code.data());
  return decoder.decode(kAt, bytes, static_cast<uint32_t>(2 * code.size()), 0);
}

TEST(ThumbBlock, CyclesFollowTheCortexM3Timings) {
  const ThumbBlock b = decode({
      0x6808,          // 00: ldr r0, [r1]               2
      0x681A,          // 02: ldr r2, [r3]               1: pipelined with the one before
      0x6020,          // 04: str r0, [r4]               1
      0xB5F0,          // 06: push {r4, r5, r6, r7, lr}  1 + 5
      0xFBB1, 0xF0F2,  // 08: udiv r0, r1, r2            7 (2..12)
      0xFB01, 0xF000,  // 0c: mul.w r0, r1, r0           1
      0xFB01, 0x3002,  // 10: mla r0, r1, r2, r3         2
      0x4902,          // 14: ldr r1, [pc, #8]           2, a literal load
      0xBD10,          // 16: pop {r4, pc}               1 + 2, then the refill
  });
  const std::vector<uint16_t> before = {0, 2, 3, 4, 10, 10, 17, 17, 18, 18, 20, 22, 25};
  EXPECT_EQ(b.before, before);
  EXPECT_EQ(b.cycles, 25u);
  EXPECT_EQ(b.branch_refill, timing::kRefill);
  EXPECT_TRUE(b.always_branches);
  EXPECT_EQ(b.literal_loads, 1u);
  EXPECT_EQ(b.literals_before(kAt + 0x14), 0u);  // the literal load's own wait is after it
  EXPECT_EQ(b.literals_before(kAt + 0x16), 1u);
  EXPECT_FALSE(b.writes_mask);
  EXPECT_EQ(b.cycles_before(kAt + 0x0C), 17u);
}

TEST(ThumbBlock, MultiWordAccessesAreListedWithWhereTheirBaseIsKnown) {
  // The M3 faults an LDRD, STRD, LDM or STM that is not word aligned: those
  // through a base other than SP are listed, with the last instruction
  // before them that writes the base.
  const ThumbBlock b = decode({
      0xE9D0, 0x2302,  // 00: ldrd r2, r3, [r0, #8]   r0 as at the start
      0x3001,          // 04: adds r0, #1
      0xE9CD, 0x2302,  // 06: strd r2, r3, [sp, #8]   SP: always aligned
      0xC90C,          // 0a: ldm r1!, {r2, r3}
      0xE940, 0x2302,  // 0c: strd r2, r3, [r0, #-8]  r0 as instruction 1 left it
      0xBF40,          // 10: sev
  });
  ASSERT_EQ(b.word_accesses.size(), 3u);
  const int index[] = {0, 3, 4}, base[] = {0, 1, 0}, offset[] = {8, 0, -8},
            known_from[] = {0, 0, 2};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(b.word_accesses[k].index, index[k]) << k;
    EXPECT_EQ(b.word_accesses[k].base, base[k]) << k;
    EXPECT_EQ(b.word_accesses[k].offset, offset[k]) << k;
    EXPECT_EQ(b.word_accesses[k].base_known_from, known_from[k]) << k;
  }
  EXPECT_TRUE(b.sends_event);
  EXPECT_EQ(b.literals_before(kAt + 0x10), 0u);
}

TEST(ThumbBlock, TheOneInstructionThatMayReachTheBusIsNamed) {
  // Only loads and stores through a register reach the bus: not a literal
  // load, nor the stack (while SP is in SRAM) unless SP was set otherwise
  // than by a push or pop earlier in the block, or the offset is a register.
  constexpr int16_t kNone = ThumbBlock::kNoBusAccess, kSeveral = ThumbBlock::kSeveralBusAccesses;
  struct Case {
    const char* what;
    std::vector<uint16_t> code;
    int16_t bus_access, bus_access_any;
    bool moves_sp;
  };
  const Case cases[] = {
      {"a poll", {0x6813, 0x2B00, 0xD0FC}, 0, 0, false},               // ldr r3,[r2]; cmp; beq
      {"a literal load", {0x4801, 0x3001}, kNone, kNone, false},       // ldr r0,[pc,#4]; adds
      {"a push first", {0xB510, 0x6804, 0x4020}, 1, kSeveral, false},  // push; ldr r4,[r0]; ands
      {"read, modify, write", {0x6823, 0xF043, 0x0301, 0x6023}, kSeveral, kSeveral, false},
      {"the stack after mov sp", {0x4685, 0x9900}, 1, 1, true},  // mov sp, r0; ldr r1,[sp]
      {"sub sp, then the stack", {0xB082, 0x9100, 0x6808}, kSeveral, kSeveral, true},
      {"sub sp, then a load", {0xB082, 0x6808}, 1, 1, true},       // sub sp,#8; ldr r0,[r1]
      {"a register offset on SP", {0xF85D, 0x1002}, 0, 0, false},  // ldr.w r1,[sp,r2]
      {"a pop", {0xBD10}, kNone, 0, false},                        // pop {r4, pc}
  };
  for (const Case& c : cases) {
    const ThumbBlock b = decode(c.code);
    EXPECT_EQ(b.bus_access, c.bus_access) << c.what;
    EXPECT_EQ(b.bus_access_any, c.bus_access_any) << c.what;
    EXPECT_EQ(b.moves_sp, c.moves_sp) << c.what;
  }
}

TEST(ThumbBlock, ConditionalBranchesAndMaskWrites) {
  const ThumbBlock b = decode({
      0xB672,          // 00: cpsid i
      0x3001,          // 02: adds r0, #1
      0xF47F, 0xAFFE,  // 04: bne.w (taken only when the next block is elsewhere)
  });
  EXPECT_TRUE(b.writes_mask);
  EXPECT_EQ(b.branch_refill, timing::kRefill);
  EXPECT_FALSE(b.always_branches);
  EXPECT_EQ(b.cycles, 3u);
  EXPECT_EQ(b.starts, (std::vector<uint16_t>{0, 2, 4}));
}

TEST(ThumbBlock, ThePrimaskLeftIsKnownWhereOnlyCpsOnPrimaskWritesMasks) {
  struct Case {
    std::string what;
    std::vector<uint16_t> code;
    int primask_left;
  };
  const Case cases[] = {
      {"cpsid i", {0xB672, 0x3001}, 1},
      {"cpsie i", {0x3001, 0xB662}, 0},
      {"cpsid i then cpsie i: the last", {0xB672, 0xB662}, 0},
      {"cpsie i then cpsid i", {0xB662, 0x3001, 0xB672}, 1},
      {"cpsid f (FAULTMASK)", {0xB671}, -1},
      {"cpsid if", {0xB673}, -1},
      {"msr primask, r0", {0xF380, 0x8810}, -1},
      {"cpsie i then msr basepri, r0", {0xB662, 0xF380, 0x8811}, -1},
      {"no mask write", {0x3001}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.code).primask_left, c.primask_left) << c.what;
}

TEST(ThumbBlock, LoopsThatPollTheSameAreFoundAndOthersAreNot) {
  struct Case {
    std::string what;
    std::vector<uint16_t> code;
    bool loop;
    int counter = -1;
  };
  const Case cases[] = {
      {"a bounded wait for a flag",
       {
           0xF8D4, 0x2414,  // 00: ldr.w r2, [r4, #0x414]
           0x400A,          // 04: ands r2, r1
           0xD101,          // 06: bne exit
           0x3B01,          // 08: subs r3, #1
           0xD1F9,          // 0a: bne head
       },
       true,
       3},
      {"a wait without bound",
       {
           0x6813,  // 00: ldr r3, [r2]
           0x061B,  // 02: lsls r3, r3, #24
           0xD5FC,  // 04: bpl head
       },
       true},
      {"a store in the loop",
       {
           0x6813,  // 00: ldr r3, [r2]
           0x600B,  // 02: str r3, [r1]
           0x3E01,  // 04: subs r6, #1
           0xD1FB,  // 06: bne head
       },
       false},
      {"a sum carried from one iteration to the next",
       {
           0x6813,  // 00: ldr r3, [r2]
           0x18ED,  // 02: adds r5, r5, r3
           0x3E01,  // 04: subs r6, #1
           0xD1FB,  // 06: bne head
       },
       false},
      {"two loads",
       {
           0x6813,  // 00: ldr r3, [r2]
           0x680D,  // 02: ldr r5, [r1]
           0x402B,  // 04: ands r3, r5
           0xD1FB,  // 06: bne head
       },
       false},
      {"a load that moves its base",
       {
           0xF852, 0x3B04,  // 00: ldr.w r3, [r2], #4
           0x2B00,          // 04: cmp r3, #0
           0xD0FB,          // 06: beq head
       },
       false},
      {"an IT block",
       {
           0x6813,  // 00: ldr r3, [r2]
           0x2B01,  // 02: cmp r3, #1
           0xBF08,  // 04: it eq
           0x2501,  // 06: moveq r5, #1
           0x3E01,  // 08: subs r6, #1
           0xD1F9,  // 0a: bne head
       },
       false},
      {"the test reads the counter",
       {
           0x6813,  // 00: ldr r3, [r2]
           0x4223,  // 02: tst r3, r4
           0xD101,  // 04: bne exit
           0x3C01,  // 06: subs r4, #1
           0xD1FA,  // 08: bne head
       },
       false},
      {"an exit on a flag the iteration may not set (C after ANDS)",
       {
           0x6813,  // 00: ldr r3, [r2]
           0x400B,  // 02: ands r3, r1
           0xD201,  // 04: bcs exit
           0x3E01,  // 06: subs r6, #1
           0xD1FA,  // 08: bne head
       },
       false},
      {"a branch into the loop's own body",
       {
           0x6813,  // 00: ldr r3, [r2]
           0x2B00,  // 02: cmp r3, #0
           0xD100,  // 04: bne 08
           0x3E01,  // 06: subs r6, #1
           0xD1FA,  // 08: bne head
       },
       false},
  };
  for (const Case& c : cases) {
    const ThumbBlock b = decode(c.code);
    EXPECT_EQ(b.loop.has_value(), c.loop) << c.what;
    if (b.loop && c.loop) {
      EXPECT_EQ(b.loop->counter, c.counter) << c.what;
      EXPECT_EQ(b.loop->end, kAt + 2 * c.code.size()) << c.what;
      EXPECT_FALSE(b.loop->self_loop) << c.what;
    }
  }
  const ThumbBlock self = decode({0xE7FE});  // b .
  ASSERT_TRUE(self.loop.has_value());
  EXPECT_TRUE(self.loop->self_loop);
}

}  // namespace
}  // namespace vsoc::cpu
