// The option tables of nasfinder-cli and nasfinder-announce: what a table takes, in what
// order, what it refuses (every refusal is the caller's usage error), where operands end
// up, and the option list their --help prints.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/args/CommandLine.h"

namespace {

struct Seen {
  std::vector<std::string> takes;  // "name=value" in the order taken
};

const cmdline::Option<Seen> kTable[] = {
    {{"count", "N", "a number"},
     [](Seen& s, const std::string& v) {
       s.takes.push_back("count=" + v);
       return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
     }},
    {{"path", "PATH", "a path"},
     [](Seen& s, const std::string& v) {
       s.takes.push_back("path=" + v);
       return true;
     }},
    {{"flag", nullptr, "a flag"},
     [](Seen& s, const std::string& v) {
       s.takes.push_back("flag" + v);
       return true;
     }},
    {{"flag-two", nullptr, "a flag whose name starts with another's"},
     [](Seen& s, const std::string& v) {
       s.takes.push_back("flag-two" + v);
       return true;
     }},
};

using Words = std::vector<std::string>;

struct Case {
  Words words;
  bool operandsAllowed;
  cmdline::Result result;
  Words takes;     // checked when the result is Ok
  Words operands;  // checked when the result is Ok
};

std::string Show(const Words& words) {
  std::string text;
  for (const std::string& w : words) text += "'" + w + "' ";
  return text;
}

TEST(CommandLineTest, TakesRefusesAndKeepsOperandsAsTheTableSays) {
  using R = cmdline::Result;
  const Case cases[] = {
      {{}, false, R::Ok, {}, {}},
      {{"--count", "3", "--flag"}, false, R::Ok, {"count=3", "flag"}, {}},
      {{"--count=3"}, false, R::Ok, {"count=3"}, {}},
      {{"--count="}, false, R::Error, {}, {}},  // refused by the table: empty
      {{"--count", "1", "--count", "2"}, false, R::Ok, {"count=1", "count=2"}, {}},
      // A value is the next word whatever it starts with.
      {{"--path", "--flag"}, false, R::Ok, {"path=--flag"}, {}},
      {{"--path", "-5"}, false, R::Ok, {"path=-5"}, {}},
      {{"--path", "--"}, false, R::Ok, {"path=--"}, {}},
      // Exact names only: no prefix, even a unique one; the longer name is its own.
      {{"--flag-two"}, false, R::Ok, {"flag-two"}, {}},
      {{"--cou", "3"}, false, R::Error, {}, {}},
      {{"--pa=x"}, false, R::Error, {}, {}},
      {{"--flag-t"}, false, R::Error, {}, {}},
      {{"--fla"}, false, R::Error, {}, {}},
      // Mistakes: a missing value, a value for a flag, unknown options, short ones.
      {{"--count"}, false, R::Error, {}, {}},
      {{"--flag", "--count"}, false, R::Error, {}, {}},
      {{"--count", "x"}, false, R::Error, {}, {}},
      {{"--flag=1"}, false, R::Error, {}, {}},
      {{"--bogus"}, false, R::Error, {}, {}},
      {{"-x"}, true, R::Error, {}, {}},
      {{"-c", "3"}, false, R::Error, {}, {}},
      // Operands in order between options, and all after "--" untouched.
      {{"a", "--flag", "-", "b"}, true, R::Ok, {"flag"}, {"a", "-", "b"}},
      {{"a"}, false, R::Error, {}, {}},
      {{"--flag", "--", "--count", "-x", "--"}, true, R::Ok, {"flag"}, {"--count", "-x", "--"}},
      {{"--"}, true, R::Ok, {}, {}},
      {{"--", "a"}, false, R::Error, {}, {}},
      {{"--"}, false, R::Error, {}, {}},
      // Help wins over any mistake before "--", and is an operand after it.
      {{"--bogus", "--help"}, false, R::Help, {}, {}},
      {{"-h", "--count"}, false, R::Help, {}, {}},
      {{"--", "-h"}, true, R::Ok, {}, {"-h"}},
      {{"--he"}, false, R::Error, {}, {}},
  };
  // One after another in one process, as getopt_long keeps state between runs.
  for (const Case& c : cases) {
    Seen seen;
    Words operands;
    const cmdline::Result result = cmdline::Parse(kTable, seen, c.words, c.operandsAllowed ? &operands : nullptr);
    EXPECT_EQ(result, c.result) << Show(c.words);
    if (result != cmdline::Result::Ok || c.result != cmdline::Result::Ok) continue;
    EXPECT_EQ(seen.takes, c.takes) << Show(c.words);
    EXPECT_EQ(operands, c.operands) << Show(c.words);
  }
}

TEST(CommandLineTest, OptionsAfterOperandsCountUnderPosixlyCorrect) {
  // Scripts run with POSIXLY_CORRECT set, which makes getopt stop at the first operand.
  ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
  Seen seen;
  Words operands;
  const cmdline::Result result = cmdline::Parse(kTable, seen, {"line", "--flag", "--count", "2"}, &operands);
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(result, cmdline::Result::Ok);
  EXPECT_EQ(seen.takes, (Words{"flag", "count=2"}));
  EXPECT_EQ(operands, (Words{"line"}));
}

TEST(CommandLineTest, OperandsOnlyRefuseEveryOption) {
  Words operands;
  EXPECT_EQ(cmdline::ParseOperands({"192.168.1.1", "-"}, operands), cmdline::Result::Ok);
  EXPECT_EQ(operands, (Words{"192.168.1.1", "-"}));
  for (const Words& words : {Words{"--json"}, Words{"-1"}, Words{"a", "--x=1"}}) {
    Words none;
    EXPECT_EQ(cmdline::ParseOperands(words, none), cmdline::Result::Error) << Show(words);
  }
}

TEST(CommandLineTest, OptionListPutsTheHelpTextsInOneColumn) {
  EXPECT_EQ(cmdline::OptionList(cmdline::OptionInfos(kTable)),
            "  --count N    a number\n"
            "  --path PATH  a path\n"
            "  --flag       a flag\n"
            "  --flag-two   a flag whose name starts with another's\n");
  EXPECT_EQ(cmdline::OptionList({}), "");
}

}  // namespace
