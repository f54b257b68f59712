#pragma once
// What a discovery source knows of one host in one family: the facts a device row takes
// (key, label, details, the URL to open) and its liveness (a receive time the source
// refreshes while the host answers). Plain data, UTF-8 text; names come from the LAN and
// are held as they came (bounded in length): whoever prints them escapes them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sources {

enum class HostFamily { kV4, kV6 };

// The discovery source a host comes from.
enum class SourceKind { kDnsSd, kWsDiscovery };
// "dns-sd", "ws-discovery": the name the --source switch, the details and JSON use.
std::string_view SourceName(SourceKind kind);

// The DNS-SD service types browsed, in the order a host's file services are preferred
// (the first one a host publishes gives its open URL, its label and its liveness port).
enum class ServiceKind { kSmb, kAfp, kNfs, kWebDavs, kWebDav, kAdisk, kDeviceInfo };
inline constexpr ServiceKind kAllServiceKinds[] = {ServiceKind::kSmb,       ServiceKind::kAfp,    ServiceKind::kNfs,
                                                   ServiceKind::kWebDavs,   ServiceKind::kWebDav, ServiceKind::kAdisk,
                                                   ServiceKind::kDeviceInfo};

// "_smb._tcp" and so on.
std::string_view ServiceTypeName(ServiceKind kind);
// A service one can open (SMB, AFP, NFS, WebDAV); _adisk and _device-info only describe.
bool IsFileService(ServiceKind kind);

struct SourceService {
  ServiceKind kind = ServiceKind::kSmb;
  uint16_t port = 0;
  friend bool operator==(const SourceService&, const SourceService&) = default;
};

struct SourceHost {
  SourceKind source = SourceKind::kDnsSd;
  std::string key;  // stable across runs: "dns-sd:<host name>", "ws-discovery:<endpoint>"
  HostFamily family = HostFamily::kV4;
  std::string label;      // the service instance name; the computer name (or the address until it is known)
  std::string hostName;   // DNS-SD: the SRV target ("nas.local"); WS-Discovery: the computer name
  std::string workgroup;  // WS-Discovery: "Workgroup:GROUP" or "Domain:NAME" as the host says it
  std::vector<SourceService> services;  // in ServiceKind order, each kind once
  std::string model;                    // from _device-info's TXT "model"
  bool backupDisk = false;              // publishes _adisk
  std::vector<std::string> addresses;   // "192.0.2.7", "fe80::1%eth0"
  // The same addresses as the receivers write a sender's address without its port
  // ("FE80::1%3": TQSocketAddress text), so that a row can be matched to a sender.
  std::vector<std::string> senderAddresses;
  std::string openUrl;  // "smb://192.0.2.7/", "smb://[fe80::1%25eth0]/"
  bool alive = true;
  int64_t receivedMs = 0;  // wall-clock ms of the last sign of life

  // The details facts in order, as name and value: source, each service with its port,
  // model, backup disk, host name (DNS-SD) or computer name and workgroup or domain
  // (WS-Discovery), each address, the address to open.
  std::vector<std::pair<std::string, std::string>> Facts() const;
  friend bool operator==(const SourceHost&, const SourceHost&) = default;
};

// The URL that opens a host's shares: the first file service's scheme, the address in
// URL form (IPv6 in brackets, the zone's '%' as "%25"), the port when it is not the
// scheme's usual one. Empty without a file service or an address.
std::string OpenUrl(ServiceKind kind, std::string_view address, uint16_t port);

}  // namespace sources
