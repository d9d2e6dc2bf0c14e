// The chip's printf formatter against the host C library's snprintf.
#include "format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void append(void* context, char c) {
  static_cast<std::string*>(context)->push_back(c);
}

// Output of our formatter; also checks that the count it returns is the length.
std::string ours(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  const int n = corvane::vformat(append, &out, format, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(out.size())) << format;
  return out;
}

std::string libc(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, static_cast<int>(sizeof buffer));
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Formats one directive both ways, with the * arguments a directive asks for.
template <typename T>
bool same(const std::string& format, bool star_width, bool star_precision, T value,
          std::string* diff) {
  constexpr int kWidth = -7, kPrecision = 4;  // negative *: left-justified
  const char* f = format.c_str();
  std::string a, b;
  if (star_width && star_precision) {
    a = ours(f, kWidth, kPrecision, value), b = libc(f, kWidth, kPrecision, value);
  } else if (star_width) {
    a = ours(f, kWidth, value), b = libc(f, kWidth, value);
  } else if (star_precision) {
    a = ours(f, kPrecision, value), b = libc(f, kPrecision, value);
  } else {
    a = ours(f, value), b = libc(f, value);
  }
  if (a == b) return true;
  *diff = format + " (" + std::to_string(value) + "): \"" + a + "\", libc \"" + b + "\"";
  return false;
}

