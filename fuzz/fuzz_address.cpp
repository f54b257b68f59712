// Socket address text: whatever parses must format and parse back to the same endpoint,
// and a failed parse must leave the value exactly as it was.

#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "net/TQSocketAddress.h"

namespace {

bool SameAddress(const TQSocketAddress& a, const TQSocketAddress& b) {
  if (a.GetFamily() != b.GetFamily()) return false;
  switch (a.GetFamily()) {
    case TQSocketAddress::Family::IPv4:
      return std::memcmp(&a.GetIPv4Record().sin_addr, &b.GetIPv4Record().sin_addr, 4) == 0;
    case TQSocketAddress::Family::IPv6:
      return std::memcmp(a.GetIPv6Record().sin6_addr.s6_addr, b.GetIPv6Record().sin6_addr.s6_addr, 16) == 0 &&
             a.GetIPv6Record().sin6_scope_id == b.GetIPv6Record().sin6_scope_id;
    case TQSocketAddress::Family::None: return true;
  }
  return false;
}

bool SameBytes(const TQSocketAddress& a, const TQSocketAddress& b) {
  return a.GetFamily() == b.GetFamily() &&
         std::memcmp(&a.GetIPv4Record(), &b.GetIPv4Record(), sizeof(platform::SockAddrIn)) == 0 &&
         std::memcmp(&a.GetIPv6Record(), &b.GetIPv6Record(), sizeof(platform::SockAddrIn6)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = fuzz::WidenBytes(data, size);

  TQSocketAddress parsed;
  const bool parsedOk = parsed.ParseAddressText(text);

  // A failed parse changes nothing, also in a value that already holds an endpoint of
  // either family (the other record keeps its old bytes too).
  for (const char16_t* start : {u"[FE80::1%3]:445", u"10.1.2.3:80"}) {
    TQSocketAddress before;
    FUZZ_CHECK(before.ParseAddressText(start));
    TQSocketAddress value = before;
    if (!value.ParseAddressText(text)) {
      FUZZ_CHECK(SameBytes(value, before));
    } else {
      FUZZ_CHECK(parsedOk && SameAddress(value, parsed) && value.GetPort() == parsed.GetPort());
    }
  }

  TQSocketAddress checked;
  const bool checkedOk = checked.SetAddressText(text);
  if (!parsedOk) {
    FUZZ_CHECK(!checkedOk);
    FUZZ_CHECK(checked.GetFamily() == TQSocketAddress::Family::None);
    return 0;
  }
  // Every endpoint the parser accepts formats as a text that reads back as itself.
  FUZZ_CHECK(checkedOk);
  FUZZ_CHECK(parsed.GetFamily() != TQSocketAddress::Family::None);
  FUZZ_CHECK(SameAddress(checked, parsed) && checked.GetPort() == parsed.GetPort());

  const std::u16string bare = parsed.GetAddressText(false);
  TQSocketAddress again;
  FUZZ_CHECK(again.ParseAddressText(bare));
  FUZZ_CHECK(SameAddress(again, parsed));
  FUZZ_CHECK(again.GetPort() == 0);
  FUZZ_CHECK(again.GetAddressText(false) == bare);

  // With the port: the text reads back whole as long as it is short enough to be split
  // into host and port (47 characters); a longer one must not read back as a
  // different endpoint.
  const std::u16string withPort = parsed.GetAddressText(true);
  TQSocketAddress full;
  const bool fullOk = full.ParseAddressText(withPort);
  if (withPort.size() <= 47) {
    FUZZ_CHECK(fullOk);
    FUZZ_CHECK(SameAddress(full, parsed) && full.GetPort() == parsed.GetPort());
    FUZZ_CHECK(full.GetAddressText(true) == withPort);
  } else {
    FUZZ_CHECK(!fullOk);
  }

  // The platform record handed to socket calls is the active one, with its length.
  int32_t length = 0;
  FUZZ_CHECK(parsed.GetSockAddr(&length) != nullptr);
  FUZZ_CHECK(length == parsed.GetSockAddrLength());
  FUZZ_CHECK(length == (parsed.GetFamily() == TQSocketAddress::Family::IPv4 ? 16 : 28));
  return 0;
}
