// The firmware's static destructors on the host: the firmware object
// registers them here instead of with the C library (its __cxa_atexit is
// renamed to this one, see host/CMakeLists.txt), and they never run. On the
// chip main never returns and they never run either: the firmware's static
// objects last as long as the process, the board they drive does not.
extern "C" int corvane_firmware_atexit(void (*)(void*), void*, void*) {
  return 0;
}
