/*
 * Parses and formats endpoint text into TQSocketAddress's two platform records, whose pointer
 * active_ selects the record that has meaning. ParseAddressText runs the text through
 * SplitHostPort, then tries ParseIPv4Text, and only if that fails SplitScopeId and ParseIPv6Text;
 * every number goes through ParseNumber over compile-time digit tables. SetAddressText adds a
 * round trip through GetAddressText. GetFamily, GetPort and the socket accessors all derive the
 * family by comparing active_ with the addresses of the object's own records, so copying must
 * re-point active_ rather than copy it.
 */
#include "net/TQSocketAddress.h"

#include <algorithm>
#include <cstring>

#include "platform/Utf.h"

namespace {

// Digit validity per base (2 to 16) and digit values for every 8-bit character, built
// once, before any code runs.
struct DigitTables {
  // Indexed as [base][character]; rows 0 and 1 are never filled and stay all false.
  bool valid[17][256];
  uint8_t value[256];
};

constexpr DigitTables BuildDigitTables() {
  DigitTables t{};
  for (int c = 0; c < 256; ++c) {
    // 0xFF marks a non-digit; it is not below any base up to 16, so its valid entries stay false.
    // For example, 'b' gets value 11, valid in base 16 but not in base 10.
    int v = 0xFF;
    // clang-format off
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    // clang-format on
    t.value[c] = static_cast<uint8_t>(v);
    for (int base = 2; base <= 16; ++base) t.valid[base][c] = v < base;
  }
  return t;
}

constexpr DigitTables kDigits = BuildDigitTables();

// Texts longer than this are never split: the host stays the whole text and the port stays 0.
constexpr size_t kMaxSplitLength = 47;

// Reads `text` as an unsigned number of at most `maxDigits` digits and at most
// `maxValue`. Decimal texts may not have leading zeros. Digits are taken from the last
// to the first; the running value never wraps.
bool ParseNumber(std::u16string_view text, unsigned base, size_t maxDigits, uint32_t maxValue, uint32_t& out) {
  if (text.empty() || text.size() > maxDigits) return false;
  if (base < 2 || base > 16) return false;
  // "0" alone is accepted, but "007" or "00" is not.
  if (base == 10 && text.size() >= 2 && text[0] == u'0') return false;
  uint64_t value = 0;
  uint64_t weight = 1;
  for (size_t i = text.size(); i-- > 0;) {
    const char16_t c = text[i];
    // The range test comes first so that the 256-entry tables are never indexed past their end.
    if (c > 0xFF || !kDigits.valid[base][c]) return false;
    const uint64_t digit = kDigits.value[c];
    if (digit != 0) {
      // For "65536" with a maximum of 65535, the running value goes 6, 36, 536, 5536 and then
      // 65536, which fails at the next check.
      if (weight > maxValue) return false;
      value += digit * weight;
      if (value > maxValue) return false;
    }
    // Once the weight alone exceeds the maximum only zeros can follow; stop growing it.
    if (weight <= maxValue) weight *= base;
  }
  // Only a full success writes out; on failure the caller's value is untouched.
  out = static_cast<uint32_t>(value);
  return true;
}

// Splits "host:port" and "[ipv6]:port". Anything else, or a bad port, stays whole with
// port 0.
void SplitHostPort(std::u16string_view text, std::u16string_view& host, uint16_t& port) {
  host = text;
  port = 0;
  if (text.empty() || text.size() > kMaxSplitLength) return;
  const size_t last = text.rfind(u':');
  if (last == std::u16string_view::npos) return;
  std::u16string_view hostText = text.substr(0, last);
  const std::u16string_view portText = text.substr(last + 1);
  // More than one colon means IPv6, which only splits in the bracketed form: "[::1]:80" gives
  // "::1" and 80, while "::1" or "fe80::1:80" stays whole with port 0.
  if (std::count(text.begin(), text.end(), u':') > 1) {
    if (hostText.size() < 2 || hostText.front() != u'[' || hostText.back() != u']') return;
    hostText = hostText.substr(1, hostText.size() - 2);
  }
  uint32_t value = 0;
  if (!ParseNumber(portText, 10, 5, 65535, value)) return;
  host = hostText;
  port = static_cast<uint16_t>(value);
}

// Splits like TQCStringList::SplitOnSeparator (empty pieces kept, matches never
// overlap) into views, without allocating: every announced address line is parsed.
// Returns the number of pieces; only the first N are stored.
template <size_t N>
size_t SplitViews(std::u16string_view text, std::u16string_view separator, std::u16string_view (&pieces)[N]) {
  // The count goes on past N, so callers detect too many pieces by comparing the result with N.
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (count < N)
      pieces[count] = at == std::u16string_view::npos ? text.substr(start) : text.substr(start, at - start);
    ++count;
    if (at == std::u16string_view::npos) return count;
    start = at + separator.size();
  }
}

