#include "format.h"

#include <cstddef>

namespace corvane {

namespace {

// Flag characters; bit n of the flag set stands for kFlagChars[n].
constexpr char kFlagChars[] = "-+ #0";
enum Flag : unsigned { kLeft = 1, kPlus = 2, kSpace = 4, kAlt = 8, kZero = 16 };

// size_t and ptrdiff_t (z, t) have the width of long on the chip and on the host.
static_assert(sizeof(std::size_t) == sizeof(long) && sizeof(std::ptrdiff_t) == sizeof(long));

class Output {
 public:
  Output(PutChar put, void* context) : put_(put), context_(context) {}
  void put(char c) {
    put_(context_, c);
    ++count_;
  }
  void put(const char* s, long n) {
    while (n-- > 0) put(*s++);
  }
  void fill(char c, int n) {
    while (n-- > 0) put(c);
  }
  int count() const { return count_; }

 private:
  PutChar put_;
  void* context_;
  int count_ = 0;
};

unsigned flag_bit(char c) {
  for (unsigned n = 0; kFlagChars[n] != '\0'; ++n) {
    if (kFlagChars[n] == c) return 1u << n;
  }
  return 0;
}

}  // namespace

int vformat(PutChar put, void* context, const char* p, va_list args) {
  Output out(put, context);
  // A width or precision: digits, or * for the next int argument.
  const auto read_count = [&p, &args]() {
    if (*p == '*') {
      ++p;
      return va_arg(args, int);
    }
    int n = 0;
    while (*p >= '0' && *p <= '9') n = 10 * n + (*p++ - '0');
    return n;
  };
  while (const char c = *p++) {
    if (c != '%') {
      out.put(c);
      continue;
    }
    const char* const directive = p - 1;

    unsigned flags = 0;
    while (const unsigned bit = flag_bit(*p)) {
      flags |= bit;
      ++p;
    }
    int width = read_count();
    if (width < 0) {
      flags |= kLeft;
      width = -width;
    }
    int precision = -1;  // none
    if (*p == '.') {
      ++p;
      precision = read_count();
      if (precision < 0) precision = -1;
    }
    // Argument size: -2 char, -1 short, 0 int, 1 long, 2 long long (ll, j: not handled).
    int size = 0;
    for (; *p == 'h'; ++p) size = size > -2 ? size - 1 : size;
    for (; *p == 'l' || *p == 'z' || *p == 't'; ++p) ++size;
    if (*p == 'j') {
      size = 2;
      ++p;
    }

    const char conversion = *p;
    if (conversion == '\0') {
      out.put(directive, p - directive);
      break;
    }
    ++p;

    char prefix[2];
    int prefix_len = 0;
    int zeros = 0;
    char digits[3 * sizeof(unsigned long)];  // enough for octal
    const char* body = digits + sizeof digits;
    long body_len = 0;
    unsigned base = 10;
    char c_arg;
    switch (size > 1 ? '\0' : conversion) {
      case 'd':
      case 'i':
      case 'u':
        break;
      case 'o':
        base = 8;
        break;
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'c':
        c_arg = static_cast<char>(va_arg(args, int));
        body = &c_arg;
        body_len = 1;
        base = 0;
        break;
      case 's':
        body = va_arg(args, const char*);
        if (body == nullptr) body = "(null)";
        while ((precision < 0 || body_len < precision) && body[body_len] != '\0') ++body_len;
        base = 0;
        break;
      case '%':
        out.put('%');
        continue;
      default: {
        // Not handled: copied out as it stands, its argument skipped.
        const char lower = static_cast<char>(conversion | 0x20);
        if (size > 1) {
          (void)va_arg(args, long long);
        } else if (lower == 'e' || lower == 'f' || lower == 'g' || lower == 'a') {
          (void)va_arg(args, double);
        } else if (conversion == 'p' || conversion == 'n') {
          (void)va_arg(args, void*);
        }
        out.put(directive, p - directive);
        continue;
      }
    }

    if (base != 0) {
      unsigned long v = size > 0 ? va_arg(args, unsigned long) : va_arg(args, unsigned);
      // Bits above the argument's type, dropped (hh, h, and int on a 64-bit long).
      const unsigned shift = 8 * (sizeof(long) - (size > 0    ? sizeof(long)
                                                  : size == 0 ? sizeof(int)
                                                              : sizeof(short) >> (-1 - size)));
      v = (v << shift) >> shift;
      if (conversion == 'd' || conversion == 'i') {
        const long s = static_cast<long>(v << shift) >> shift;
        if (s < 0) {
          prefix[prefix_len++] = '-';
          v = 0ul - static_cast<unsigned long>(s);
        } else if (flags & (kPlus | kSpace)) {
          prefix[prefix_len++] = (flags & kPlus) ? '+' : ' ';
        }
      }
      const bool upper = conversion == 'X';
      char* d = digits + sizeof digits;
      for (unsigned long rest = v; rest != 0; rest /= base) {
        const char digit = "0123456789abcdef"[rest % base];
        *--d = upper && digit >= 'a' ? static_cast<char>(digit - 'a' + 'A') : digit;
      }
      if (v == 0 && precision != 0) *--d = '0';
      body = d;
      body_len = digits + sizeof digits - d;
      if (precision > body_len) zeros = precision - static_cast<int>(body_len);
      if (flags & kAlt) {
        if (base == 16 && v != 0) {
          prefix[prefix_len++] = '0';
          prefix[prefix_len++] = conversion;
        } else if (base == 8 && zeros == 0 && (v != 0 || precision == 0)) {
          zeros = 1;
        }
      }
    }

    int spaces = width - prefix_len - zeros - static_cast<int>(body_len);
    if (base != 0 && (flags & (kZero | kLeft)) == kZero && precision < 0 && spaces > 0) {
      zeros += spaces;
      spaces = 0;
    }
    if (!(flags & kLeft)) out.fill(' ', spaces);
    out.put(prefix, prefix_len);
    out.fill('0', zeros);
    out.put(body, body_len);
    if (flags & kLeft) out.fill(' ', spaces);
  }
  return out.count();
}

namespace {

// Fills a caller's buffer; whatever does not fit is counted but dropped.
struct BufferCursor {
  char* next;
  std::size_t room;  // characters left, the terminating NUL not counted
};

void put_buffer(void* context, char c) {
  auto& cursor = *static_cast<BufferCursor*>(context);
  if (cursor.room == 0) return;
  *cursor.next++ = c;
  --cursor.room;
}

}  // namespace

int vformat_buffer(char* buffer, std::size_t size, const char* format, va_list args) {
  BufferCursor cursor{buffer, size != 0 ? size - 1 : 0};
  const int n = vformat(put_buffer, &cursor, format, args);
  if (size != 0) *cursor.next = '\0';
  return n;
}

}  // namespace corvane
