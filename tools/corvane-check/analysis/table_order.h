// A sequence followed through the firmware's sine table in order, from
// wherever it starts.
#pragma once

#include <cstddef>
#include <optional>

namespace check {

inline constexpr int kTableEntries = 32;

struct TableOrder {
  int in_order = 0, breaks = 0;
  std::optional<size_t> first_break;
  int first_break_due = -1;  // the entry due there; -1 when none was yet
};

// The first entry from `from` on, round the table, that `matches`; -1 if none.
int table_index_after(int from, auto matches) {
  for (int k = 0; k < kTableEntries; ++k)
    if (matches((from + k) % kTableEntries)) return (from + k) % kTableEntries;
  return -1;
}

// Where item i starts the sequence: the entry it fits whose neighbour the
// next item fits, as the table holds most values twice; else the first it
// fits; -1 if none.
int start_entry(size_t i, size_t count, auto valid, auto matches) {
  int k = -1;
  if (i + 1 < count && valid(i + 1))
    k = table_index_after(
        0, [&](int j) { return matches(i, j) && matches(i + 1, (j + 1) % kTableEntries); });
  if (k < 0) k = table_index_after(0, [&](int j) { return matches(i, j); });
  return k;
}

// `matches(i, k)` says whether item i fits table entry k; items that are not
// `valid(i)` hold their place without being judged. A break resynchronises
// at the next entry that fits.
TableOrder follow_table(size_t count, auto valid, auto matches) {
  TableOrder t;
  int pos = -1;  // the entry due for item i
  auto broken = [&](size_t i, int due) {
    ++t.breaks;
    if (t.first_break) return;
    t.first_break = i;
    t.first_break_due = due;
  };
  for (size_t i = 0; i < count; ++i) {
    if (pos < 0) {
      if (!valid(i)) continue;
      const int k = start_entry(i, count, valid, matches);
      if (k < 0) {
        broken(i, -1);
        continue;
      }
      ++t.in_order;
      pos = (k + 1) % kTableEntries;
      continue;
    }
    if (valid(i)) {
      if (matches(i, pos)) {
        ++t.in_order;
      } else {
        broken(i, pos);
        const int k = table_index_after(pos, [&](int j) { return matches(i, j); });
        if (k >= 0) pos = k;
      }
    }
    pos = (pos + 1) % kTableEntries;
  }
  return t;
}

}  // namespace check