bool ParseIPv4Text(std::u16string_view text, uint8_t (&bytes)[4]) {
  std::u16string_view pieces[4];
  // Exactly four pieces are needed, so "1.2.3" and "1.2.3.4.5" fail; an empty piece fails in
  // ParseNumber.
  if (SplitViews(text, u".", pieces) != 4) return false;
  uint8_t parsed[4] = {};
  for (int i = 0; i < 4; ++i) {
    uint32_t v = 0;
    if (!ParseNumber(pieces[i], 10, 3, 255, v)) return false;
    parsed[i] = static_cast<uint8_t>(v);
  }
  // Bytes are copied only after all four parts parse, leaving the output unchanged on failure.
  std::memcpy(bytes, parsed, 4);
  return true;
}

// "host%scope". A scope that does not parse leaves the "%" in the host, so the IPv6
// parse that follows fails.
void SplitScopeId(std::u16string_view text, std::u16string_view& host, uint32_t& scope) {
  host = text;
  scope = 0;
  const size_t pct = text.rfind(u'%');
  if (pct == std::u16string_view::npos) return;
  uint32_t value = 0;
  // Up to 10 decimal digits, at most 4294967294.
  if (!ParseNumber(text.substr(pct + 1), 10, 10, 4294967294u, value)) return;
  host = text.substr(0, pct);
  scope = value;
}

bool ParseIPv6Text(std::u16string_view text, uint8_t (&bytes)[16]) {
  if (text.empty() || text.find(u":::") != std::u16string_view::npos) return false;
  std::u16string_view pieces[2];
  // Since matches never overlap, "1::2::3" yields three pieces and fails below.
  const size_t pieceCount = SplitViews(text, u"::", pieces);
  if (pieceCount > 2) return false;

  // More than 8 groups on one side can never make an address.
  std::u16string_view tail[8];
  std::u16string_view head[8];
  // Without "::" the single piece is the whole text and every group lands in tail.
  const size_t tailCount = SplitViews(pieces[pieceCount - 1], u":", tail);
  const size_t headCount = pieceCount == 2 ? SplitViews(pieces[0], u":", head) : 0;
  if (tailCount > 8 || headCount > 8) return false;

  uint8_t quad[4] = {};
  // A dotted quad in the last tail piece stands for two groups, which is why total adds one for
  // it.
  const bool hasQuad = ParseIPv4Text(tail[tailCount - 1], quad);
  const size_t total = headCount + tailCount + (hasQuad ? 1 : 0);
  // Without "::" the groups must fill all 8; with it they may be fewer, the gap becoming zeros.
  if (pieceCount == 1 ? total != 8 : total > 8) return false;

  // An empty side of "::" (as in "::1" or "::") becomes a "0" group so ParseNumber accepts it;
  // other empty groups, as in "1:", still fail.
  if (headCount == 1 && head[0].empty()) head[0] = u"0";
  if (tailCount == 1 && tail[0].empty()) tail[0] = u"0";

  uint16_t groups[8] = {};
  int next = 7;
  size_t tailGroups = tailCount;
  if (hasQuad) {
    groups[6] = static_cast<uint16_t>(quad[0] * 256 + quad[1]);
    groups[7] = static_cast<uint16_t>(quad[2] * 256 + quad[3]);
    next = 5;
    --tailGroups;
  }
  // Tail groups fill from group 7 downward and head groups from group 0 upward; whatever lies
  // between stays zero.
  for (size_t i = tailGroups; i-- > 0;) {
    uint32_t v = 0;
    if (!ParseNumber(tail[i], 16, 4, 65535, v)) return false;
    groups[next--] = static_cast<uint16_t>(v);
  }
  for (size_t i = 0; i < headCount; ++i) {
    uint32_t v = 0;
    if (!ParseNumber(head[i], 16, 4, 65535, v)) return false;
    groups[i] = static_cast<uint16_t>(v);
  }
  // Each group is stored high byte first, in network order.
  for (size_t g = 0; g < 8; ++g) {
    bytes[2 * g] = static_cast<uint8_t>(groups[g] >> 8);
    bytes[2 * g + 1] = static_cast<uint8_t>(groups[g] & 0xFF);
  }
  return true;
}

