#include "vsoc/cpu/thumb_block.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <stdexcept>

namespace vsoc::cpu {

struct ThumbDecoder::Capstone {
  csh handle = 0;
  cs_insn* insn = nullptr;
};

namespace {

constexpr uint32_t kMaxLoopInstructions = 12;

// NZCV as a bit mask.
enum Flag : uint8_t { kN = 8, kZ = 4, kC = 2, kV = 1 };

uint8_t flags_read_by(arm_cc cc) {
  switch (cc) {
    case ARM_CC_EQ:
    case ARM_CC_NE:
      return kZ;
    case ARM_CC_HS:
    case ARM_CC_LO:
      return kC;
    case ARM_CC_MI:
    case ARM_CC_PL:
      return kN;
    case ARM_CC_VS:
    case ARM_CC_VC:
      return kV;
    case ARM_CC_HI:
    case ARM_CC_LS:
      return kC | kZ;
    case ARM_CC_GE:
    case ARM_CC_LT:
      return kN | kV;
    case ARM_CC_GT:
    case ARM_CC_LE:
      return kN | kZ | kV;
    default:
      return 0;
  }
}

struct Access {
  cs_regs read{}, written{};
  uint8_t n_read = 0, n_written = 0;
  bool reads(int reg) const { return std::find(read, read + n_read, reg) != read + n_read; }
  bool writes(int reg) const {
    return std::find(written, written + n_written, reg) != written + n_written;
  }
};

Access access_of(csh h, const cs_insn& in) {
  Access a;
  if (cs_regs_access(h, &in, a.read, &a.n_read, a.written, &a.n_written) != CS_ERR_OK)
    a.n_read = a.n_written = 0;
  return a;
}

bool is_single_load(unsigned id) {
  switch (id) {
    case ARM_INS_LDR:
    case ARM_INS_LDRB:
    case ARM_INS_LDRH:
    case ARM_INS_LDRSB:
    case ARM_INS_LDRSH:
    case ARM_INS_LDRT:
    case ARM_INS_LDRBT:
    case ARM_INS_LDRHT:
    case ARM_INS_LDRSBT:
    case ARM_INS_LDRSHT:
    case ARM_INS_LDREX:
    case ARM_INS_LDREXB:
    case ARM_INS_LDREXH:
      return true;
    default:
      return false;
  }
}

bool is_single_store(unsigned id) {
  switch (id) {
    case ARM_INS_STR:
    case ARM_INS_STRB:
    case ARM_INS_STRH:
    case ARM_INS_STRT:
    case ARM_INS_STRBT:
    case ARM_INS_STRHT:
    case ARM_INS_STREX:
    case ARM_INS_STREXB:
    case ARM_INS_STREXH:
      return true;
    default:
      return false;
  }
}

const cs_arm_op* memory_operand(const cs_arm& a) {
  for (int k = 0; k < a.op_count; ++k)
    if (a.operands[k].type == ARM_OP_MEM) return &a.operands[k];
  return nullptr;
}

int register_list_length(const cs_insn& in) {
  const cs_arm& a = in.detail->arm;
  int n = 0;
  for (int k = 0; k < a.op_count; ++k)
    if (a.operands[k].type == ARM_OP_REG) ++n;
  // LDM/STM name their base register first; PUSH/POP do not.
  const bool has_base = in.id != ARM_INS_PUSH && in.id != ARM_INS_POP;
  return has_base ? n - 1 : n;
}

bool is_branch(const cs_insn& in, const Access& acc) {
  switch (in.id) {
    case ARM_INS_B:
    case ARM_INS_BL:
    case ARM_INS_BX:
    case ARM_INS_BLX:
    case ARM_INS_CBZ:
    case ARM_INS_CBNZ:
    case ARM_INS_TBB:
    case ARM_INS_TBH:
      return true;
    default:
      return acc.writes(ARM_REG_PC);
  }
}

struct Cost {
  uint32_t cycles = 1;
  bool branch = false;
  bool conditional = false;  // a branch that may not be taken
  bool literal = false;      // loads from [pc, #imm]
  bool load_store = false;   // a single load or store: the next one pipelines with it
  bool mask = false;         // may change PRIMASK, FAULTMASK or BASEPRI
  bool store = false;
};

Cost cost_of(const cs_insn& in, const Access& acc, bool after_load_store) {
  Cost c;
  c.branch = is_branch(in, acc);
  const cs_arm& a = in.detail->arm;
  c.conditional = c.branch && (a.cc != ARM_CC_AL || in.id == ARM_INS_CBZ || in.id == ARM_INS_CBNZ);
  c.store = is_single_store(in.id) || in.id == ARM_INS_STRD || in.id == ARM_INS_STM ||
            in.id == ARM_INS_STMDB || in.id == ARM_INS_PUSH;
  if (is_single_load(in.id) || is_single_store(in.id)) {
    const cs_arm_op* m = memory_operand(a);
    c.literal = m != nullptr && m->mem.base == ARM_REG_PC;
    c.load_store = !c.branch;
    c.cycles = (after_load_store && !c.branch) ? 1 : timing::kLoadStore;
    return c;
  }
  switch (in.id) {
    case ARM_INS_LDRD:
    case ARM_INS_STRD:
      c.cycles = 3;
      break;
    case ARM_INS_LDM:
    case ARM_INS_LDMDB:
    case ARM_INS_POP:
    case ARM_INS_STM:
    case ARM_INS_STMDB:
    case ARM_INS_PUSH:
      c.cycles = 1 + static_cast<uint32_t>(register_list_length(in));
      break;
    case ARM_INS_TBB:
    case ARM_INS_TBH:
      c.cycles = 2;
      c.literal = true;  // the table is read from flash
      break;
    case ARM_INS_MLA:
    case ARM_INS_MLS:
      c.cycles = timing::kMultiplyAccumulate;
      break;
    case ARM_INS_UMULL:
    case ARM_INS_SMULL:
      c.cycles = timing::kLongMultiply;
      break;
    case ARM_INS_UMLAL:
    case ARM_INS_SMLAL:
      c.cycles = timing::kLongMultiplyAccumulate;
      break;
    case ARM_INS_SDIV:
    case ARM_INS_UDIV:
      c.cycles = timing::kDivide;
      break;
    case ARM_INS_MRS:
      c.cycles = timing::kSpecialRegister;
      break;
    case ARM_INS_MSR:
      c.cycles = timing::kSpecialRegister;
      c.mask = true;
      break;
    case ARM_INS_CPS:
      c.mask = true;
      break;
    case ARM_INS_ISB:
      c.cycles = 1 + timing::kRefill;
      break;
    default:
      break;  // data processing, branches not taken, IT, NOP, barriers: one cycle
  }
  return c;
}

// Flags an instruction is sure to set (NZCV), when it sets flags at all.
uint8_t flags_written_by(const cs_insn& in) {
  const cs_arm& a = in.detail->arm;
  if (!a.update_flags) return 0;
  switch (in.id) {
    case ARM_INS_ADD:
    case ARM_INS_ADC:
    case ARM_INS_SUB:
    case ARM_INS_SBC:
    case ARM_INS_RSB:
    case ARM_INS_CMP:
    case ARM_INS_CMN:
      return kN | kZ | kC | kV;
    case ARM_INS_LSL:
    case ARM_INS_LSR:
    case ARM_INS_ASR:
    case ARM_INS_ROR: {
      // The carry is the last bit shifted out only for a shift by a constant.
      const cs_arm_op& last = a.operands[a.op_count - 1];
      const bool by_constant = last.type == ARM_OP_IMM && last.imm != 0;
      return static_cast<uint8_t>(kN | kZ | (by_constant ? kC : 0));
    }
    default:
      return kN | kZ;  // logical operations, moves, multiplies: C is not sure
  }
}

// Instructions a loop body may hold besides its one load and its branches:
// data processing on registers and constants, nothing else.
bool is_pure_data_processing(unsigned id) {
  switch (id) {
    case ARM_INS_ADD:
    case ARM_INS_ADDW:
    case ARM_INS_ADC:
    case ARM_INS_SUB:
    case ARM_INS_SUBW:
    case ARM_INS_SBC:
    case ARM_INS_RSB:
    case ARM_INS_AND:
    case ARM_INS_ORR:
    case ARM_INS_EOR:
    case ARM_INS_BIC:
    case ARM_INS_MVN:
    case ARM_INS_ORN:
    case ARM_INS_MOV:
    case ARM_INS_MOVW:
    case ARM_INS_MOVT:
    case ARM_INS_CMP:
    case ARM_INS_CMN:
    case ARM_INS_TST:
    case ARM_INS_TEQ:
    case ARM_INS_LSL:
    case ARM_INS_LSR:
    case ARM_INS_ASR:
    case ARM_INS_ROR:
    case ARM_INS_RRX:
    case ARM_INS_UBFX:
    case ARM_INS_SBFX:
    case ARM_INS_UXTB:
    case ARM_INS_UXTH:
    case ARM_INS_SXTB:
    case ARM_INS_SXTH:
    case ARM_INS_CLZ:
    case ARM_INS_RBIT:
    case ARM_INS_REV:
    case ARM_INS_REV16:
    case ARM_INS_REVSH:
    case ARM_INS_MUL:
    case ARM_INS_BFC:
    case ARM_INS_BFI:
    case ARM_INS_NOP:
      return true;
    default:
      return false;
  }
}

bool reads_carry(unsigned id) {
  return id == ARM_INS_ADC || id == ARM_INS_SBC || id == ARM_INS_RRX;
}

int core_register_number(int reg) {
  if (reg >= ARM_REG_R0 && reg <= ARM_REG_R12) return reg - ARM_REG_R0;
  if (reg == ARM_REG_LR) return 14;
  return -1;
}

// `subs Rc, #1` or `subs Rc, Rc, #1`: the counter register, else -1.
int countdown_register(const cs_insn& in) {
  const cs_arm& a = in.detail->arm;
  if (in.id != ARM_INS_SUB || !a.update_flags) return -1;
  const cs_arm_op& last = a.operands[a.op_count - 1];
  if (last.type != ARM_OP_IMM || last.imm != 1 || a.operands[0].type != ARM_OP_REG) return -1;
  const int reg = a.operands[0].reg;
  if (a.op_count == 3 && (a.operands[1].type != ARM_OP_REG || a.operands[1].reg != reg)) return -1;
  if (a.op_count != 2 && a.op_count != 3) return -1;
  return core_register_number(reg) >= 0 ? reg : -1;
}

// LDRD, STRD, LDM and STM through a base other than SP (always word
// aligned) or PC (an aligned literal).
std::optional<WordAccess> word_access_of(const cs_insn& in) {
  const cs_arm& a = in.detail->arm;
  WordAccess w;
  int base;
  switch (in.id) {
    case ARM_INS_LDRD:
    case ARM_INS_STRD: {
      const cs_arm_op* m = memory_operand(a);
      if (m == nullptr) return std::nullopt;
      base = m->mem.base;
      w.offset = static_cast<int16_t>(m->mem.disp);
      w.name = in.id == ARM_INS_LDRD ? "LDRD" : "STRD";
      break;
    }
    case ARM_INS_LDM:
    case ARM_INS_LDMDB:
    case ARM_INS_STM:
    case ARM_INS_STMDB:
      if (a.op_count == 0 || a.operands[0].type != ARM_OP_REG) return std::nullopt;
      base = a.operands[0].reg;
      w.name = in.id == ARM_INS_LDM || in.id == ARM_INS_LDMDB ? "LDM" : "STM";
      break;
    default:
      return std::nullopt;
  }
  const int n = core_register_number(base);
  if (n < 0) return std::nullopt;
  w.base = static_cast<uint8_t>(n);
  return w;
}

// How an instruction reaches memory, for ThumbBlock::bus_access.
enum class Reach : uint8_t {
  kNone,      // no data access, or only PC-relative (the literal pool, a branch table)
  kStack,     // through SP with a constant offset, or a push or pop
  kRegister,  // through another register, or SP with a register offset
};

Reach reach_of(const cs_insn& in) {
  const cs_arm& a = in.detail->arm;
  switch (in.id) {
    case ARM_INS_PUSH:
    case ARM_INS_POP:
      return Reach::kStack;
    case ARM_INS_LDM:
    case ARM_INS_LDMDB:
    case ARM_INS_STM:
    case ARM_INS_STMDB:
      return a.op_count > 0 && a.operands[0].type == ARM_OP_REG && a.operands[0].reg == ARM_REG_SP
                 ? Reach::kStack
                 : Reach::kRegister;
    case ARM_INS_PLD:
    case ARM_INS_PLDW:
    case ARM_INS_PLI:
      return Reach::kNone;  // hints: no access
    default:
      break;
  }
  const cs_arm_op* m = memory_operand(a);
  if (m == nullptr) return Reach::kNone;
  if (m->mem.base == ARM_REG_PC) return Reach::kNone;
  if (m->mem.base == ARM_REG_SP && m->mem.index == ARM_REG_INVALID) return Reach::kStack;
  return Reach::kRegister;
}

// Writes SP other than by a push, pop or write-back of its own base.
bool moves_sp(const cs_insn& in, const Access& acc, Reach reach) {
  if (in.id == ARM_INS_MSR) return true;  // MSP, PSP or CONTROL.SPSEL may change
  if (!acc.writes(ARM_REG_SP)) return false;
  if (reach != Reach::kStack) return true;
  // A load into SP itself (LDR SP, POP {.., SP}) sets it to anything.
  const cs_arm& a = in.detail->arm;
  const bool loads = is_single_load(in.id) || in.id == ARM_INS_LDRD || in.id == ARM_INS_POP ||
                     in.id == ARM_INS_LDM || in.id == ARM_INS_LDMDB;
  const int first_listed = in.id == ARM_INS_POP ? 0 : 1;  // LDM names its base first
  for (int k = first_listed; loads && k < a.op_count; ++k)
    if (a.operands[k].type == ARM_OP_REG && a.operands[k].reg == ARM_REG_SP) return true;
  return false;
}

// One more instruction `k` that may reach the bus.
void note_bus_access(int16_t* seen, uint16_t k) {
  *seen =
      *seen == ThumbBlock::kNoBusAccess ? static_cast<int16_t>(k) : ThumbBlock::kSeveralBusAccesses;
}

struct Decoded {
  cs_insn insn;
  cs_detail detail;
  Access access;
};

}  // namespace

int ThumbBlock::index_of(uint32_t pc) const {
  if (pc < start || pc >= start + size) return -1;
  const auto it = std::lower_bound(starts.begin(), starts.end(), pc - start);
  return it != starts.end() && *it == pc - start ? static_cast<int>(it - starts.begin()) : -1;
}

ThumbDecoder::ThumbDecoder() : cs_(std::make_unique<Capstone>()) {
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &cs_->handle) !=
      CS_ERR_OK)
    throw std::runtime_error("cannot open the Capstone disassembler");
  cs_option(cs_->handle, CS_OPT_DETAIL, CS_OPT_ON);
  cs_->insn = cs_malloc(cs_->handle);
}

