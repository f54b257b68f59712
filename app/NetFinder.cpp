#include "app/NetFinder.h"

#include <cstring>

#include "app/AnnouncementProtocol.h"
#include "app/CDeviceListModel.h"
#include "app/CGNotification.h"
#include "app/DeviceRecord.h"
#include "base/TQByteBuffer.h"
#include "base/TQByteBufferManager.h"
#include "base/TQObject.h"
#include "ini/IniSectionInfo.h"
#include "net/TQSocketAddress.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationCenter.h"

namespace {

// The membership requests as the socket layer takes them: 8 bytes for IPv4 (group,
// interface address), 20 bytes for IPv6 (group, interface index).
struct MembershipV4 {
  uint8_t group[4];
  uint32_t interfaceAddress;
};
struct MembershipV6 {
  uint8_t group[16];
  uint32_t interfaceIndex;
};
static_assert(sizeof(MembershipV4) == 8 && sizeof(MembershipV6) == 20);

// Closes and deletes the field's socket; the field is cleared only once the socket's
// run-loop thread has ended, so that no receive path sees a socket being deleted.
void DeleteSocket(std::atomic<TQCommonSocket*>& field) {
  TQCommonSocket* socket = field.load(std::memory_order_acquire);
  if (socket == nullptr) return;
  socket->CloseSocket();
  field.store(nullptr, std::memory_order_release);
  delete socket;
}

// The kernel's queue for one receiver: a LAN of a thousand devices at 40 announcements a
// second each is 40,000 datagrams/s, and a queue of the default size (about 300 small
// datagrams) overflows in the few milliseconds a busy machine may keep the receiving
// thread from running. 4 MiB (doubled by the kernel) holds thousands; it grants at most
// net.core.rmem_max (doubled), and a refusal leaves the default in place.
constexpr int32_t kReceiveBufferBytes = 4 << 20;

void SizeReceiveBuffer(TQCommonSocket* socket) {
  const int32_t bytes = kReceiveBufferBytes;
  socket->SetOption(platform::kSoRcvbuf, &bytes, sizeof bytes, platform::kSolSocket);
}

}  // namespace

NetFinder::NetFinder(CGNotification* sendV4, CGNotification* sendV6) : send_{sendV4, sendV6} {}

NetFinder::~NetFinder() { CloseAll(); }

void NetFinder::CloseAll() {
  DeleteSocket(v6_);
  DeleteSocket(v4_);
}

bool NetFinder::StartRecvV4() { return Start(v4_, false); }
bool NetFinder::StartRecvV6() { return Start(v6_, true); }

void NetFinder::OnIdle(TQCommonSocket*, uint32_t& sleepMs) { sleepMs = TQCommonSocket::kSleepUntilMessage; }

bool NetFinder::Start(std::atomic<TQCommonSocket*>& field, bool v6) {
  DeleteSocket(field);
  auto* socket = new TQCommonSocket;
  // Stored before observing starts: the receive path compares with it.
  field.store(socket, std::memory_order_release);
  socket->SetType(platform::kSockDgram);
  if (v6) socket->SetFamily(platform::kAfInet6);

  bool ok = socket->CreateSocket();
  if (ok) {
    socket->SetDelegate(this);
    const int32_t one = 1;
    ok = socket->SetOption(platform::kSoReuseaddr, &one, sizeof one, platform::kSolSocket);
  }
  if (ok) {
    std::u16string any(v6 ? u"[::]:" : u"0.0.0.0:");
    platform::AppendDecimal(any, announcement::kPort);
    ok = socket->Bind(any);
    if (!ok) (void)platform::WSAGetLastError();
  }
  if (ok) SizeReceiveBuffer(field);
  if (ok) {
    TQSocketAddress group;
    group.SetAddressText(v6 ? announcement::kGroupV6 : announcement::kGroupV4);
    if (v6) {
      if (group.GetFamily() != TQSocketAddress::Family::IPv6) {
        ok = false;
      } else {
        MembershipV6 request{};
        std::memcpy(request.group, &group.GetIPv6Record().sin6_addr, sizeof request.group);
        request.interfaceIndex = 0;
        ok = socket->SetOption(platform::kIpv6AddMembership, &request, sizeof request, platform::kIpprotoIpv6);
      }
    } else {
      MembershipV4 request{};
      std::memcpy(request.group, &group.GetIPv4Record().sin_addr, sizeof request.group);
      request.interfaceAddress = 0;  // INADDR_ANY: the interface the system chooses
      ok = socket->SetOption(platform::kIpAddMembership, &request, sizeof request, platform::kIpprotoIp);
    }
  }
  if (ok) ok = socket->StartObserving(true);
  if (!ok) DeleteSocket(field);
  return ok;
}

