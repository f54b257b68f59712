/*
 * Reads WS-Discovery SOAP datagrams and metadata replies with expat, and writes the probe, resolve
 * and get messages sent out. A shared Reader drives expat with namespace processing, refuses
 * DOCTYPE and entity declarations, caps depth, field size and namespace declarations, and hands
 * each element to a subclass as namespace and local name. MessageReader keeps a stack of element
 * kinds to fill a WsdMessage; ComputerReader gathers the text of the first pub:Computer element.
 * WsdMetadataUrl checks an XAddr against the address a datagram came from and rebuilds the URL
 * from that address.
 */
#include "app/sources/WsdMessage.h"

#include <expat.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "net/TQSocketAddress.h"
#include "platform/Utf.h"

namespace sources {

namespace {

constexpr char kSep = '\x01';  // between namespace URI and local name in expat's names
constexpr std::string_view kSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr std::string_view kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr std::string_view kPub = "http://schemas.microsoft.com/windows/pub/2005/07";
// Each declaration in scope takes one slot; a message with more than 128 in scope at once is
// refused.
constexpr std::size_t kMaxNamespaceDecls = 128;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

template <typename F>
void ForEachWord(std::string_view s, F&& f) {
  std::size_t at = 0;
  while (at < s.size()) {
    while (at < s.size() && IsSpace(s[at])) ++at;
    std::size_t end = at;
    while (end < s.size() && !IsSpace(s[end])) ++end;
    if (end > at && !f(s.substr(at, end - at))) return;
    at = end;
  }
}

// expat under the rules every reader here shares: no DOCTYPE, bounded depth, fields and
// namespace declarations in scope; a subclass sees elements as (namespace, local name).
class Reader {
 public:
  Reader() = default;
  virtual ~Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool Run(std::string_view data, std::size_t limit) {
    // Empty input and input over the caller's limit fail before expat sees them.
    if (data.empty() || data.size() > limit) return false;
    XML_Parser p = XML_ParserCreateNS(nullptr, kSep);
    if (p == nullptr) return false;
    parser_ = p;
    XML_SetUserData(p, this);
    // Any DOCTYPE or entity declaration fails the whole message, so no declared entity is ever
    // honoured.
    XML_SetStartDoctypeDeclHandler(p, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
      static_cast<Reader*>(self)->Fail();
    });
    XML_SetEntityDeclHandler(
        p, [](void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*, const XML_Char*,
              const XML_Char*) { static_cast<Reader*>(self)->Fail(); });
    XML_SetElementHandler(
        p,
        [](void* self, const XML_Char* name, const XML_Char**) {
          auto* r = static_cast<Reader*>(self);
          // Depth counts open elements; the first element deeper than kWsdMaxDepth fails the
          // message.
          if (++r->depth_ > kWsdMaxDepth) return r->Fail();
          const std::string_view n(name);
          // Expat gives a namespaced name as URI, kSep, local name; a name in no namespace has no
          // separator and reaches Start with an empty namespace.
          const std::size_t sep = n.find(kSep);
          if (sep == std::string_view::npos) {
            r->Start({}, n);
          } else {
            r->Start(n.substr(0, sep), n.substr(sep + 1));
          }
        },
        [](void* self, const XML_Char*) {
          auto* r = static_cast<Reader*>(self);
          r->End();
          --r->depth_;
        });
    XML_SetCharacterDataHandler(p, [](void* self, const XML_Char* s, int length) {
      static_cast<Reader*>(self)->Text(std::string_view(s, static_cast<std::size_t>(length)));
    });
    XML_SetNamespaceDeclHandler(
        p,
        [](void* self, const XML_Char* prefix, const XML_Char* uri) {
          auto* r = static_cast<Reader*>(self);
          if (r->namespaces_.size() >= kMaxNamespaceDecls) return r->Fail();
          // Declarations are pushed as they come and the end handler pops the newest, following
          // expat's nesting; a null prefix, the default namespace, is stored as empty.
          r->namespaces_.emplace_back(prefix != nullptr ? prefix : "", uri != nullptr ? uri : "");
        },
        [](void* self, const XML_Char*) {
          auto* r = static_cast<Reader*>(self);
          if (!r->namespaces_.empty()) r->namespaces_.pop_back();
        });
    // The message counts only if expat parsed all of it and no handler called Fail.
    const bool ok = XML_Parse(p, data.data(), static_cast<int>(data.size()), XML_TRUE) == XML_STATUS_OK && !failed_;
    XML_ParserFree(p);
    parser_ = nullptr;
    return ok;
  }