// No leading zeros; the do-while still writes "0" for zero, and eight slots cover all nibbles of a
// 32-bit value.
void AppendHexUpper(std::u16string& out, uint32_t v) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  char16_t buf[8];
  size_t n = 0;
  do {
    buf[n++] = kHex[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

TQSocketAddress::TQSocketAddress() = default;

// active_ is set from the source's family to this object's own record; copying the pointer would
// leave it pointing into other.
TQSocketAddress::TQSocketAddress(const TQSocketAddress& other) : v4_(other.v4_), v6_(other.v6_) {
  switch (other.GetFamily()) {
    case Family::IPv4: active_ = V4Ptr(); break;
    case Family::IPv6: active_ = V6Ptr(); break;
    case Family::None: active_ = nullptr; break;
  }
}

TQSocketAddress& TQSocketAddress::operator=(const TQSocketAddress& other) {
  if (this == &other) return *this;
  const Family family = other.GetFamily();
  v4_ = other.v4_;
  v6_ = other.v6_;
  active_ = family == Family::IPv4 ? V4Ptr() : family == Family::IPv6 ? V6Ptr() : nullptr;
  return *this;
}

bool TQSocketAddress::ParseAddressText(const char16_t* text) {
  // A null text resets the value and counts as success, unlike an empty text.
  if (text == nullptr) {
    *this = TQSocketAddress();
    return true;
  }
  return ParseAddressText(std::u16string_view(text));
}

bool TQSocketAddress::ParseAddressText(std::u16string_view text) {
  if (text.empty()) return false;
  std::u16string_view host;
  uint16_t port = 0;
  // When the text does not split, host is the whole text and the port is 0.
  SplitHostPort(text, host, port);

  uint8_t v4bytes[4];
  // IPv4 is tried first; only v4_ is rebuilt, and v6_ keeps its old contents.
  if (ParseIPv4Text(host, v4bytes)) {
    v4_ = platform::SockAddrIn{};
    v4_.sin_family = static_cast<platform::SockAddrFamily>(platform::kAfInet);
    v4_.sin_port = platform::HostToNet16(port);
    std::memcpy(&v4_.sin_addr, v4bytes, 4);
    active_ = V4Ptr();
    return true;
  }

  std::u16string_view v6host;
  uint32_t scope = 0;
  SplitScopeId(host, v6host, scope);
  uint8_t v6bytes[16];
  if (ParseIPv6Text(v6host, v6bytes)) {
    // The flow information is deliberately left as it was.
    v6_.sin6_family = static_cast<platform::SockAddrFamily>(platform::kAfInet6);
    v6_.sin6_port = platform::HostToNet16(port);
    std::memcpy(&v6_.sin6_addr, v6bytes, 16);
    v6_.sin6_scope_id = scope;
    active_ = V6Ptr();
    return true;
  }
  // Both parses failed; neither record nor active_ was written.
  return false;
}

bool TQSocketAddress::SetAddressText(const char16_t* text) {
  if (!ParseAddressText(text)) return false;
  return AddressSurvivesRoundTrip();
}

bool TQSocketAddress::SetAddressText(std::u16string_view text) {
  if (!ParseAddressText(text)) return false;
  return AddressSurvivesRoundTrip();
}

bool TQSocketAddress::AddressSurvivesRoundTrip() const {
  TQSocketAddress check;
  // Reparses the text without the port into a fresh value; only family and address bytes are
  // compared, not port or scope.
  if (!check.ParseAddressText(std::u16string_view(GetAddressText(false)))) return false;
  const Family family = GetFamily();
  if (check.GetFamily() != family) return false;
  switch (family) {
    case Family::IPv4: return std::memcmp(&check.v4_.sin_addr, &v4_.sin_addr, 4) == 0;
    case Family::IPv6: return std::memcmp(&check.v6_.sin6_addr, &v6_.sin6_addr, 16) == 0;
    case Family::None: return true;
  }
  return false;
}

std::u16string TQSocketAddress::GetAddressText(bool withPort) const {
  std::u16string out;
  const platform::SockAddr* v4 = reinterpret_cast<const platform::SockAddr*>(&v4_);
  const platform::SockAddr* v6 = reinterpret_cast<const platform::SockAddr*>(&v6_);
  if (active_ == nullptr) {
    out = withPort ? u"0.0.0.0:0" : u"0.0.0.0";
  } else if (active_ == v4) {
    uint8_t b[4];
    std::memcpy(b, &v4_.sin_addr, 4);
    for (int i = 0; i < 4; ++i) {
      if (i > 0) out.push_back(u'.');
      platform::AppendDecimal(out, b[i]);
    }
    if (withPort) {
      out.push_back(u':');
      platform::AppendDecimal(out, platform::NetToHost16(v4_.sin_port));
    }
  } else if (active_ == v6) {
    uint8_t b[16];
    std::memcpy(b, &v6_.sin6_addr, 16);
    uint16_t groups[8];
    for (size_t g = 0; g < 8; ++g) groups[g] = static_cast<uint16_t>(b[2 * g] << 8 | b[2 * g + 1]);

    // The longest run of zero groups, the first on a tie; a single zero group counts.
    int runStart = -1, runLength = 0;
    for (int g = 0; g < 8;) {
      if (groups[g] != 0) {
        ++g;
        continue;
      }
      int end = g;
      while (end < 8 && groups[end] == 0) ++end;
      // The strict comparison keeps the first run on a tie.
      if (end - g > runLength) {
        runStart = g;
        runLength = end - g;
      }
      g = end;
    }
    // With no zero group runStart stays -1 and runLength 0, so the runLength test below skips
    // every group.
    const int runLast = runStart + runLength - 1;

    if (withPort) out.push_back(u'[');
    // A group gets no ":" before it when it opens the address or follows the "::".
    bool bare = true;
    for (int g = 0; g < 8; ++g) {
      if (runLength > 0 && g >= runStart && g <= runLast) {
        // The whole run is emitted once, as "::", at its last group; a following group then gets
        // no extra colon.
        if (g == runLast) {
          out += u"::";
          bare = true;
        }
        continue;
      }
      if (!bare) out.push_back(u':');
      bare = false;
      AppendHexUpper(out, groups[g]);
    }
    // A nonzero scope follows the address and goes inside the brackets when the port is written.
    if (v6_.sin6_scope_id != 0) {
      out.push_back(u'%');
      platform::AppendDecimal(out, v6_.sin6_scope_id);
    }
    if (withPort) {
      out += u"]:";
      platform::AppendDecimal(out, platform::NetToHost16(v6_.sin6_port));
    }
  } else {
    out = u"Bug Of Address!";
  }
  return out;
}

// The family is read only from where active_ points, not from the records' family fields.
TQSocketAddress::Family TQSocketAddress::GetFamily() const {
  if (active_ == nullptr) return Family::None;
  if (active_ == reinterpret_cast<const platform::SockAddr*>(&v4_)) return Family::IPv4;
  if (active_ == reinterpret_cast<const platform::SockAddr*>(&v6_)) return Family::IPv6;
  return Family::None;
}

uint16_t TQSocketAddress::GetPort() const {
  switch (GetFamily()) {
    case Family::IPv4: return platform::NetToHost16(v4_.sin_port);
    case Family::IPv6: return platform::NetToHost16(v6_.sin6_port);
    case Family::None: break;
  }
  return 0;
}

void TQSocketAddress::SetPort(uint16_t port) {
  switch (GetFamily()) {
    case Family::IPv4: v4_.sin_port = platform::HostToNet16(port); break;
    case Family::IPv6: v6_.sin6_port = platform::HostToNet16(port); break;
    case Family::None: break;
  }
}

int32_t TQSocketAddress::GetSockAddrLength() const {
  switch (GetFamily()) {
    case Family::IPv4: return static_cast<int32_t>(sizeof(v4_));
    case Family::IPv6: return static_cast<int32_t>(sizeof(v6_));
    case Family::None: break;
  }
  return 0;
}

platform::SockAddr* TQSocketAddress::GetSockAddr(int32_t* length) {
  if (length != nullptr) *length = GetSockAddrLength();
  // The none family yields null, matching the length of 0 stored above.
  return GetFamily() == Family::None ? nullptr : active_;
}

const platform::SockAddr* TQSocketAddress::GetSockAddr(int32_t* length) const {
  if (length != nullptr) *length = GetSockAddrLength();
  return GetFamily() == Family::None ? nullptr : active_;
}

void TQSocketAddress::ResetForFamily(int family) {
  // Both records are zeroed, including the IPv6 flow information that parsing keeps.
  v4_ = platform::SockAddrIn{};
  v6_ = platform::SockAddrIn6{};
  active_ = nullptr;
  if (family == platform::kAfInet) {
    v4_.sin_family = static_cast<platform::SockAddrFamily>(platform::kAfInet);
    active_ = V4Ptr();
  } else if (family == platform::kAfInet6) {
    v6_.sin6_family = static_cast<platform::SockAddrFamily>(platform::kAfInet6);
    active_ = V6Ptr();
  }
}
