#pragma once
// The announcing service's configuration, read with the INI file layer from a file such
// as /etc/nasfinder/announce.ini:
//
//   [announce]
//   id = NAS-01            ; the first line of every announcement (default: host name)
//   interval = 1000        ; ms between two rounds, 100 to 1500
//   port = 30002           ; the fixed source port, 1 to 65535
//   interfaces = eth0 wlan0 ; default: every interface that is up, not loopback, multicast
//   families = ipv4, ipv6  ; default: both
//   [lines]
//   model = DS-1           ; each sent as one free line "model=DS-1", in file order
//
// Lines starting with "#" or ";" and blank lines are comments. Anything else that the
// service would not use, or that a finder would read as something other than a free
// line, is an error naming its line: a finder must read back exactly what is written.
// The file is UTF-8 (a byte-order mark at its start is skipped), or UTF-16LE with its
// byte-order mark; LF and CRLF both end a line, mixed as they come. A byte that is not
// UTF-8, or a NUL, is an error naming its line too: no other encoding is guessed.
//
// Plain data and pure functions; one thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IniFileManager;

struct AnnounceConfig {
  static constexpr uint32_t kDefaultIntervalMs = 1000;
  // Finders drop a device silent for more than 2 s: a round must come well before.
  static constexpr uint32_t kMinIntervalMs = 100;
  static constexpr uint32_t kMaxIntervalMs = 1500;
  static constexpr uint16_t kDefaultPort = 30002;

  std::u16string id;  // empty: the host name
  uint32_t intervalMs = kDefaultIntervalMs;
  uint16_t port = kDefaultPort;
  std::vector<std::string> interfaces;  // empty: every interface that qualifies
  bool v4 = true;
  bool v6 = true;
  std::vector<std::u16string> lines;  // "name=value", in file order

  bool operator==(const AnnounceConfig&) const = default;
};

// Reads a parsed document (every line of the text one key or header, as the parser
// keeps them). On an error: false, and `error` is "WHERE:LINE: what is wrong".
bool ReadAnnounceConfig(const IniFileManager& document, std::string_view where, AnnounceConfig& out,
                        std::string& error);

// Parses text whose lines end with LF or CRLF and reads it.
bool ParseAnnounceConfig(std::u16string_view text, std::string_view where, AnnounceConfig& out, std::string& error);

// Checks that `bytes` are UTF-8 (or UTF-16LE after its byte-order mark) without NUL,
// then parses and reads them.
bool ParseAnnounceConfigBytes(std::string_view bytes, std::string_view where, AnnounceConfig& out, std::string& error);

// The largest file read; the settings and free lines that fit one announcement take a
// few KiB.
inline constexpr size_t kMaxAnnounceConfigBytes = 1 << 20;

// Loads the file at `path`. A missing or empty file gives the defaults (and `missing`
// is set for a missing one); one that cannot be read is an error with the system's
// reason.
bool LoadAnnounceConfig(const std::string& path, AnnounceConfig& out, std::string& error, bool* missing = nullptr);

// The reason `id` cannot be the first line of an announcement, or empty when it can.
std::string IdProblem(std::u16string_view id);

// The reason a free line "name=value" cannot be sent as one, or empty when it can.
std::string FreeLineProblem(std::u16string_view name, std::u16string_view value);

// The host name made into an id by the rules of a configured one, cleaned instead of
// refused (the administrator of the file may not be the one who named the machine): a
// byte that is not UTF-8 is read as Latin-1 (C1 controls dropped), control characters
// and surrounding blanks are dropped, and a leading "[" that would make finders read
// "[Val]" or "[Sec]" as a reference goes. `changes` says what was done, for the log;
// empty when the name is taken as it is. `id` may come out empty.
struct HostNameId {
  std::u16string id;
  std::string changes;
};
HostNameId IdFromHostName(std::string_view hostName);

// `text` for a log line: control characters and bytes that are not UTF-8 as \xNN, so
// that no name from elsewhere splits a line or reaches a terminal as a control sequence.
std::string LogSafe(std::string_view text);
