// Must not link: calls malloc.
#include <cstdlib>

int main() {
  void* volatile p = std::malloc(16);
  std::free(p);
  for (;;) {
  }
}
