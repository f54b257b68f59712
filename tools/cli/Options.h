#pragma once
// Small argument helpers shared by the commands of nasfinder-cli.

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/File.h"

// A decimal count without sign or junk, at most 2^32 - 1.
inline bool ParseCount(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xffffffffu) return false;
  out = v;
  return true;
}

// Every byte of a stream.
inline std::string ReadAll(FILE* in) {
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
  return bytes;
}

// How a command that prints text from the network writes it: escaped where standard
// output is a terminal, so that a peer cannot send the terminal control sequences, and
// byte for byte into a pipe or a file; --raw and --escape choose either way.
enum class OutputEscaping { Auto, Raw, Escape };

// Takes "--raw" or "--escape"; false for any other argument.
inline bool ParseEscaping(const std::string& arg, OutputEscaping& out) {
  if (arg == "--raw") {
    out = OutputEscaping::Raw;
  } else if (arg == "--escape") {
    out = OutputEscaping::Escape;
  } else {
    return false;
  }
  return true;
}

inline bool EscapesOutput(OutputEscaping escaping) {
  if (escaping == OutputEscaping::Auto) return platform::IsTerminal(1);  // standard output
  return escaping == OutputEscaping::Escape;
}
