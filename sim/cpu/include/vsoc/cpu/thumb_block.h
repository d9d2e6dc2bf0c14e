// A block of Thumb-2 code as the emulated CPU translates it: the cycles its
// instructions take on the Cortex-M3 (ARM's documented instruction timings),
// worked out once, the first time the block runs. Decoding is Capstone's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vsoc::cpu {

// Cortex-M3 timings (ARM Cortex-M3 Technical Reference Manual, "Processor
// instruction timings"). Where the manual gives a range that depends on the
// data or on the alignment of a branch target, the middle of it is taken.
namespace timing {
inline constexpr uint32_t kRefill = 2;     // P: pipeline refill after a branch, 1 to 3
inline constexpr uint32_t kLoadStore = 2;  // LDR/STR; 1 when it follows another one
inline constexpr uint32_t kMultiplyAccumulate = 2;
inline constexpr uint32_t kLongMultiply = 4;            // UMULL/SMULL 3..5
inline constexpr uint32_t kLongMultiplyAccumulate = 5;  // UMLAL/SMLAL 4..7
inline constexpr uint32_t kDivide = 7;                  // SDIV/UDIV 2..12
inline constexpr uint32_t kSpecialRegister = 2;         // MRS, MSR
}  // namespace timing

// A loop the CPU may fast-forward: straight-line code from `head` to a
// branch back to it, whose iterations read the same (at most one load, no
// store), compute the same from loop-invariant registers, and differ only in
// a counter counted down by one. Iterations that would all read and do the
// same can then be skipped in one step, with the same result as running them.
struct PollLoop {
  uint32_t head = 0, end = 0;  // the loop's instructions: [head, end)
  int counter = -1;        // core register (0-12, 14) of `subs Rc, #1; bne head`, or -1: no bound
  bool self_loop = false;  // `b .`: nothing but the branch
};

// An LDRD, STRD, LDM or STM through a base register other than SP and PC:
// the Cortex-M3 faults it (UsageFault, whatever CCR says) unless its address
// is word aligned, which only its registers at run time tell.
struct WordAccess {
  uint16_t index = 0;  // in ThumbBlock::starts
  // 1 + the last instruction before it that writes the base, 0 for none:
  // from an instruction at or after that one, the base is known already.
  uint16_t base_known_from = 0;
  uint8_t base = 0;    // core register number
  int16_t offset = 0;  // added to the base (LDRD/STRD with an offset)
  const char* name = "";
};

struct ThumbBlock {
  static constexpr int16_t kNoBusAccess = -1, kSeveralBusAccesses = -2;

  uint32_t start = 0, size = 0;
  bool in_flash = false;  // its code waits for the flash's wait states (set by the CPU)
  // All the instructions, with zero flash wait states and a last
  // instruction that does not branch.
  uint32_t cycles = 0;
  // More when the last instruction branches: the refill (0: it cannot).
  uint32_t branch_refill = 0;
  // The last instruction branches whatever the flags (B, BL, BX, POP {pc}...);
  // otherwise a branch is taken when the next block is not the one after it.
  bool always_branches = false;
  uint32_t literal_loads = 0;  // PC-relative loads: a flash wait state each at LATENCY 1
  // CPS or MSR: PRIMASK, FAULTMASK or BASEPRI may have changed.
  bool writes_mask = false;
  // When its only such writes are CPSID i and CPSIE i: the PRIMASK the last
  // leaves on a privileged core (no register needs reading); -1 otherwise.
  int8_t primask_left = -1;
  // A store: it may enable an interrupt (NVIC_ISER, a peripheral's enable bit).
  bool stores = false;
  bool sends_event = false;  // SEV: sets the event register WFE waits for
  // The whole block's cycles under each flash set-up (CortexM3::FlashSetUp),
  // as run through to the next block ([0]) or branching away ([1]); worked
  // out once by the CPU, which knows where the block is.
  uint32_t whole[3][2] = {};
  // No part of the block takes more cycles than this, whatever the set-up.
  uint32_t bound = 0;
  std::vector<WordAccess> word_accesses;
  // The bus (peripherals, System Control Space, bit-band aliases) is
  // reached only by loads and stores through a register: the one
  // instruction of the block that may make such an access (its index in
  // `starts`), kNoBusAccess or kSeveralBusAccesses. `bus_access` leaves out
  // those through SP with a constant offset (or pushes and pops) while SP
  // is in SRAM (see CortexM3: they cannot reach the bus) and no earlier
  // instruction of the block has set SP otherwise; `bus_access_any` counts
  // them too.
  int16_t bus_access = kNoBusAccess, bus_access_any = kNoBusAccess;
  // Sets SP other than by pushing, popping or a base's write-back (MOV,
  // ADD, SUB or a load into SP, MSR): SP may have left SRAM after it.
  bool moves_sp = false;
  // Cycles before the instruction at each halfword (start + 2 k), and at
  // the end of the block; and the PC-relative loads before it.
  std::vector<uint16_t> before;
  std::vector<uint16_t> literals;
  // Byte offsets of the instructions (starts of instruction boundaries).
  std::vector<uint16_t> starts;
  // For each of them, the instructions before it that Unicorn's instruction
  // count is sure to count: a run limited to counted[k] instructions stops
  // at or before instruction k. (The count passes over those an IT block
  // holds; the IT instruction itself counts.)
  std::vector<uint16_t> counted;
  // When the block heads a loop that may be fast-forwarded.
  std::optional<PollLoop> loop;

  uint32_t cycles_before(uint32_t pc) const { return before[(pc - start) >> 1]; }
  uint32_t literals_before(uint32_t pc) const { return literals[(pc - start) >> 1]; }
  // The instruction starting at `pc`: its index in `starts`, or -1.
  int index_of(uint32_t pc) const;
};

class ThumbDecoder {
 public:
  ThumbDecoder();
  ~ThumbDecoder();
  ThumbDecoder(const ThumbDecoder&) = delete;
  ThumbDecoder& operator=(const ThumbDecoder&) = delete;

  // `code` holds the block's `size` bytes and `more` bytes after them (for
  // the loop analysis, which may look past the block's end).
  ThumbBlock decode(uint32_t start, const uint8_t* code, uint32_t size, uint32_t more) const;

 private:
  std::optional<PollLoop> find_loop(uint32_t head, const uint8_t* code, uint32_t available) const;

  struct Capstone;
  std::unique_ptr<Capstone> cs_;
};

}  // namespace vsoc::cpu
