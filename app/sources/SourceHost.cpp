/*
 * Maps each ServiceKind to its DNS-SD type, URL scheme and usual port through one table function,
 * and builds from it the open URL and the ordered name-value facts a host's details show.
 * ServiceTypeName, IsFileService and OpenUrl all read Info, so a kind's scheme decides both
 * whether it counts as a file service and whether a URL can be made for it.
 */
#include "app/sources/SourceHost.h"

namespace sources {

namespace {

struct KindInfo {
  std::string_view type;
  std::string_view scheme;  // empty: nothing to open
  uint16_t usualPort;
};

// An enum value outside the listed cases falls to the final return, an empty entry that reads as
// no type and no file service.
KindInfo Info(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::kSmb: return {"_smb._tcp", "smb", 445};
    case ServiceKind::kAfp: return {"_afpovertcp._tcp", "afp", 548};
    case ServiceKind::kNfs: return {"_nfs._tcp", "nfs", 2049};
    case ServiceKind::kWebDavs: return {"_webdavs._tcp", "davs", 443};
    case ServiceKind::kWebDav: return {"_webdav._tcp", "http", 80};
    case ServiceKind::kAdisk: return {"_adisk._tcp", "", 0};
    case ServiceKind::kDeviceInfo: return {"_device-info._tcp", "", 0};
  }
  return {"", "", 0};
}

}  // namespace

std::string_view ServiceTypeName(ServiceKind kind) { return Info(kind).type; }

std::string_view SourceName(SourceKind kind) { return kind == SourceKind::kDnsSd ? "dns-sd" : "ws-discovery"; }

bool IsFileService(ServiceKind kind) { return !Info(kind).scheme.empty(); }

std::string OpenUrl(ServiceKind kind, std::string_view address, uint16_t port) {
  const KindInfo info = Info(kind);
  if (info.scheme.empty() || address.empty()) return {};
  std::string url(info.scheme);
  url += "://";
  if (address.find(':') != std::string_view::npos) {
    url += '[';
    const std::size_t zone = address.find('%');
    url += address.substr(0, zone);
    if (zone != std::string_view::npos) {
      url += "%25";
      url += address.substr(zone + 1);
    }
    url += ']';
  } else {
    url += address;
  }
  if (port != 0 && port != info.usualPort) url += ':' + std::to_string(port);
  url += '/';
  return url;
}

std::vector<std::pair<std::string, std::string>> SourceHost::Facts() const {
  std::vector<std::pair<std::string, std::string>> facts;
  facts.emplace_back("source", std::string(SourceName(source)));
  for (const SourceService& s : services) {
    facts.emplace_back("service", std::string(ServiceTypeName(s.kind)) + " " + std::to_string(s.port));
  }
  if (!model.empty()) facts.emplace_back("model", model);
  if (backupDisk) facts.emplace_back("backup-disk", "yes");
  // DNS-SD hosts always get a host fact, even with an empty hostName; WS-Discovery gives the
  // computer only when known.
  if (source == SourceKind::kDnsSd) {
    facts.emplace_back("host", hostName);
  } else {
    if (!hostName.empty()) facts.emplace_back("computer", hostName);
    // "Workgroup:GROUP" → workgroup=GROUP, "Domain:NAME" → domain=NAME.
    if (const std::size_t colon = workgroup.find(':'); colon != std::string::npos) {
      // The prefix is lowercased in ASCII, so "Domain:CORP" and "DOMAIN:CORP" both give
      // domain=CORP; any other prefix is reported as workgroup with the text after the first
      // colon.
      std::string name = workgroup.substr(0, colon);
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      facts.emplace_back(name == "domain" ? "domain" : "workgroup", workgroup.substr(colon + 1));
    } else if (!workgroup.empty()) {
      facts.emplace_back("workgroup", workgroup);
    }
  }
  for (const std::string& a : addresses) facts.emplace_back("address", a);
  if (!openUrl.empty()) facts.emplace_back("open", openUrl);
  return facts;
}

}  // namespace sources