 protected:
  virtual void Start(std::string_view ns, std::string_view local) = 0;
  virtual void End() = 0;
  virtual void Text(std::string_view text) = 0;

  void Fail() {
    // Only the first call stops the parser; later calls return at once.
    if (failed_) return;
    failed_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
  // Appends to a field, refusing the message past kWsdMaxFieldBytes.
  void Append(std::string& field, std::string_view text) {
    if (field.size() + text.size() > kWsdMaxFieldBytes) return Fail();
    field += text;
  }
  // The namespace a QName's prefix stands for where it is read; empty when unbound.
  std::string_view Resolve(std::string_view prefix) const {
    // Searching from the newest declaration lets an inner binding of a prefix hide an outer one,
    // and the empty prefix finds the default namespace; QNames inside text need this, as expat
    // resolves only element names.
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return {};
  }

 private:
  XML_Parser parser_ = nullptr;
  std::size_t depth_ = 0;
  bool failed_ = false;
  std::vector<std::pair<std::string, std::string>> namespaces_;
};

class MessageReader final : public Reader {
 public:
  explicit MessageReader(WsdMessage& out) : out_(out) {}

 private:
  enum class Kind {
    kOther,
    kEnvelope,
    kHeader,
    kBody,
    kMatches,
    kEndpoint,
    kReference,
    kAction,
    kMessageId,
    kRelatesTo,
    kAddress,
    kTypes,
    kXAddrs,
    kMetadataVersion
  };

  // Classifies an element only by its parent's kind, so known names count only at their path:
  // Envelope at the root, Header and Body under it, Hello, Bye or a Matches list in Body, then the
  // endpoint's Types, XAddrs, MetadataVersion and EndpointReference/Address; anything else, and
  // everything under it, is kOther.
  Kind KindOf(Kind parent, std::string_view ns, std::string_view local) const {
    const std::size_t depth = stack_.size();
    // A root other than soap:Envelope makes the whole tree kOther, so the message parses with
    // nothing filled.
    if (depth == 0) return ns == kSoap && local == "Envelope" ? Kind::kEnvelope : Kind::kOther;
    switch (parent) {
      case Kind::kEnvelope:
        if (ns != kSoap) return Kind::kOther;
        if (local == "Header") return Kind::kHeader;
        if (local == "Body") return Kind::kBody;
        return Kind::kOther;
      case Kind::kHeader:
        if (ns != kAddressing) return Kind::kOther;
        if (local == "Action") return Kind::kAction;
        if (local == "MessageID") return Kind::kMessageId;
        if (local == "RelatesTo") return Kind::kRelatesTo;
        return Kind::kOther;
      case Kind::kBody:
        if (ns != kDiscovery) return Kind::kOther;
        if (local == "Hello" || local == "Bye") return Kind::kEndpoint;
        if (local == "ProbeMatches" || local == "ResolveMatches") return Kind::kMatches;
        return Kind::kOther;
      case Kind::kMatches:
        return ns == kDiscovery && (local == "ProbeMatch" || local == "ResolveMatch") ? Kind::kEndpoint : Kind::kOther;
      case Kind::kEndpoint:
        if (ns == kAddressing && local == "EndpointReference") return Kind::kReference;
        if (ns != kDiscovery) return Kind::kOther;
        if (local == "Types") return Kind::kTypes;
        if (local == "XAddrs") return Kind::kXAddrs;
        if (local == "MetadataVersion") return Kind::kMetadataVersion;
        return Kind::kOther;
      case Kind::kReference: return ns == kAddressing && local == "Address" ? Kind::kAddress : Kind::kOther;
      default: return Kind::kOther;
    }
  }

