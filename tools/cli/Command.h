#pragma once
// The command registry of nasfinder-cli. Each command lives in its own tools/cli/*.cpp
// and registers itself with a static CommandRegistration:
//
//   static CommandRegistration reg{"addr", "addr TEXT...", "Parse socket address texts.", RunAddr};
//
// A command may add a few lines of details (its output format), which its own --help
// prints after the summary.
//
// A command gets its arguments after the command name and returns the exit status:
// 0 success, 1 failure, 2 bad arguments (after printing its usage line to stderr).
// main() answers "--help" and "-h" for every command from its usage and summary before
// the command runs, so a command never sees them (unless they follow a "--"). Every
// command is also documented in docs/nasfinder-cli.1; tests/cli_help_test.sh keeps the two
// matched.

#include <string>
#include <vector>

using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* usage;    // e.g. "addr TEXT..."
  const char* summary;  // one line for --help
  CommandFn run;
  const char* details;  // lines for the command's own --help, each ending in LF; may be null
};

struct CommandRegistration {
  CommandRegistration(const char* name, const char* usage, const char* summary, CommandFn run,
                      const char* details = nullptr);
};

const std::vector<Command>& Commands();

// Prints "usage: nasfinder-cli <usage>" to stderr and returns 2.
int UsageError(const Command& command);
int UsageError(const char* name);
