#include "tools/args/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace cmdline {

namespace {

constexpr int kFirstLong = 256;  // getopt_long's code of table entry i is kFirstLong + i

// The word held the option's whole name, alone or before '='.
bool IsWholeName(const char* word, const char* name) {
  if (std::strncmp(word, "--", 2) != 0) return false;
  const size_t length = std::strlen(name);
  return std::strncmp(word + 2, name, length) == 0 && (word[2 + length] == '\0' || word[2 + length] == '=');
}

}  // namespace

bool AsksForHelp(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

Result Parse(std::span<const OptionInfo> options, const std::vector<std::string>& words,
             bool (*take)(void* context, size_t index, const std::string& value), void* context,
             std::vector<std::string>* operands) {
  if (AsksForHelp(words)) return Result::Help;
  std::vector<option> longs;
  longs.reserve(options.size() + 1);
  for (size_t i = 0; i < options.size(); ++i) {
    longs.push_back({options[i].name, options[i].value != nullptr ? required_argument : no_argument, nullptr,
                     kFirstLong + static_cast<int>(i)});
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  // getopt_long wants writable words and a program name before them.
  std::vector<std::string> copies;
  copies.reserve(words.size() + 1);
  copies.emplace_back("-");
  copies.insert(copies.end(), words.begin(), words.end());
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // "-": operands come back in order (code 1), whatever POSIXLY_CORRECT says; ":": a
  // missing value is told apart, and nothing is printed (opterr too).
  opterr = 0;
  optind = 0;  // glibc: start afresh
  for (;;) {
    const int before = optind == 0 ? 1 : optind;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): getopt's state is the process's; main thread only
    const int code = getopt_long(argc, argv.data(), "-:", longs.data(), nullptr);
    if (code == -1) {
      // Moved on without an option: it stepped over "--", and the rest are operands.
      if (optind > before) {
        if (operands == nullptr) return Result::Error;
        operands->insert(operands->end(), words.begin() + (optind - 1), words.end());
      }
      return Result::Ok;
    }
    if (code == 1) {
      if (operands == nullptr) return Result::Error;
      operands->emplace_back(optarg);
      continue;
    }
    if (code < kFirstLong || code >= kFirstLong + static_cast<int>(options.size())) return Result::Error;
    const size_t index = static_cast<size_t>(code - kFirstLong);
    const bool separateValue = optarg != nullptr && optarg == argv[static_cast<size_t>(optind) - 1];
    const char* word = argv[static_cast<size_t>(optind) - (separateValue ? 2 : 1)];
    if (!IsWholeName(word, options[index].name)) return Result::Error;
    if (!take(context, index, optarg != nullptr ? std::string(optarg) : std::string())) return Result::Error;
  }
}

Result ParseOperands(const std::vector<std::string>& words, std::vector<std::string>& operands) {
  return Parse(
      {}, words, [](void*, size_t, const std::string&) { return false; }, nullptr, &operands);
}

std::string OptionList(std::span<const OptionInfo> options) {
  auto left = [](const OptionInfo& o) {
    std::string text = std::string("--") + o.name;
    if (o.value != nullptr) text += std::string(" ") + o.value;
    return text;
  };
  size_t width = 0;
  for (const OptionInfo& o : options) width = std::max(width, left(o).size());
  std::string list;
  for (const OptionInfo& o : options) {
    const std::string name = left(o);
    list += "  " + name + std::string(width - name.size() + 2, ' ') + o.help + "\n";
  }
  return list;
}

}  // namespace cmdline