  void Start(std::string_view ns, std::string_view local) override {
    const Kind parent = stack_.empty() ? Kind::kOther : stack_.back();
    const Kind kind = KindOf(parent, ns, local);
    if (kind == Kind::kEndpoint) {
      // Each Hello, Bye, ProbeMatch or ResolveMatch opens a new endpoint and the fields read until
      // the next one go to it; past kWsdMaxEndpoints the message is refused.
      if (out_.endpoints.size() >= kWsdMaxEndpoints) return Fail();
      out_.endpoints.emplace_back();
    }
    // Text is kept for one element at a time: a child's start drops what its parent had gathered
    // so far.
    text_.clear();
    stack_.push_back(kind);
  }

  void Text(std::string_view text) override {
    if (stack_.empty()) return;
    switch (stack_.back()) {
      case Kind::kAction:
      case Kind::kMessageId:
      case Kind::kRelatesTo:
      case Kind::kAddress:
      case Kind::kTypes:
      case Kind::kXAddrs:
      // Text may arrive in several pieces, so it is appended, and the message is refused once a
      // field passes kWsdMaxFieldBytes.
      case Kind::kMetadataVersion: Append(text_, text); break;
      default: break;
    }
  }

  void End() override {
    if (stack_.empty()) return;
    const Kind kind = stack_.back();
    stack_.pop_back();
    const std::string_view value = Trim(text_);
    // Fields attach to the latest endpoint; outside any endpoint they are dropped.
    WsdEndpoint* endpoint = out_.endpoints.empty() ? nullptr : &out_.endpoints.back();
    switch (kind) {
      case Kind::kAction: action_ = value; break;
      case Kind::kMessageId: out_.messageId = value; break;
      case Kind::kRelatesTo: out_.relatesTo = value; break;
      case Kind::kAddress:
        if (endpoint != nullptr) endpoint->address = value;
        break;
      case Kind::kTypes:
        if (endpoint == nullptr) break;
        endpoint->hasTypes = true;
        // Types holds space-separated QNames; one marks a computer only when its local name is
        // Computer and its prefix resolves to the pub namespace where it is read, so an unbound
        // prefix does not count; hasTypes is set even when none matches.
        ForEachWord(value, [&](std::string_view qname) {
          const std::size_t colon = qname.find(':');
          const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
          const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
          if (local == "Computer" && Resolve(prefix) == kPub) endpoint->computer = true;
          return true;
        });
        break;
      case Kind::kXAddrs:
        if (endpoint == nullptr) break;
        ForEachWord(value, [&](std::string_view url) {
          if (endpoint->xaddrs.size() >= kWsdMaxXAddrs) return false;
          endpoint->xaddrs.emplace_back(url);
          return true;
        });
        break;
      case Kind::kMetadataVersion:
        if (endpoint == nullptr) break;
        endpoint->metadataVersion = 0;
        for (char c : value) {
          // Any non-digit, including a sign, or a coming overflow gives 0: a value up to 429496728
          // times ten plus 9 is at most 4294967289, within uint32; empty text also leaves 0.
          if (c < '0' || c > '9' || endpoint->metadataVersion > 429496728u) {
            endpoint->metadataVersion = 0;
            break;
          }
          endpoint->metadataVersion = endpoint->metadataVersion * 10 + static_cast<uint32_t>(c - '0');
        }
        break;
      default: break;
    }
    text_.clear();
  }

 public:
  void Finish() {
    constexpr std::string_view kBase = "http://schemas.xmlsoap.org/ws/2005/04/discovery/";
    out_.action = WsdAction::kOther;
    // The action must be the discovery base plus a non-empty name; the base alone, another prefix
    // or an unknown name leaves kOther.
    if (action_.size() <= kBase.size() || action_.compare(0, kBase.size(), kBase) != 0) return;
    const std::string_view name = std::string_view(action_).substr(kBase.size());
    if (name == "Hello") out_.action = WsdAction::kHello;
    if (name == "Bye") out_.action = WsdAction::kBye;
    if (name == "Probe") out_.action = WsdAction::kProbe;
    if (name == "ProbeMatches") out_.action = WsdAction::kProbeMatches;
    if (name == "Resolve") out_.action = WsdAction::kResolve;
    if (name == "ResolveMatches") out_.action = WsdAction::kResolveMatches;
  }

