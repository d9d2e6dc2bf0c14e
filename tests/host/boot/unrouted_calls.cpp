// Calls the host firmware must not make on its own, for the build step that
// checks the firmware object (host/boot/check_firmware_object.cmake).
#include <cstdio>
#include <cstdlib>

void greet() {
  std::puts("hello");
}

void on_quit() {}

void quit_later() {
  std::atexit(on_quit);
}
