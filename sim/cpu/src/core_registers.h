// Unicorn's ids of the core registers r0-r12, SP and LR, by register number
// (internal to the CPU model).
#pragma once

#include <unicorn/unicorn.h>

namespace vsoc::cpu {

inline constexpr int kCoreRegs[15] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                      UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                      UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                      UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};

}  // namespace vsoc::cpu
