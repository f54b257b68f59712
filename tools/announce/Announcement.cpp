/*
 * Turns a listing of the machine's interfaces and addresses into what the service announces.
 * PlanAnnouncement keeps the wanted interfaces and notes which families each can send from. It
 * gathers their address texts into three buckets by RankOf, each text once per bucket, and joins
 * the buckets in order. ComposeAnnouncement joins an id, those texts and the free lines into one
 * LF-separated UTF-8 text. It keeps the longest run of leading addresses that AnnouncementFits
 * accepts.
 */
#include "tools/announce/Announcement.h"

#include <algorithm>
#include <cstring>

#include "app/AnnouncementFit.h"
#include "app/AnnouncementProtocol.h"
#include "net/TQSocketAddress.h"
#include "platform/SockAddr.h"
#include "platform/Socket.h"
#include "platform/Utf.h"

namespace {

// The order is load-bearing: kV4, kV6Wide and kV6Link index ranked[0..2] in PlanAnnouncement, so
// kSkip must stay last.
enum class Rank { kV4, kV6Wide, kV6Link, kSkip };

Rank RankOf(const platform::NetInterfaceAddress& a) {
  if (a.family == platform::kAfInet) return a.bytes[0] == 127 ? Rank::kSkip : Rank::kV4;
  if (a.family != platform::kAfInet6) return Rank::kSkip;
  static const uint8_t kZero[16] = {};
  // Fifteen zero bytes followed by 0 or 1 matches both :: and ::1; a first byte of 0xff further
  // down is multicast.
  const bool unspecifiedOrLoopback = std::memcmp(a.bytes, kZero, 15) == 0 && a.bytes[15] <= 1;
  const bool v4Mapped = std::memcmp(a.bytes, kZero, 10) == 0 && a.bytes[10] == 0xff && a.bytes[11] == 0xff;
  if (unspecifiedOrLoopback || v4Mapped || a.bytes[0] == 0xff) return Rank::kSkip;
  // fe80::/10: first byte 0xfe and the second byte's top two bits 10, so fe80 through febf rank as
  // link-local.
  if (a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80) return Rank::kV6Link;
  return Rank::kV6Wide;
}

std::u16string AddressText(const platform::NetInterfaceAddress& a) {
  TQSocketAddress address;
  address.ResetForFamily(a.family);
  if (a.family == platform::kAfInet) {
    std::memcpy(&reinterpret_cast<platform::SockAddrIn*>(address.GetSockAddr())->sin_addr, a.bytes, 4);
  } else {
    // No scope: the text carries none.
    std::memcpy(&reinterpret_cast<platform::SockAddrIn6*>(address.GetSockAddr())->sin6_addr, a.bytes, 16);
  }
  return address.GetAddressText(false);
}

}  // namespace

AnnouncePlan PlanAnnouncement(const platform::NetInterfaceList& list, const std::vector<std::string>& configured) {
  AnnouncePlan plan;
  for (const platform::NetInterface& nif : list.interfaces) {
    if (!nif.up) continue;
    // With no names configured, loopback and non-multicast interfaces are left out; with names,
    // only the named ones count, even a loopback one.
    if (configured.empty()) {
      if (nif.loopback || !nif.multicast) continue;
    } else if (std::find(configured.begin(), configured.end(), nif.name) == configured.end()) {
      continue;
    }
    AnnounceTarget target;
    target.index = nif.index;
    target.name = nif.name;
    plan.targets.push_back(target);
  }
  std::vector<std::u16string> ranked[3];
  for (const platform::NetInterfaceAddress& a : list.addresses) {
    auto target = std::find_if(plan.targets.begin(), plan.targets.end(),
                               [&](const AnnounceTarget& t) { return t.index == a.index; });
    if (target == plan.targets.end()) continue;
    (a.family == platform::kAfInet ? target->hasV4 : target->hasV6) = true;
    const Rank rank = RankOf(a);
    if (rank == Rank::kSkip) continue;
    std::vector<std::u16string>& texts = ranked[static_cast<int>(rank)];
    std::u16string text = AddressText(a);
    // Texts carry no scope, so fe80::1 on two interfaces gives one text and is announced once.
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
  }
  // All IPv4 texts come first, then wide IPv6, then link-local, each bucket in listing order.
  for (auto& texts : ranked)
    for (auto& text : texts) plan.addresses.push_back(std::move(text));
  return plan;
}

std::string ComposeAnnouncement(std::u16string_view id, const std::vector<std::u16string>& addresses,
                                const std::vector<std::u16string>& lines, size_t* dropped) {
  std::string tail;
  for (const std::u16string& line : lines) {
    // Each free line brings its own leading LF, so the tail appends directly after the id or the
    // last address kept.
    tail += '\n';
    tail += platform::Utf16ToUtf8(line);
  }
  // The id and the addresses in one text, ends[k - 1] marking where the first k end.
  // Nothing past the finders' payload size can fit, so a machine with thousands of
  // addresses costs no more than one with a few dozen.
  std::string all = platform::Utf16ToUtf8(id);
  const size_t headSize = all.size();
  std::vector<size_t> ends;
  for (const std::u16string& address : addresses) {
    // The check comes before appending, so the one address that crosses the payload size is still
    // added; the search below can then see a count that fails.
    if (all.size() + tail.size() > announcement::kPayloadSize) break;
    all += '\n';
    all += platform::Utf16ToUtf8(address);
    ends.push_back(all.size());
  }
  const auto withFirst = [&](size_t keep) {
    std::string datagram = all.substr(0, keep == 0 ? headSize : ends[keep - 1]);
    datagram += tail;
    return datagram;
  };
  // Even the id and free lines alone are too long: every address counts as dropped and the result
  // is empty.
  if (!AnnouncementFits(withFirst(0))) {
    if (dropped != nullptr) *dropped = addresses.size();
    return {};
  }
  // Fewer addresses never make a datagram that fitted stop fitting: search for the most.
  size_t low = 0, high = ends.size();
  while (low < high) {
    // Rounding the middle up keeps the loop moving. With low 2 and high 3 the middle is 3, and
    // either outcome ends the loop; rounding down would test 2 and stay at low 2 forever.
    const size_t middle = low + (high - low + 1) / 2;
    if (AnnouncementFits(withFirst(middle))) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // This counts both the addresses the search cut and those never joined: with 50 addresses, 12
  // joined and 9 fitting, dropped is 41.
  if (dropped != nullptr) *dropped = addresses.size() - low;
  return withFirst(low);
}
