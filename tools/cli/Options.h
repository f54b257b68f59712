#pragma once
// Small argument helpers shared by the commands of nasfinder-cli: value parsers and the
// option table entries more than one command has.

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/DeviceListSourceSink.h"
#include "platform/File.h"
#include "tools/args/CommandLine.h"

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

// --raw and --escape of a command whose settings S hold `escaping`; the last one given counts.
template <class S>
cmdline::Option<S> RawOption() {
  return {{"raw", nullptr, "write the text as it came, also on a terminal"}, [](S& s, const std::string&) {
            s.escaping = OutputEscaping::Raw;
            return true;
          }};
}

template <class S>
cmdline::Option<S> EscapeOption() {
  return {{"escape", nullptr, "escape control characters, also into a pipe or a file"}, [](S& s, const std::string&) {
            s.escaping = OutputEscaping::Escape;
            return true;
          }};
}

inline bool EscapesOutput(OutputEscaping escaping) {
  if (escaping == OutputEscaping::Auto) return platform::IsTerminal(1);  // standard output
  return escaping == OutputEscaping::Escape;
}

// --source LIST of a command whose settings S hold `sources`: any of the announcements,
// the DNS-SD hosts of the system's avahi-daemon and the WS-Discovery hosts (default all),
// as the window takes it.
template <class S>
cmdline::Option<S> SourceOption() {
  return {{"source", "LIST", "where devices come from: announce,dns-sd,ws-discovery (default) or a part"},
          [](S& s, const std::string& v) { return SourceChoice::Parse(v, s.sources); }};
}
