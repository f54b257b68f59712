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

// Parses INI text and reads it.
bool ParseAnnounceConfig(std::u16string_view text, std::string_view where, AnnounceConfig& out, std::string& error);

// Loads the file at `path`. A missing or empty file gives the defaults (and `missing`
// is set for a missing one); an unreadable one is an error.
bool LoadAnnounceConfig(const std::string& path, AnnounceConfig& out, std::string& error, bool* missing = nullptr);

// The reason a free line "name=value" cannot be sent as one, or empty when it can.
std::string FreeLineProblem(std::u16string_view name, std::u16string_view value);
