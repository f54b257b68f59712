// WS-Discovery messages and the metadata reply read from what real peers sent
// (tests/data/wsd: a wsdd announcer's Hello, ProbeMatches, Bye and GetResponse) and from
// what a hostile peer could send: other prefixes, a DOCTYPE with entities, deep nesting,
// oversize messages and fields, garbage. Also the messages the source writes, read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/sources/WsdMessage.h"

namespace {

using sources::ParseWsdComputer;
using sources::ParseWsdMessage;
using sources::WsdAction;
using sources::WsdComputer;
using sources::WsdMessage;

// Tests the WS-Discovery code. ParseWsdMessage reads a SOAP datagram into a WsdMessage and returns
// false when it refuses the input, ParseWsdComputer takes the computer name and workgroup from a
// metadata reply, and WsdMetadataUrl accepts an XAddr only when it points back at the sender. The
// message writers must produce text that ParseWsdMessage reads back. Inputs are fixtures loaded by
// Fixture from NF_TEST_DATA/wsd, edits of them that push one bound past its limit, and
// hand-written XML. Each table row is checked under SCOPED_TRACE, so a failure names its case.
std::string Fixture(const std::string& name) {
  // Read in binary so the bytes reach the parser unchanged; a file that fails to open yields an
  // empty string.
  std::ifstream in(std::string(NF_TEST_DATA) + "/wsd/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The endpoint address that every wsdd fixture is expected to carry.
constexpr const char* kEndpoint = "urn:uuid:11111111-2222-3333-4444-555555555555";

// Envelope and Body add two levels to the depth of the x elements, so Nest(kWsdMaxDepth - 2)
// reaches exactly kWsdMaxDepth and is accepted, while Nest(kWsdMaxDepth - 1) is one past it;
// Nest(3), for example, is five levels deep.
std::string Nest(int depth) {
  std::string s = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>";
  for (int i = 0; i < depth; ++i) s += "<x>";
  for (int i = 0; i < depth; ++i) s += "</x>";
  return s + "</s:Body></s:Envelope>";
}

// A Hello in other prefixes (and a default namespace) than wsdd's.
constexpr const char* kOtherPrefixes =
    R"(<?xml version="1.0"?><e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope")"
    R"( xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing"><e:Header>)"
    R"(<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ResolveMatches</a:Action>)"
    R"(<a:MessageID> urn:uuid:m1 </a:MessageID><a:RelatesTo>urn:uuid:r1</a:RelatesTo></e:Header><e:Body>)"
    R"(<ResolveMatches xmlns="http://schemas.xmlsoap.org/ws/2005/04/discovery"><ResolveMatch>)"
    R"(<a:EndpointReference><a:Address>urn:uuid:ep</a:Address></a:EndpointReference>)"
    R"(<Types xmlns:c="http://schemas.microsoft.com/windows/pub/2005/07">d:Device c:Computer</Types>)"
    R"(<XAddrs>http://192.0.2.7:8080/x http://[fe80::1]:8080/x</XAddrs><MetadataVersion>7</MetadataVersion>)"
    R"(</ResolveMatch></ResolveMatches></e:Body></e:Envelope>)";

// "pub" bound to another namespace: Computer in it is not a computer.
constexpr const char* kWrongNamespace =
    R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing")"
    R"( xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" xmlns:pub="urn:not-pub"><e:Header>)"
    R"(<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action></e:Header><e:Body>)"
    R"(<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:ep</a:Address></a:EndpointReference>)"
    R"(<d:Types>pub:Computer</d:Types></d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>)";

// Entity b expands to six copies of a; the DOCTYPE is expected to be refused rather than expanded.
constexpr const char* kEntities =
    R"(<?xml version="1.0"?><!DOCTYPE e [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]>)"
    R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body>&b;</e:Body></e:Envelope>)";

// A DOCTYPE naming an external file is refused like any other, so nothing is loaded from it.
constexpr const char* kExternal = R"(<?xml version="1.0"?><!DOCTYPE e SYSTEM "file:///etc/passwd">)"
                                  R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"/>)";

