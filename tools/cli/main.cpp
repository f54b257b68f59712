#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/Command.h"

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

void PrintHelp(FILE* out) {
  std::fprintf(out, "usage: nasfinder-cli COMMAND [ARG...]\n\ncommands:\n");
  // Usage and summary on lines of their own: the longer usages leave no room for a column.
  for (const auto& c : Registry()) std::fprintf(out, "  %s\n      %s\n", c.usage, c.summary);
  std::fprintf(out, "\n'nasfinder-cli COMMAND --help' describes one command; see also nasfinder-cli(1).\n");
}

void PrintCommandHelp(const Command& c) {
  std::printf("usage: nasfinder-cli %s\n%s\n", c.usage, c.summary);
  if (!c.options.empty()) std::printf("\n%s", cmdline::OptionList(c.options).c_str());
  if (c.details != nullptr) std::printf("\n%s", c.details);
}

const Command* Find(const std::string& name) {
  for (const auto& c : Registry())
    if (name == c.name) return &c;
  return nullptr;
}
}  // namespace

CommandRegistration::CommandRegistration(const char* name, const char* usage, const char* summary, CommandFn run,
                                         std::vector<cmdline::OptionInfo> options, const char* details) {
  Registry().push_back({name, usage, summary, run, std::move(options), details});
}

const std::vector<Command>& Commands() { return Registry(); }

int UsageError(const Command& command) {
  std::fprintf(stderr, "usage: nasfinder-cli %s\n", command.usage);
  return 2;
}

int UsageError(const char* name) {
  if (const Command* c = Find(name)) return UsageError(*c);
  PrintHelp(stderr);
  return 2;
}

int main(int argc, char** argv) {
  // A write past the file-size limit then fails (EFBIG) instead of ending the program,
  // so a save cleans up its temporary file and says it failed.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) {
    PrintHelp(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    if (argc == 2) {
      PrintHelp(stdout);
      return 0;
    }
    if (const Command* c = Find(argv[2]); c && argc == 3) {
      PrintCommandHelp(*c);
      return 0;
    }
    PrintHelp(stderr);
    return 2;
  }
  const Command* command = Find(name);
  if (!command) {
    std::fprintf(stderr, "nasfinder-cli: unknown command '%s'\n", name.c_str());
    PrintHelp(stderr);
    return 2;
  }
  // Help is answered here, so no command has to; what follows "--" is the command's.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (cmdline::AsksForHelp(args)) {
    PrintCommandHelp(*command);
    return 0;
  }
  return command->run(args);
}