// Every combination of flags, width and precision for one conversion and length.
template <typename T>
void sweep(char conversion, const std::string& length, const std::vector<T>& values) {
  const std::string flag_chars = "-+ #0";
  const bool decimal = conversion == 'd' || conversion == 'i' || conversion == 'u';
  const std::vector<std::string> widths = {"", "1", "8", "*"};
  const std::vector<std::string> precisions = {"", ".", ".0", ".1", ".5", ".*"};
  std::vector<std::string> mismatches;
  int compared = 0;
  for (unsigned set = 0; set < 32; ++set) {
    std::string flags;
    for (unsigned n = 0; n < flag_chars.size(); ++n) {
      if (set & (1u << n)) flags += flag_chars[n];
    }
    if (decimal && flags.find('#') != std::string::npos) continue;  // undefined for d i u
    for (const auto& width : widths) {
      for (const auto& precision : precisions) {
        const std::string format = "[%" + flags + width + precision + length + conversion + "]";
        for (const T value : values) {
          std::string diff;
          ++compared;
          if (!same(format, width == "*", precision == ".*", value, &diff) &&
              mismatches.size() < 20)
            mismatches.push_back(diff);
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
  for (const auto& m : mismatches) ADD_FAILURE() << m;
}

const std::vector<int> kInts = {0,      1,      -1,    7,       -7,      42,         255,
                                256,    -128,   -129,  32767,   -32768,  65535,      70000,
                                -70000, 999999, 12345, INT_MAX, INT_MIN, -2147483647};
const std::vector<unsigned> kUnsigned = {0u,           1u,           7u,           8u,
                                         255u,         4096u,        65535u,       65536u,
                                         0x7FFF'FFFFu, 0x8000'0000u, 0xDEAD'BEEFu, UINT_MAX};
const std::vector<long> kLongs = {0L,        1L,       -1L,      1234567L,
                                  -7654321L, LONG_MAX, LONG_MIN, static_cast<long>(INT_MAX) + 1};
const std::vector<unsigned long> kUnsignedLongs = {0ul, 9ul, 0xFFFF'FFFFul, ULONG_MAX};

TEST(FormatTest, SignedMatchesTheCLibrary) {
  for (const char* length : {"", "h", "hh"}) {
    sweep('d', length, kInts);
    sweep('i', length, kInts);
  }
  sweep('d', "l", kLongs);
  sweep('i', "z", kLongs);
  sweep('d', "t", kLongs);
}

TEST(FormatTest, UnsignedMatchesTheCLibrary) {
  for (const char conversion : {'u', 'o', 'x', 'X'}) {
    for (const char* length : {"", "h", "hh"}) sweep(conversion, length, kUnsigned);
    sweep(conversion, "l", kUnsignedLongs);
    sweep(conversion, "z", kUnsignedLongs);
  }
}

// The firmware's report line, byte for byte, over the whole int range's edges
// and every value the 0..3.3 V input can give.
TEST(FormatTest, ReportLineMatchesTheCLibrary) {
  const char* const line = "The analog input is :%dmv\r\n";
  std::vector<int> values = {INT_MIN, INT_MIN + 1, -1000000, 1000000, INT_MAX - 1, INT_MAX};
  for (int mv = -4000; mv <= 4000; ++mv) values.push_back(mv);
  for (const int mv : values) ASSERT_EQ(ours(line, mv), libc(line, mv)) << mv;
}

TEST(FormatTest, TextMatchesTheCLibrary) {
  struct Case {
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {"%s", ""},        {"%s", "MCP4725"}, {"%10s|", "abc"},   {"%-10s|", "abc"},
      {"%.2s", "abc"},   {"%.0s", "abc"},   {"%5.1s|", "xyz"},  {"%-5.4s|", "xy"},
      {"%2s", "longer"}, {"a%sb%sc", "-"},  {"%.10s", "short"}, {"%%%s%%", "p"},
  };
  for (const auto& c : cases) {
    if (std::string(c.format).find("%s", 3) != std::string::npos) {
      EXPECT_EQ(ours(c.format, c.text, c.text), libc(c.format, c.text, c.text)) << c.format;
    } else {
      EXPECT_EQ(ours(c.format, c.text), libc(c.format, c.text)) << c.format;
    }
  }
  for (const char* format : {"%c", "%3c|", "%-3c|", "%1c"}) {
    for (const int c : {int{'A'}, int{'0'}, int{' '}, int{'\r'}, 0x7F})
      EXPECT_EQ(ours(format, c), libc(format, c));
  }
  EXPECT_EQ(ours("%*s|%-*c|", 4, "ab", -3, 'z'), libc("%*s|%-*c|", 4, "ab", -3, 'z'));
  EXPECT_EQ(ours("100%% %5%|"), "100% %|");
  const char* volatile null_text = nullptr;
  EXPECT_EQ(ours("%s", null_text), "(null)");
}

// What the formatter does not handle is copied out as written, and the
// arguments after it still line up.
TEST(FormatTest, UnhandledDirectivesAreCopiedOut) {
  EXPECT_EQ(ours("%f|%d", 1.5, 7), "%f|7");
  EXPECT_EQ(ours("%8.3e|%d", 1.5, 7), "%8.3e|7");
  EXPECT_EQ(ours("%lld|%d", 1LL << 40, 7), "%lld|7");
  EXPECT_EQ(ours("%llx|%d", 1LL, 7), "%llx|7");
  EXPECT_EQ(ours("%p|%d", static_cast<void*>(nullptr), 7), "%p|7");
  EXPECT_EQ(ours("%q|%d", 7), "%q|7");
  EXPECT_EQ(ours("end %-5"), "end %-5");
  EXPECT_EQ(ours("%"), "%");
}

// vsnprintf's contract: truncated to size - 1 and terminated, the full length returned.
std::string buffered(std::size_t size, int* length, const char* format, ...) {
  std::string buffer(16, '#');
  va_list args;
  va_start(args, format);
  *length = corvane::vformat_buffer(size == 0 ? nullptr : buffer.data(), size, format, args);
  va_end(args);
  return buffer;
}

std::string buffered_libc(std::size_t size, int* length, const char* format, ...) {
  std::string buffer(16, '#');
  va_list args;
  va_start(args, format);
  *length = std::vsnprintf(size == 0 ? nullptr : buffer.data(), size, format, args);
  va_end(args);
  return buffer;
}

TEST(FormatTest, BufferIsTruncatedLikeSnprintf) {
  for (const std::size_t size : {0u, 1u, 2u, 7u, 11u, 12u, 16u}) {
    int ours_length = -1, libc_length = -1;
    const std::string a = buffered(size, &ours_length, "mv=%6d!", -3300);
    const std::string b = buffered_libc(size, &libc_length, "mv=%6d!", -3300);
    EXPECT_EQ(a, b) << size;
    EXPECT_EQ(ours_length, libc_length) << size;
  }
}

}  // namespace