ThumbDecoder::~ThumbDecoder() {
  cs_free(cs_->insn, 1);
  cs_close(&cs_->handle);
}

ThumbBlock ThumbDecoder::decode(uint32_t start, const uint8_t* code, uint32_t size,
                                uint32_t more) const {
  ThumbBlock b;
  b.start = start;
  b.size = size;
  b.before.assign(size / 2 + 1, 0);
  b.literals.assign(size / 2 + 1, 0);
  const uint8_t* p = code;
  size_t left = size;
  uint64_t address = start;
  uint32_t cycles = 0;
  bool after_load_store = false;
  bool last_branches = false, last_conditional = false;
  uint16_t counted = 0;
  uint32_t in_it = 0;             // instructions of an IT block still to come
  uint16_t last_write[15] = {};   // per core register: 1 + the last instruction writing it
  bool other_mask_write = false;  // a mask write other than CPSID i or CPSIE i
  while (left > 0) {
    const uint32_t offset = static_cast<uint32_t>(address - start);
    b.starts.push_back(static_cast<uint16_t>(offset));
    // Unicorn's instruction count passes over an IT block's instructions
    // (not all of them, depending on the flags): these counts never run past.
    b.counted.push_back(counted);
    const uint16_t h = static_cast<uint16_t>(p[0] | (p[1] << 8));
    if (in_it > 0) {
      --in_it;
    } else {
      ++counted;
      if ((h & 0xFF00) == 0xBF00 && (h & 0x000F) != 0)
        in_it = 4 - static_cast<uint32_t>(__builtin_ctz(h & 0x000F));
    }
    if (!cs_disasm_iter(cs_->handle, &p, &left, &address, cs_->insn)) {
      // Not something Capstone knows: a cycle a halfword for the rest, which
      // may reach the bus anywhere.
      b.bus_access = b.bus_access_any = ThumbBlock::kSeveralBusAccesses;
      for (uint32_t k = offset / 2; k < size / 2; ++k) {
        b.before[k] = static_cast<uint16_t>(cycles++);
        b.literals[k] = static_cast<uint16_t>(b.literal_loads);
      }
      last_branches = false;
      break;
    }
    const Access acc = access_of(cs_->handle, *cs_->insn);
    const Cost c = cost_of(*cs_->insn, acc, after_load_store);
    for (uint32_t k = 0; k < cs_->insn->size / 2u; ++k) {
      b.before[offset / 2 + k] = static_cast<uint16_t>(cycles);
      b.literals[offset / 2 + k] = static_cast<uint16_t>(b.literal_loads);
    }
    cycles += c.cycles;
    after_load_store = c.load_store;
    last_branches = c.branch;
    last_conditional = c.conditional;
    if (c.literal) ++b.literal_loads;
    if (cs_->insn->id == ARM_INS_SEV) b.sends_event = true;
    const auto k = static_cast<uint16_t>(b.starts.size() - 1);
    const Reach reach = reach_of(*cs_->insn);
    if (reach == Reach::kRegister || (reach == Reach::kStack && b.moves_sp))
      note_bus_access(&b.bus_access, k);
    if (reach != Reach::kNone) note_bus_access(&b.bus_access_any, k);
    if (moves_sp(*cs_->insn, acc, reach)) b.moves_sp = true;
    if (auto w = word_access_of(*cs_->insn)) {
      w->index = k;
      w->base_known_from = last_write[w->base];
      b.word_accesses.push_back(*w);
    }
    for (uint8_t r = 0; r < acc.n_written; ++r) {
      const int n = core_register_number(acc.written[r]);
      if (n >= 0) last_write[n] = static_cast<uint16_t>(k + 1);
    }
    if (c.mask) {
      const cs_arm& a = cs_->insn->detail->arm;
      const bool cps_i = cs_->insn->id == ARM_INS_CPS && a.cps_flag == ARM_CPSFLAG_I;
      other_mask_write = other_mask_write || !cps_i;
      if (cps_i) b.primask_left = a.cps_mode == ARM_CPSMODE_ID ? 1 : 0;
      b.writes_mask = true;
    }
    if (c.store) b.stores = true;
  }
  if (other_mask_write) b.primask_left = -1;
  b.cycles = cycles;
  b.before[size / 2] = static_cast<uint16_t>(cycles);
  b.literals[size / 2] = static_cast<uint16_t>(b.literal_loads);
  b.branch_refill = last_branches ? timing::kRefill : 0;
  b.always_branches = last_branches && !last_conditional;
  b.loop = find_loop(start, code, size + more);
  return b;
}