TEST(WsdMessage, ReadsWhatPeersSendAndRefusesWhatTheyMustNot) {
  const std::string hello4 = Fixture("hello-v4.xml");
  const std::string bye = Fixture("bye.xml");
  std::string oversize = hello4;
  // Padding of kWsdMaxDatagramBytes spaces puts the datagram over its bound, whatever the rest
  // weighs.
  oversize.insert(oversize.find("<soap:Body>"), std::string(sources::kWsdMaxDatagramBytes, ' '));
  std::string longField = hello4;
  // Adding kWsdMaxFieldBytes bytes to the address list puts that one field past its bound.
  longField.insert(longField.find("</wsd:XAddrs>"), std::string(sources::kWsdMaxFieldBytes, 'x'));
  std::string manyEndpoints =
      "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Body><d:ProbeMatches>";
  // The <= loop writes kWsdMaxEndpoints + 1 matches, one past the bound.
  for (std::size_t i = 0; i <= sources::kWsdMaxEndpoints; ++i) manyEndpoints += "<d:ProbeMatch/>";
  manyEndpoints += "</d:ProbeMatches></e:Body></e:Envelope>";

  // For refused input, the remaining fields still hold expectations: kOther, an empty id and no
  // endpoints, so a failed parse must leave nothing half-filled.
  struct Case {
    std::string name;
    std::string data;
    bool ok;
    WsdAction action;
    std::string messageId;
    std::string address;
    bool hasTypes;
    bool computer;
    std::vector<std::string> xaddrs;
  };
  // The Hello fixtures carry no Types, so hasTypes and computer are false; kOtherPrefixes expects
  // the padded MessageID trimmed and Computer recognised under the prefix c; kWrongNamespace has
  // Types but no computer; and an element that is not SOAP parses as kOther.
  const std::vector<Case> cases = {
      {"wsdd Hello, IPv4",
       hello4,
       true,
       WsdAction::kHello,
       "urn:uuid:d41a6dee-f9c2-11f1-af3a-a20dc8394201",
       kEndpoint,
       false,
       false,
       {"http://198.18.0.1:5357/11111111-2222-3333-4444-555555555555"}},
      {"wsdd Hello, IPv6",
       Fixture("hello-v6.xml"),
       true,
       WsdAction::kHello,
       "urn:uuid:d41b4dc2-f9c2-11f1-af3a-a20dc8394201",
       kEndpoint,
       false,
       false,
       {"http://[fe80::54cd:3eff:fec4:2c4c]:5357/11111111-2222-3333-4444-555555555555"}},
      {"wsdd ProbeMatches",
       Fixture("probematches.xml"),
       true,
       WsdAction::kProbeMatches,
       "urn:uuid:d56ffd62-f9c2-11f1-af3a-a20dc8394201",
       kEndpoint,
       true,
       true,
       {}},
      {"wsdd Bye",
       bye,
       true,
       WsdAction::kBye,
       "urn:uuid:d76353da-f9c2-11f1-af3a-a20dc8394201",
       kEndpoint,
       false,
       false,
       {}},
      {"other prefixes, default namespace",
       kOtherPrefixes,
       true,
       WsdAction::kResolveMatches,
       "urn:uuid:m1",
       "urn:uuid:ep",
       true,
       true,
       {"http://192.0.2.7:8080/x", "http://[fe80::1]:8080/x"}},
      {"pub bound elsewhere", kWrongNamespace, true, WsdAction::kProbeMatches, "", "urn:uuid:ep", true, false, {}},
      {"DOCTYPE with entities", kEntities, false, WsdAction::kOther, "", "", false, false, {}},
      {"DOCTYPE naming a file", kExternal, false, WsdAction::kOther, "", "", false, false, {}},
      {"undeclared entity", "<a>&x;</a>", false, WsdAction::kOther, "", "", false, false, {}},
      {"nesting at the bound",
       Nest(static_cast<int>(sources::kWsdMaxDepth) - 2),
       true,
       WsdAction::kOther,
       "",
       "",
       false,
       false,
       {}},
      {"nesting past the bound",
       Nest(static_cast<int>(sources::kWsdMaxDepth) - 1),
       false,
       WsdAction::kOther,
       "",
       "",
       false,
       false,
       {}},
      {"deep nesting", Nest(100000), false, WsdAction::kOther, "", "", false, false, {}},
      {"oversize datagram", oversize, false, WsdAction::kOther, "", "", false, false, {}},
      {"oversize field", longField, false, WsdAction::kOther, "", "", false, false, {}},
      {"too many endpoints", manyEndpoints, false, WsdAction::kOther, "", "", false, false, {}},
      {"truncated", hello4.substr(0, hello4.size() / 2), false, WsdAction::kOther, "", "", false, false, {}},
      {"garbage", std::string("\x00\xff\xfe<<>>\x01", 8), false, WsdAction::kOther, "", "", false, false, {}},
      {"empty", "", false, WsdAction::kOther, "", "", false, false, {}},
      {"not SOAP", "<Hello/>", true, WsdAction::kOther, "", "", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsdMessage m;
    // The return value is asserted, so a wrong accept or refuse ends the test before the fields
    // are compared.
    ASSERT_EQ(ParseWsdMessage(c.data, m), c.ok);
    EXPECT_EQ(m.action, c.action);
    EXPECT_EQ(m.messageId, c.messageId);
    // Rows without an endpoint address expect no endpoints and skip the checks on each endpoint.
    if (c.address.empty()) {
      EXPECT_TRUE(m.endpoints.empty());
      continue;
    }
    // Every accepted row with an address holds exactly one endpoint.
    ASSERT_EQ(m.endpoints.size(), 1u);
    EXPECT_EQ(m.endpoints[0].address, c.address);
    EXPECT_EQ(m.endpoints[0].hasTypes, c.hasTypes);
    EXPECT_EQ(m.endpoints[0].computer, c.computer);
    EXPECT_EQ(m.endpoints[0].xaddrs, c.xaddrs);
  }
  WsdMessage m;
  // relatesTo and metadataVersion are checked once, on the ProbeMatches fixture, which carries
  // both.
  ASSERT_TRUE(ParseWsdMessage(Fixture("probematches.xml"), m));
  EXPECT_EQ(m.relatesTo, "urn:uuid:ead251d3-510a-4872-93bc-64c3b00ebfe0");
  EXPECT_EQ(m.endpoints[0].metadataVersion, 1u);
}

TEST(WsdMessage, ComputerNameAndWorkgroupFromTheMetadataReply) {
  const std::string reply = Fixture("metadata-reply.xml");
  // Replaces the fixture's name and workgroup text, NASWSD/Workgroup:TESTGRP, with the row's own
  // text.
  auto with = [&](const std::string& text) {
    std::string r = reply;
    const std::string old = "NASWSD/Workgroup:TESTGRP";
    r.replace(r.find(old), old.size(), text);
    return r;
  };
  std::string big = reply;
  // As with datagrams, padding of kWsdMaxMetadataBytes spaces puts the reply over its bound.
  big.insert(big.find("<soap:Body>"), std::string(sources::kWsdMaxMetadataBytes, ' '));
  struct Case {
    std::string name;
    std::string data;
    bool ok;
    std::string computer;
    std::string workgroup;
  };
  // The text before the slash is the name and the rest is the workgroup: a name is required, a
  // missing workgroup is left empty, a name of kWsdMaxNameBytes + 1 bytes is refused, and &amp;
  // reads back as &. pub bound to another namespace does not count.
  const std::vector<Case> cases = {
      {"wsdd's reply", reply, true, "NASWSD", "Workgroup:TESTGRP"},
      {"a domain member", with("PC1/Domain:corp.example"), true, "PC1", "Domain:corp.example"},
      {"a name alone", with("PC2"), true, "PC2", ""},
      {"no name", with("/Workgroup:X"), false, "", ""},
      {"a name too long", with(std::string(sources::kWsdMaxNameBytes + 1, 'n') + "/Workgroup:X"), false, "", ""},
      {"escaped text", with("A&amp;B/Workgroup:W"), true, "A&B", "Workgroup:W"},
      {"no pub:Computer", "<a xmlns:pub=\"urn:x\"><pub:Computer>X</pub:Computer></a>", false, "", ""},
      {"DOCTYPE", std::string(kEntities), false, "", ""},
      {"oversize reply", big, false, "", ""},
      {"garbage", "HTTP/1.1 200 OK", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsdComputer out;
    ASSERT_EQ(ParseWsdComputer(c.data, out), c.ok);
    // On refusal, out must stay empty.
    EXPECT_EQ(out.name, c.computer);
    EXPECT_EQ(out.workgroup, c.workgroup);
  }
}

// The metadata request goes only to the datagram's own source, over http.
TEST(WsdMessage, MetadataUrlOnlyAtTheSendersAddress) {
  // The sender of the datagram in each family; v6 is the link-local address that the accepted IPv6
  // rows name, on interface 3.
  sources::ResolvedAddress v4;
  v4.bytes[0] = 198, v4.bytes[1] = 18, v4.bytes[2] = 0, v4.bytes[3] = 1;
  sources::ResolvedAddress v6;
  const uint8_t ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x54, 0xcd, 0x3e, 0xff, 0xfe, 0xc4, 0x2c, 0x4c};
  std::copy(std::begin(ll), std::end(ll), v6.bytes);
  v6.ifIndex = 3;
  using sources::HostFamily;
  struct Case {
    std::string xaddr;
    HostFamily family;
    std::string url;  // empty: refused
  };
  // An XAddr is accepted only when its host is the sender's literal address in the same family;
  // the scheme is matched without regard to case and written lowercase, IPv6 hex is lowercased,
  // and a missing port and path become :80 and /. Other hosts, loopback, names, other schemes,
  // user info, ports 0, 65536 or empty, a space in the path and a zone in the URL are refused.
  const std::vector<Case> cases = {
      {"http://198.18.0.1:5357/11111111-2222", HostFamily::kV4, "http://198.18.0.1:5357/11111111-2222"},
      {"HTTP://198.18.0.1:8080/x", HostFamily::kV4, "http://198.18.0.1:8080/x"},
      {"http://198.18.0.1", HostFamily::kV4, "http://198.18.0.1:80/"},
      {"http://[fe80::54cd:3eff:fec4:2c4c]:5357/u", HostFamily::kV6, "http://[fe80::54cd:3eff:fec4:2c4c]:5357/u"},
      {"http://[FE80::54CD:3EFF:FEC4:2C4C]:5357/u", HostFamily::kV6, "http://[fe80::54cd:3eff:fec4:2c4c]:5357/u"},
      {"http://198.18.0.2:5357/x", HostFamily::kV4, ""},   // another host
      {"http://127.0.0.1:5357/x", HostFamily::kV4, ""},    // this machine
      {"http://nas.local:5357/x", HostFamily::kV4, ""},    // a name
      {"https://198.18.0.1:5357/x", HostFamily::kV4, ""},  // not http
      {"file:///etc/passwd", HostFamily::kV4, ""},
      {"http://user@198.18.0.1:5357/x", HostFamily::kV4, ""},
      {"http://198.18.0.1:0/x", HostFamily::kV4, ""},
      {"http://198.18.0.1:65536/x", HostFamily::kV4, ""},
      {"http://198.18.0.1:/x", HostFamily::kV4, ""},
      {"http://198.18.0.1:5357/a b", HostFamily::kV4, ""},
      {"http://[fe80::54cd:3eff:fec4:2c4c%25eth9]:5357/u", HostFamily::kV6, ""},  // a zone of its own choosing
      {"http://[fe80::1]:5357/u", HostFamily::kV6, ""},
      {"http://198.18.0.1:5357/x", HostFamily::kV6, ""},  // the other family
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xaddr);
    std::string url;
    // The call must return true exactly when a URL is expected, and url must stay empty on
    // refusal.
    EXPECT_EQ(sources::WsdMetadataUrl(c.xaddr, c.family, c.family == HostFamily::kV4 ? v4 : v6, url), !c.url.empty());
    EXPECT_EQ(url, c.url);
  }
}

