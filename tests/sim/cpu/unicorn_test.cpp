// What the emulated Cortex-M3 relies on in Unicorn (Debian's 2.0.1): checked
// here on Unicorn itself, so that another version that behaves otherwise
// fails here first, with the fact named.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <vector>

namespace corvane::test {
namespace {

constexpr uint64_t kCode = 0x0800'0000;
constexpr uint64_t kSram = 0x2000'0000;
constexpr uint64_t kPeriph = 0x4000'0000;
constexpr size_t kMany = SIZE_MAX / 2;  // a count that never runs out: the count hook is in

struct Engine {
  uc_engine* uc = nullptr;
  std::vector<uint32_t> read_pcs;  // PC seen by each peripheral read
  bool stop_in_read = false;
  int blocks = 0, stop_at_block = 0;
  std::vector<uint32_t> interrupts;  // (number, PC) pairs

  explicit Engine(uc_mode mode, const std::vector<uint16_t>& code) {
    EXPECT_EQ(uc_open(UC_ARCH_ARM, mode, &uc), UC_ERR_OK);
    EXPECT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), UC_ERR_OK);
    uc_mem_map(uc, kCode, 0x1'0000, UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_write(uc, kCode, code.data(), 2 * code.size());
    uc_mem_map(uc, kSram, 0x1'0000, UC_PROT_ALL);
    uc_mmio_map(uc, kPeriph, 0x1'0000, read, this, write, this);
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block), this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt), this, 1, 0);
    set(UC_ARM_REG_SP, kSram + 0x1000);
    set(UC_ARM_REG_R2, kPeriph + 0x14);
  }
  ~Engine() { uc_close(uc); }

  static uint64_t read(uc_engine* uc, uint64_t, unsigned, void* self) {
    auto* e = static_cast<Engine*>(self);
    e->read_pcs.push_back(e->get(UC_ARM_REG_PC));
    if (e->stop_in_read) uc_emu_stop(uc);
    return 0x55;
  }
  static void write(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}
  static void block(uc_engine* uc, uint64_t, uint32_t, void* self) {
    auto* e = static_cast<Engine*>(self);
    if (++e->blocks == e->stop_at_block) uc_emu_stop(uc);
  }
  static void interrupt(uc_engine* uc, uint32_t number, void* self) {
    auto* e = static_cast<Engine*>(self);
    e->interrupts.push_back(number);
    e->interrupts.push_back(e->get(UC_ARM_REG_PC));
    uc_emu_stop(uc);
  }