std::optional<PollLoop> ThumbDecoder::find_loop(uint32_t head, const uint8_t* code,
                                                uint32_t available) const {
  std::vector<Decoded> body;
  const uint8_t* p = code;
  size_t left = available;
  uint64_t address = head;
  while (body.size() < kMaxLoopInstructions) {
    if (!cs_disasm_iter(cs_->handle, &p, &left, &address, cs_->insn)) return std::nullopt;
    Decoded d{*cs_->insn, *cs_->insn->detail, {}};
    d.insn.detail = &d.detail;
    d.access = access_of(cs_->handle, d.insn);
    const bool branch = is_branch(d.insn, d.access);
    body.push_back(d);
    body.back().insn.detail = &body.back().detail;
    if (!branch) continue;
    const cs_arm& a = body.back().detail.arm;
    if (d.insn.id != ARM_INS_B && d.insn.id != ARM_INS_CBZ && d.insn.id != ARM_INS_CBNZ)
      return std::nullopt;
    const cs_arm_op& target = a.operands[a.op_count - 1];
    if (target.type != ARM_OP_IMM) return std::nullopt;
    if (static_cast<uint32_t>(target.imm) == head) break;  // the branch back
    // Any other branch must leave the loop forwards, and only when its condition holds.
    if (d.insn.id == ARM_INS_B && a.cc == ARM_CC_AL) return std::nullopt;
    if (static_cast<uint32_t>(target.imm) <= d.insn.address) return std::nullopt;
  }
  if (body.empty() || !is_branch(body.back().insn, body.back().access)) return std::nullopt;
  for (auto& d : body) d.insn.detail = &d.detail;  // the vector moved its elements

  PollLoop loop;
  loop.head = head;
  const Decoded& back = body.back();
  loop.end = static_cast<uint32_t>(back.insn.address) + back.insn.size;
  if (back.insn.id != ARM_INS_B) return std::nullopt;  // CBZ/CBNZ only branch forwards
  const arm_cc back_cc = back.detail.arm.cc;
  if (body.size() == 1) {
    if (back_cc != ARM_CC_AL) return std::nullopt;
    loop.self_loop = true;
    return loop;
  }
  size_t body_end = body.size() - 1;  // the instructions before the branch back
  int counter = -1;
  if (back_cc == ARM_CC_NE && body_end >= 1) counter = countdown_register(body[body_end - 1].insn);
  if (counter >= 0) --body_end;

  // Exit branches must leave the loop.
  for (size_t k = 0; k < body_end; ++k) {
    const cs_arm& a = body[k].detail.arm;
    if (!is_branch(body[k].insn, body[k].access)) continue;
    const auto target = static_cast<uint32_t>(a.operands[a.op_count - 1].imm);
    if (target >= head && target < loop.end) return std::nullopt;
  }

  // Registers any instruction of the body writes.
  std::vector<int> written_in_loop;
  for (size_t k = 0; k < body_end; ++k)
    for (uint8_t r = 0; r < body[k].access.n_written; ++r)
      written_in_loop.push_back(body[k].access.written[r]);
  auto in_loop = [&](int reg) {
    return std::find(written_in_loop.begin(), written_in_loop.end(), reg) != written_in_loop.end();
  };
  if (counter >= 0 && in_loop(counter)) return std::nullopt;

  // Each iteration must compute what the previous one did: every register
  // and flag it reads is loop-invariant or was set earlier in the iteration.
  std::vector<int> set;
  uint8_t flags_set = 0;
  int loads = 0;
  for (size_t k = 0; k < body_end; ++k) {
    const Decoded& d = body[k];
    const unsigned id = d.insn.id;
    const bool branch = is_branch(d.insn, d.access);
    if (is_single_load(id) && !branch) {
      const cs_arm_op* m = memory_operand(d.detail.arm);
      if (m == nullptr || d.detail.arm.writeback || ++loads > 1) return std::nullopt;
    } else if (!branch && !is_pure_data_processing(id)) {
      return std::nullopt;
    } else if (!branch && d.detail.arm.cc != ARM_CC_AL) {
      return std::nullopt;  // conditional data processing (an IT block)
    }
    for (uint8_t r = 0; r < d.access.n_read; ++r) {
      const int reg = d.access.read[r];
      if (reg == ARM_REG_PC || reg == ARM_REG_CPSR || reg == ARM_REG_APSR) continue;
      if (reg == counter) return std::nullopt;
      if (in_loop(reg) && std::find(set.begin(), set.end(), reg) == set.end()) return std::nullopt;
    }
    uint8_t flags_needed = flags_read_by(d.detail.arm.cc);
    if (reads_carry(id)) flags_needed |= kC;
    if (flags_needed & ~flags_set) return std::nullopt;
    for (uint8_t r = 0; r < d.access.n_written; ++r) {
      const int reg = d.access.written[r];
      if (reg == ARM_REG_PC && !branch) return std::nullopt;
      set.push_back(reg);
    }
    flags_set |= flags_written_by(d.insn);
  }
  if (counter < 0 && (flags_read_by(back_cc) & ~flags_set)) return std::nullopt;
  loop.counter = counter >= 0 ? core_register_number(counter) : -1;
  return loop;
}

}  // namespace vsoc::cpu
