#pragma once
// One table of options a program or command, parsed by getopt_long, with the option list
// of its --help printed from the same table. A usage error is reported by returning
// false; the caller prints its own usage line and exits with status 2.
//
// Only whole option names count (getopt_long would take any unique prefix, and a prefix
// that works today breaks the day a longer option joins the table). A value follows as
// the next word, whatever it starts with, or after '=' (--count=3). A word that starts
// with one '-' is an option too, and no table has short ones. What follows "--" is
// operands, untouched. Main thread only: getopt_long's state belongs to the process.

#include <span>
#include <string>
#include <vector>

namespace cmdline {

// What --help shows of an option, and whether it takes a value.
struct OptionInfo {
  const char* name;   // "count" for --count
  const char* value;  // the value's name in help ("N"), or null for a flag
  const char* help;   // one line
};

// An option of a table over the settings S it fills in; take returns false to refuse
// the value (or a flag given where it may not be).
template <class S>
struct Option {
  OptionInfo info;
  bool (*take)(S& settings, const std::string& value);
};

enum class Result { Ok, Help, Error };

// "--help" or "-h" anywhere before a "--" asks for help, whatever else the words hold
// (a value that reads "-h" too): help is never refused for a mistake next to it.
bool AsksForHelp(const std::vector<std::string>& words);

// The core: Help when AsksForHelp, else calls take(index, value) for each option in the order given. Operands go to
// *operands in order; with operands null any operand (or a "--") is an error.
Result Parse(std::span<const OptionInfo> options, const std::vector<std::string>& words,
             bool (*take)(void* context, size_t index, const std::string& value), void* context,
             std::vector<std::string>* operands);

// The option list of a --help: "  --name VALUE  help", one a line, the help texts in
// one column; empty for no options.
std::string OptionList(std::span<const OptionInfo> options);

template <class S>
std::vector<OptionInfo> OptionInfos(std::span<const Option<S>> table) {
  std::vector<OptionInfo> infos;
  infos.reserve(table.size());
  for (const Option<S>& option : table) infos.push_back(option.info);
  return infos;
}

template <class S, size_t N>
std::vector<OptionInfo> OptionInfos(const Option<S> (&table)[N]) {
  return OptionInfos(std::span<const Option<S>>(table));
}

// Parses with the table into settings.
template <class S>
Result Parse(std::span<const Option<S>> table, S& settings, const std::vector<std::string>& words,
             std::vector<std::string>* operands = nullptr) {
  struct Context {
    std::span<const Option<S>> table;
    S* settings;
  } context{table, &settings};
  return Parse(
      OptionInfos(table), words,
      [](void* c, size_t index, const std::string& value) {
        auto* context = static_cast<Context*>(c);
        return context->table[index].take(*context->settings, value);
      },
      &context, operands);
}

template <class S, size_t N>
Result Parse(const Option<S> (&table)[N], S& settings, const std::vector<std::string>& words,
             std::vector<std::string>* operands = nullptr) {
  return Parse(std::span<const Option<S>>(table), settings, words, operands);
}

// A program or command without options: only operands (a "-" word is one; "-x" is not).
Result ParseOperands(const std::vector<std::string>& words, std::vector<std::string>& operands);

}  // namespace cmdline
