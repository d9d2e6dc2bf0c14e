// Must not link: allocates with operator new.
int main() {
  int* volatile p = new int(1);
  delete p;
  for (;;) {
  }
}
