// The user's text and a capture's bytes in a one-line message.
#include "printable.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(Escaped, LineEndsAsSuchOtherBytesOutsidePrintableAsciiInHex) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  for (const Case& k : {
           Case{"The analog input is :1650mv\r\n", "The analog input is :1650mv\\r\\n"},
           Case{"\x1B[2J", "\\x1B[2J"}, Case{std::string_view("a\0b", 3), "a\\x00b"},
           Case{"\t\x1F \x7E\x7F\x80\xFF", "\\x09\\x1F ~\\x7F\\x80\\xFF"},
           Case{"\xD4\xE8\xE5", "\\xD4\\xE8\\xE5"},  // a line read at the wrong baud rate
       })
    EXPECT_EQ(escaped(k.in), k.out) << k.out;
}

TEST(Printable, CutAfterItsFirstBytesWithDots) {
  const std::string long_line(301, 'a');
  EXPECT_EQ(printable(long_line), std::string(300, 'a') + "...");
  EXPECT_EQ(printable(long_line.substr(0, 300)), std::string(300, 'a'));
  // Cut before it is escaped: the bytes count, not what shows for them.
  EXPECT_EQ(printable("\r\nabc", 3), "\\r\\na...");
  EXPECT_EQ(printable("\r\n", 2), "\\r\\n");
}

}  // namespace
}  // namespace common
