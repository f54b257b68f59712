#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/Command.h"

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

void PrintHelp(FILE* out) {
  std::fprintf(out, "usage: nasfinder-cli COMMAND [ARG...]\n\ncommands:\n");
  for (const auto& c : Registry()) std::fprintf(out, "  %-44s %s\n", c.usage, c.summary);
}
}  // namespace

CommandRegistration::CommandRegistration(const char* name, const char* usage, const char* summary,
                                         CommandFn run) {
  Registry().push_back({name, usage, summary, run});
}

const std::vector<Command>& Commands() { return Registry(); }

int UsageError(const Command& command) {
  std::fprintf(stderr, "usage: nasfinder-cli %s\n", command.usage);
  return 2;
}

int UsageError(const char* name) {
  for (const auto& c : Registry())
    if (std::strcmp(c.name, name) == 0) return UsageError(c);
  PrintHelp(stderr);
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintHelp(stdout);
    return 0;
  }
  for (const auto& c : Registry()) {
    if (name == c.name) return c.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "nasfinder-cli: unknown command '%s'\n", name.c_str());
  PrintHelp(stderr);
  return 2;
}
