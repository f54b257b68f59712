#pragma once
// The command registry of nasfinder-cli. Each command lives in its own tools/cli/*.cpp
// and registers itself with a static CommandRegistration:
//
//   static CommandRegistration reg{"listen", "listen [--count N]", "Print records.", RunListen,
//                                  cmdline::OptionInfos(kOptions)};
//
// A command's options are one table (tools/args): it parses its arguments with it, and
// its --help lists them from it, after the usage line and the summary. A command may add
// a few lines of details (its output format), which its --help prints last.
//
// A command gets its arguments after the command name and returns the exit status:
// 0 success, 1 failure, 2 bad arguments (after printing its usage line to stderr).
// main() answers "--help" and "-h" for every command from its usage and summary before
// the command runs, so a command never sees them (unless they follow a "--"). Every
// command is also documented in docs/nasfinder-cli.1; tests/cli_help_test.sh keeps the two
// matched.

#include <string>
#include <vector>

#include "tools/args/CommandLine.h"

using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* usage;    // e.g. "addr TEXT..."
  const char* summary;  // one line for --help
  CommandFn run;
  std::vector<cmdline::OptionInfo> options;  // its option table, for --help
  const char* details;                       // lines for its --help, each ending in LF; may be null
};

struct CommandRegistration {
  CommandRegistration(const char* name, const char* usage, const char* summary, CommandFn run,
                      std::vector<cmdline::OptionInfo> options = {}, const char* details = nullptr);
};

const std::vector<Command>& Commands();

// Prints "usage: nasfinder-cli <usage>" to stderr and returns 2.
int UsageError(const Command& command);
int UsageError(const char* name);
