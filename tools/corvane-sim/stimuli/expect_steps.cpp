#include "stimuli/expect_steps.h"

#include <regex>
#include <string>
#include <string_view>

#include "options/values.h"

namespace sim {

namespace {

using Kind = Expectation::Kind;

void check_regex(const std::string& text) {
  try {
    const std::regex check(text, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    throw StepError{"the regular expression " + shown(text) + " is not valid: " + error.what()};
  }
}

// line "<text>" | line matching "<regex>", then within <duration>.
void read_line(StepReader& r, Expectation& e) {
  const std::string_view w = r.next("a text in double quotes or 'matching' after 'line'");
  if (w == "matching") {
    e.kind = Kind::kLineMatching;
    e.text = r.quoted_text("a regular expression", "'matching'");
    check_regex(e.text);
  } else {
    --r;
    e.kind = Kind::kLine;
    e.text = r.quoted_text("a text or 'matching'", "'line'");
  }
  r.keyword("within", "the line");
  e.span = r.duration("'within'", true);
}

// no line for <duration>.
void read_no_line(StepReader& r, Expectation& e) {
  r.keyword("line", "'no'");
  r.keyword("for", "'no line'");
  e.kind = Kind::kNoLine;
  e.span = r.duration("'for'", true);
}

// dac rate <rate> to <rate> over <duration>.
void read_dac_rate(StepReader& r, Expectation& e) {
  e.kind = Kind::kDacRate;
  e.rate_min = r.rate("'rate'");
  r.keyword("to", "the lowest rate");
  e.rate_max = r.rate("'to'");
  if (e.rate_max < e.rate_min)
    throw StepError{"the rates go from the lowest to the highest: 'rate A to B' with A <= B"};
  r.keyword("over", "the highest rate");
  e.span = r.duration("'over'", true);
}

// dac code <code> within <duration>.
void read_dac_code(StepReader& r, Expectation& e) {
  e.kind = Kind::kDacCode;
  const std::string expected = "a code from 0 to 4095 after 'code'";
  const std::string_view c = r.next(expected);
  const auto code = parse_whole(c, 4095);
  if (!code) r.wrong(expected, c);
  e.code = static_cast<uint16_t>(*code);
  r.keyword("within", "the code");
  e.span = r.duration("'within'", true);
}

void read_dac(StepReader& r, Expectation& e) {
  const std::string_view w = r.next("rate or code after 'dac'");
  if (w == "rate")
    read_dac_rate(r, e);
  else if (w == "code")
    read_dac_code(r, e);
  else
    r.wrong("rate or code after 'dac'", w);
}

// d12 high <duration> within <duration>.
void read_d12(StepReader& r, Expectation& e) {
  r.keyword("high", "'d12'");
  e.kind = Kind::kD12High;
  e.high_ns = r.duration("'high'", false);
  r.keyword("within", "the high time");
  e.span = r.duration("'within'", true);
}

}  // namespace

Expectation read_expect_step(StepReader& r, vsoc::Ns t) {
  Expectation e;
  e.at = t;
  const std::string_view what = r.next("line, no, dac or d12 after 'expect'");
  if (what == "line")
    read_line(r, e);
  else if (what == "no")
    read_no_line(r, e);
  else if (what == "dac")
    read_dac(r, e);
  else if (what == "d12")
    read_d12(r, e);
  else
    r.wrong("line, no, dac or d12 after 'expect'", what);
  return e;
}

}  // namespace sim