 private:
  WsdMessage& out_;
  std::vector<Kind> stack_;
  std::string text_;
  std::string action_;
};

class ComputerReader final : public Reader {
 public:
  std::string text;
  bool found = false;

 private:
  void Start(std::string_view ns, std::string_view local) override {
    ++depth_;
    // Records the depth of the first pub:Computer element at any level; text is gathered while
    // inside it, its children's text included, and found is set when it closes, so later Computer
    // elements are ignored.
    if (!found && inside_ == 0 && ns == kPub && local == "Computer") inside_ = depth_;
  }
  void End() override {
    if (inside_ != 0 && depth_ == inside_) {
      inside_ = 0;
      found = true;
    }
    --depth_;
  }
  void Text(std::string_view t) override {
    if (inside_ != 0 && !found) Append(text, t);
  }
  std::size_t depth_ = 0;
  std::size_t inside_ = 0;
};

// Escapes the five XML special characters so text can go in element content or attribute values;
// other bytes pass unchanged.
std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr std::string_view kEnvelopeStart =
    R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" )"
    R"(xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" )"
    R"(xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery" )"
    R"(xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof" )"
    R"(xmlns:pub="http://schemas.microsoft.com/windows/pub/2005/07"><soap:Header>)";

// to and messageId are escaped, while action and body go in as given, so callers pass them as
// ready XML, as WsdResolveMessage does by escaping the endpoint itself.
std::string Envelope(std::string_view to, std::string_view action, std::string_view messageId, std::string_view body) {
  std::string out(kEnvelopeStart);
  out += "<wsa:To>";
  out += Escape(to);
  out += "</wsa:To><wsa:Action>";
  out += action;
  out += "</wsa:Action><wsa:MessageID>";
  out += Escape(messageId);
  out += "</wsa:MessageID>";
  out += "<wsa:ReplyTo><wsa:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:Address>";
  out += "</wsa:ReplyTo></soap:Header><soap:Body>";
  out += body;
  out += "</soap:Body></soap:Envelope>";
  return out;
}

constexpr std::string_view kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";

}  // namespace

bool ParseWsdMessage(std::string_view data, WsdMessage& out) {
  // out is reset first and again on failure, so a refused message never leaves partial fields.
  out = WsdMessage{};
  MessageReader reader(out);
  if (!reader.Run(data, kWsdMaxDatagramBytes)) {
    out = WsdMessage{};
    return false;
  }
  // The action is decided only after a successful parse, from the whole Action text.
  reader.Finish();
  return true;
}

bool ParseWsdComputer(std::string_view data, WsdComputer& out) {
  out = WsdComputer{};
  ComputerReader reader;
  if (!reader.Run(data, kWsdMaxMetadataBytes) || !reader.found) return false;
  // The text is split at its first '/': "NAS /Workgroup:HOME" gives name "NAS" and workgroup
  // "Workgroup:HOME"; with no slash the workgroup stays empty.
  const std::string_view text = Trim(reader.text);
  const std::size_t slash = text.find('/');
  const std::string_view name = Trim(text.substr(0, slash));
  // An empty or over-long name refuses the reply, while an over-long workgroup is cut to
  // kWsdMaxNameBytes.
  if (name.empty() || name.size() > kWsdMaxNameBytes) return false;
  out.name = name;
  if (slash != std::string_view::npos) {
    const std::string_view rest = Trim(text.substr(slash + 1));
    out.workgroup = rest.substr(0, kWsdMaxNameBytes);
  }
  return true;
}