  uint32_t get(int reg) const {
    uint32_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
  }
  void set(int reg, uint64_t v) {
    auto w = static_cast<uint32_t>(v);
    uc_reg_write(uc, reg, &w);
  }
  uc_err run(uint64_t from, size_t count = kMany) {
    return uc_emu_start(uc, from | 1, 0xFFFF'FFFE, 0, count);
  }
};

TEST(Unicorn, ThumbModeWithTheM3ModelIsACortexM3AndMclassIsNot) {
  const std::vector<uint16_t> code = {
      0xFA80, 0xF641,  // 00: uadd8 r6, r0, r1 (DSP: not on a Cortex-M3)
      0xE7FE,          // 04: b .
  };
  Engine m3(UC_MODE_THUMB, code);
  EXPECT_EQ(m3.run(kCode, 1), UC_ERR_INSN_INVALID);
  Engine mclass(UC_MODE_MCLASS, code);  // a Cortex-M33, whatever model is asked for
  mclass.set(UC_ARM_REG_R0, 0x0102'0304);
  mclass.set(UC_ARM_REG_R1, 0x0101'0101);
  EXPECT_EQ(mclass.run(kCode, 1), UC_ERR_OK);
  EXPECT_EQ(mclass.get(UC_ARM_REG_R6), 0x0203'0405u);
}

TEST(Unicorn, PrimaskFollowsCpsAndMsrAndReadsBackThroughTheRegisterApi) {
  Engine e(UC_MODE_THUMB, {
                              0xB672,          // 00: cpsid i
                              0xF3EF, 0x8410,  // 02: mrs r4, PRIMASK
                              0xB662,          // 06: cpsie i
                              0xF3EF, 0x8510,  // 08: mrs r5, PRIMASK
                              0x2001,          // 0c: movs r0, #1
                              0xF380, 0x8810,  // 0e: msr PRIMASK, r0
                              0xE7FE,          // 12: b .
                          });
  EXPECT_EQ(e.run(kCode, 6), UC_ERR_OK);
  EXPECT_EQ(e.get(UC_ARM_REG_R4), 1u);
  EXPECT_EQ(e.get(UC_ARM_REG_R5), 0u);
  EXPECT_EQ(e.get(UC_ARM_REG_PRIMASK), 1u);
}

TEST(Unicorn, ABranchToExcReturnArrivesInTheInterruptHookAtFFFFFFF8) {
  Engine e(UC_MODE_THUMB, {
                              0x4770,  // 00: bx lr
                          });
  // Handler mode as the CPU model enters it: IPSR through xPSR, LR = EXC_RETURN.
  e.set(UC_ARM_REG_XPSR, (1u << 24) | 16);
  e.set(UC_ARM_REG_LR, 0xFFFF'FFF9);
  EXPECT_EQ(e.run(kCode), UC_ERR_OK);
  ASSERT_EQ(e.interrupts.size(), 2u);
  // EXCP_EXCEPTION_EXIT (8), or a prefetch abort (3) when QEMU's cached view
  // of the mode is stale, as after an xPSR write.
  EXPECT_TRUE(e.interrupts[0] == 8 || e.interrupts[0] == 3) << e.interrupts[0];
  EXPECT_EQ(e.interrupts[1], 0xFFFF'FFF8u);
}

TEST(Unicorn, AStopInABlockHookComesBeforeTheBlockRunsButMayLeaveThePcOfTheBranch) {
  Engine e(UC_MODE_THUMB, {
                              0x3001,  // 00: adds r0, #1
                              0x2832,  // 02: cmp r0, #50
                              0xD1FC,  // 04: bne 0 (chained once it has run)
                              0xE7FE,  // 06: b .
                          });
  e.stop_at_block = 10;
  EXPECT_EQ(e.run(kCode), UC_ERR_OK);
  EXPECT_EQ(e.get(UC_ARM_REG_R0), 9u);  // the tenth block has not run
  // The PC: the block's own, or that of the branch into it.
  const uint32_t pc = e.get(UC_ARM_REG_PC);
  EXPECT_TRUE(pc == kCode || pc == kCode + 4) << std::hex << pc;
}

TEST(Unicorn, WithTheCountHookAPeripheralAccessSeesItsOwnPcAndAStopThereAbandonsIt) {
  const std::vector<uint16_t> code = {
      0x2001,  // 00: movs r0, #1
      0x6813,  // 02: ldr r3, [r2, #0]  (a peripheral read)
      0x3001,  // 04: adds r0, #1
      0xE7FE,  // 06: b .
  };
  Engine e(UC_MODE_THUMB, code);
  EXPECT_EQ(e.run(kCode, 3), UC_ERR_OK);
  ASSERT_EQ(e.read_pcs.size(), 1u);
  EXPECT_EQ(e.read_pcs[0], kCode + 2);
  EXPECT_EQ(e.get(UC_ARM_REG_R3), 0x55u);

  Engine s(UC_MODE_THUMB, code);
  s.stop_in_read = true;
  EXPECT_EQ(s.run(kCode), UC_ERR_OK);
  EXPECT_EQ(s.get(UC_ARM_REG_PC), kCode + 2);  // at the load, which did not complete
  EXPECT_EQ(s.get(UC_ARM_REG_R3), 0u);
}

TEST(Unicorn, ACountedRunStopsInsideABlockButRunsAnItBlockWhole) {
  Engine e(UC_MODE_THUMB, {
                              0x2005,  // 00: movs r0, #5
                              0x2805,  // 02: cmp r0, #5
                              0xBF0C,  // 04: ite eq
                              0x2101,  // 06: moveq r1, #1
                              0x2102,  // 08: movne r1, #2
                              0x3201,  // 0a: adds r2, #1
                              0xE7FE,  // 0c: b .
                          });
  EXPECT_EQ(e.run(kCode, 2), UC_ERR_OK);
  EXPECT_EQ(e.get(UC_ARM_REG_PC), kCode + 4);
  EXPECT_EQ(e.run(kCode + 4, 1), UC_ERR_OK);
  EXPECT_EQ(e.get(UC_ARM_REG_PC), kCode + 0xA);  // past the whole IT block
  EXPECT_EQ(e.get(UC_ARM_REG_R1), 1u);
}

TEST(Unicorn, AStoreToReadOnlyRamGoesToTheProtectionHookAndNowhereElse) {
  // RAM mapped writable, then made read-only with uc_mem_protect: a store
  // calls the write-protection hook with its value and, handled there, is
  // dropped (nothing reaches the RAM behind Unicorn's back); writable again,
  // stores reach the RAM and no longer call the hook.
  const std::vector<uint16_t> code = {
      0x6008,  // 00: str r0, [r1]
      0x8088,  // 02: strh r0, [r1, #4]
      0xE7FE,  // 04: b .
  };
  Engine e(UC_MODE_THUMB, code);
  ASSERT_EQ(uc_mem_protect(e.uc, kSram, 0x1'0000, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
  struct Seen {
    std::vector<std::pair<uint64_t, int64_t>> stores;
  } seen;
  auto hook = +[](uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* s) {
    static_cast<Seen*>(s)->stores.emplace_back(address, value & ((int64_t{1} << (8 * size)) - 1));
    return true;
  };
  uc_hook h;
  ASSERT_EQ(uc_hook_add(e.uc, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(hook), &seen,
                        kSram, kSram + 0xFFFF),
            UC_ERR_OK);
  e.set(UC_ARM_REG_R0, 0x1234'5678);
  e.set(UC_ARM_REG_R1, kSram + 0x100);
  EXPECT_EQ(e.run(kCode, 2), UC_ERR_OK);
  using Store = std::pair<uint64_t, int64_t>;
  EXPECT_EQ(seen.stores,
            (std::vector<Store>{{kSram + 0x100, 0x1234'5678}, {kSram + 0x104, 0x5678}}));
  uint32_t word = 1;
  uc_mem_read(e.uc, kSram + 0x100, &word, 4);
  EXPECT_EQ(word, 0u);

  ASSERT_EQ(uc_mem_protect(e.uc, kSram, 0x1'0000, UC_PROT_ALL), UC_ERR_OK);
  EXPECT_EQ(e.run(kCode, 2), UC_ERR_OK);
  EXPECT_EQ(seen.stores.size(), 2u);
  uc_mem_read(e.uc, kSram + 0x100, &word, 4);
  EXPECT_EQ(word, 0x1234'5678u);
}

TEST(Unicorn, RegisterWritesThatTouchTheExecutionState) {
  Engine e(UC_MODE_THUMB, {0xE7FE});
  constexpr uint32_t kThumb = 1u << 24;
  // XPSR_NZCVQ writes all of xPSR; APSR_NZCV only the flags.
  e.set(UC_ARM_REG_XPSR, kThumb);
  e.set(UC_ARM_REG_XPSR_NZCVQ, 0x2000'0000);
  EXPECT_EQ(e.get(UC_ARM_REG_XPSR) & kThumb, 0u);
  e.set(UC_ARM_REG_XPSR, kThumb);
  e.set(UC_ARM_REG_APSR_NZCV, 0x2000'0000);
  EXPECT_EQ(e.get(UC_ARM_REG_XPSR), kThumb | 0x2000'0000u);
  // A PC written with bit 0 clear leaves Thumb state, as BX would.
  e.set(UC_ARM_REG_PC, kCode);
  EXPECT_EQ(e.get(UC_ARM_REG_XPSR) & kThumb, 0u);
  e.set(UC_ARM_REG_PC, kCode | 1);
  EXPECT_EQ(e.get(UC_ARM_REG_XPSR) & kThumb, kThumb);
  EXPECT_EQ(e.get(UC_ARM_REG_PC), kCode);
}

}  // namespace
}  // namespace corvane::test
