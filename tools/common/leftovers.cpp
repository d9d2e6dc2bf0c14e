#include "leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace sim::leftovers {

namespace {

constexpr size_t kPathMax = 4096;

// A slot's path is written while its state is kFree and read only while it
// is kFile or kDirectory: the handler never sees one half written.
enum State : int { kFree = 0, kFile, kDirectory };
struct Slot {
  volatile std::sig_atomic_t state = kFree;
  char path[kPathMax];
};
Slot g_slots[kSlots];
volatile pid_t g_child = 0;

int add(const std::string& path, State state) {
  if (path.size() >= kPathMax) return -1;
  for (int k = 0; k < kSlots; ++k) {
    if (g_slots[k].state != kFree) continue;
    std::memcpy(g_slots[k].path, path.c_str(), path.size() + 1);
    g_slots[k].state = state;
    return k;
  }
  return -1;
}

}  // namespace

int add_file(const std::string& path) {
  return add(path, kFile);
}

int add_directory(const std::string& path) {
  return add(path, kDirectory);
}

void forget(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state = kFree;
}

void set_child(pid_t pid) {
  g_child = pid;
}

void remove_now() {
  if (g_child > 0) kill(g_child, SIGKILL);
  for (const Slot& s : g_slots)
    if (s.state == kFile) unlink(s.path);
  for (const Slot& s : g_slots)
    if (s.state == kDirectory) rmdir(s.path);
}

}  // namespace sim::leftovers
