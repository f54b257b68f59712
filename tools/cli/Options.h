#pragma once
// Small argument helpers shared by the commands of nasfinder-cli.

#include <cstdint>
#include <cstdio>
#include <string>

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