bool NetFinder::WriteRecordText(TQByteBuffer* target, const std::u16string& text) {
  const uint64_t need = (static_cast<uint64_t>(text.size()) + 1) * sizeof(char16_t);
  if (target == nullptr || target->data == nullptr || need > target->capacity) return false;
  std::memcpy(target->data, text.data(), text.size() * sizeof(char16_t));
  std::memset(target->data + text.size() * sizeof(char16_t), 0, sizeof(char16_t));
  target->length = static_cast<int32_t>(need);
  return true;
}

void NetFinder::Post(bool isV4, TQByteBuffer* payload) {
  CGNotification* binding = send_[isV4 ? 0 : 1];
  if (binding != nullptr && binding->Center() != nullptr) binding->Center()->Post(binding->NameId(), payload);
}

void NetFinder::PostRecordText(bool isV4, TQByteBuffer* buffer, const std::u16string& text) {
  if (WriteRecordText(buffer, text)) {
    Post(isV4, buffer);
    return;
  }
  // Too long for the datagram's buffer: carry it in a larger one from the same pool.
  const uint64_t need = (static_cast<uint64_t>(text.size()) + 1) * sizeof(char16_t);
  auto* pool = TQByteBufferManagerT<TQByteBuffer>::Shared();
  if (pool == nullptr || need > 0x7fffffffu) return;
  TQByteBuffer* larger = pool->GetBuffer(static_cast<uint32_t>(need), true);
  if (larger == nullptr) return;
  const TQSmartPtr hold = larger->GetSmartPtr();
  if (WriteRecordText(larger, text)) Post(isV4, larger);
}

std::u16string NetFinder::RecordTextOfNotification(const TQNotification* n) {
  const auto* buffer = n != nullptr ? dynamic_cast<const TQByteBuffer*>(n->payload) : nullptr;
  if (buffer == nullptr || buffer->data == nullptr) return {};
  // The storage holds two bytes behind the capacity, so even a full buffer ends in a
  // zero unit; the read stops at the storage's end either way.
  return CDeviceListModel::RecordTextFromPayload(buffer->data, buffer->capacity + 2u);
}

void NetFinder::OnReadable(TQCommonSocket* socket, uint32_t available) {
  auto* pool = TQByteBufferManagerT<TQByteBuffer>::Shared();
  TQByteBuffer* buffer = pool != nullptr ? pool->GetBuffer(announcement::kPayloadSize, true) : nullptr;
  if (buffer == nullptr) {
    // No buffer: the datagram must still leave the socket, or it would be reported
    // again and again.
    uint8_t scratch[1];
    std::u16string from;
    socket->ReceiveFrom(scratch, sizeof scratch, from, 0);
    return;
  }
  const TQSmartPtr hold = buffer->GetSmartPtr();  // back to the pool at every exit

  const uint32_t room = buffer->capacity;
  const uint32_t size = available < room ? available : room;
  std::u16string from;
  const int32_t received = socket->ReceiveFrom(buffer->data, static_cast<int32_t>(size), from, 0);
  if (received < 0) return;
  buffer->data[received] = 0;  // the storage has two bytes behind the capacity

  const auto* end = static_cast<const uint8_t*>(std::memchr(buffer->data, 0, static_cast<size_t>(received)));
  const size_t length = end != nullptr ? static_cast<size_t>(end - buffer->data) : static_cast<size_t>(received);
  const std::u16string text = Utf8ToWide(buffer->data, length);
  const bool isV4 = socket == v4_.load(std::memory_order_acquire);
  const int64_t now = clock_ ? clock_() : platform::WallClockMs();
  PostRecordText(isV4, buffer, BuildDeviceRecordText(text, isV4, from, now));
}