bool WsdMetadataUrl(std::string_view xaddr, HostFamily family, const ResolvedAddress& source, std::string& url) {
  url.clear();
  constexpr std::string_view kScheme = "http://";
  if (xaddr.size() <= kScheme.size() || xaddr.size() > 1024) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = xaddr[i] >= 'A' && xaddr[i] <= 'Z' ? static_cast<char>(xaddr[i] - 'A' + 'a') : xaddr[i];
    if (c != kScheme[i]) return false;
  }
  std::string_view rest = xaddr.substr(kScheme.size());
  const std::size_t pathAt = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, pathAt);
  // With no path the URL gets "/"; a path must start with '/' and hold only printable ASCII
  // without '#', so a query is kept but a fragment refuses it.
  std::string_view path = pathAt == std::string_view::npos ? std::string_view("/") : rest.substr(pathAt);
  if (path.front() != '/') return false;
  for (char c : path) {
    if (c <= 0x20 || c >= 0x7f || c == '#') return false;
  }
  std::string_view host;
  std::string_view port;
  // Bracketed hosts are accepted only for IPv6 sources and bare hosts only for IPv4; a colon must
  // be followed by a port.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || after.size() == 1)) return false;
    if (!after.empty()) port = after.substr(1);
    if (family != HostFamily::kV6) return false;
  } else {
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (family != HostFamily::kV4) return false;
  }
  // No zone, user or other decoration: the zone is the datagram's, given apart.
  if (host.empty() || host.find_first_of("%@") != std::string_view::npos) return false;
  // The port defaults to 80 and must be 1 to 65535 in at most five digits, so "0" and "99999" are
  // refused.
  unsigned long portNumber = 80;
  if (!port.empty()) {
    if (port.size() > 5) return false;
    portNumber = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      portNumber = portNumber * 10 + static_cast<unsigned long>(c - '0');
    }
    if (portNumber == 0 || portNumber > 65535) return false;
  }
  TQSocketAddress parsed;
  // The host must parse as an address equal to the datagram's source; the URL is then rebuilt from
  // the source bytes, the port (80 written out when absent) and the path, so a name or another
  // host is refused.
  if (!parsed.SetAddressText(platform::Utf8ToUtf16(host))) return false;
  if (family == HostFamily::kV4) {
    if (parsed.GetFamily() != TQSocketAddress::Family::IPv4 ||
        std::memcmp(&parsed.GetIPv4Record().sin_addr, source.bytes, 4) != 0) {
      return false;
    }
    url = "http://" + FormatV4(source.bytes);
  } else {
    if (parsed.GetFamily() != TQSocketAddress::Family::IPv6 ||
        std::memcmp(&parsed.GetIPv6Record().sin6_addr, source.bytes, 16) != 0) {
      return false;
    }
    url = "http://[" + FormatV6(source.bytes) + "]";
  }
  url += ':' + std::to_string(portNumber);
  url += path;
  return true;
}

std::string WsdProbeMessage(std::string_view messageId) {
  return Envelope(kDiscoveryTo, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe", messageId,
                  "<wsd:Probe><wsd:Types>wsdp:Device</wsd:Types></wsd:Probe>");
}

std::string WsdResolveMessage(std::string_view messageId, std::string_view endpoint) {
  return Envelope(kDiscoveryTo, "http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve", messageId,
                  "<wsd:Resolve><wsa:EndpointReference><wsa:Address>" + Escape(endpoint) +
                      "</wsa:Address></wsa:EndpointReference></wsd:Resolve>");
}

std::string WsdGetMessage(std::string_view messageId, std::string_view endpoint) {
  // A Get is addressed to the endpoint itself and carries an empty body.
  return Envelope(endpoint, "http://schemas.xmlsoap.org/ws/2004/09/transfer/Get", messageId, "");
}

std::string WsdNewMessageId() {
  // Each thread seeds its own generator once from random_device.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const uint64_t hi = random();
  const uint64_t lo = random();
  uint8_t b[16];
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
    b[8 + i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
  }
  // These bits give the version-4, variant-10 layout of a random UUID; the other bits stay random.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  char text[48];
  // The buffer holds the 9-character prefix, 32 hex digits, 4 hyphens and the terminator: 46 of
  // its 48 bytes.
  std::snprintf(text, sizeof text, "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace sources