TEST(WsdMessage, WrittenMessagesReadBackAndEscapeWhatPeersSent) {
  const std::string id = sources::WsdNewMessageId();
  // 45 characters: the nine of urn:uuid: followed by the 36 of a UUID in text.
  ASSERT_EQ(id.size(), 45u);
  EXPECT_EQ(id.substr(0, 9), "urn:uuid:");
  // Two ids made in a row differ.
  EXPECT_NE(id, sources::WsdNewMessageId());

  WsdMessage m;
  // The written Probe reads back with its action and the same id.
  ASSERT_TRUE(ParseWsdMessage(sources::WsdProbeMessage(id), m));
  EXPECT_EQ(m.action, WsdAction::kProbe);
  EXPECT_EQ(m.messageId, id);

  // An endpoint address from the LAN cannot break out of its element.
  const std::string hostile = "urn:x</wsa:Address><evil/>&";
  // Left unescaped, the stray closing tag and the bare & would make the Resolve malformed, and
  // this parse would fail.
  ASSERT_TRUE(ParseWsdMessage(sources::WsdResolveMessage(id, hostile), m));
  EXPECT_EQ(m.action, WsdAction::kResolve);
  const std::string get = sources::WsdGetMessage(id, hostile);
  // In the Get, the endpoint address becomes the wsa:To text, with <, > and & escaped.
  EXPECT_NE(get.find("<wsa:To>urn:x&lt;/wsa:Address&gt;&lt;evil/&gt;&amp;</wsa:To>"), std::string::npos);
  EXPECT_NE(get.find("http://schemas.xmlsoap.org/ws/2004/09/transfer/Get"), std::string::npos);
  // The Get as a whole is still well-formed.
  ASSERT_TRUE(ParseWsdMessage(get, m));
}

}  // namespace
