// The fixture that makes a shared run once for the suite:
// make_shared_run host|image DIR.
#include <cstdio>
#include <string>

#include "shared_run.h"

int main(int argc, char** argv) {
  using corvane::test::Firmware;
  const std::string which = argc == 3 ? argv[1] : "";
  if (which != "host" && which != "image") {
    std::fprintf(stderr, "usage: make_shared_run host|image DIR\n");
    return 2;
  }
  const Firmware f = which == "host" ? Firmware::kHost : Firmware::kImage;
  try {
    const int status = corvane::test::make_shared_run(f, argv[2]);
    if (status != 0) std::fprintf(stderr, "make_shared_run: corvane-sim exited %d\n", status);
    return status == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_shared_run: %s\n", e.what());
    return 1;
  }
}
