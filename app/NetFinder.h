#pragma once
// NetFinder: the announcement receivers. One UDP socket per family, bound to the
// announcement port and joined to the family's group (app/AnnouncementProtocol.h), each observed from a run-loop
// thread of its own. Every datagram becomes a device record whose text is posted, in a
// pooled byte buffer, under "Nt_OnRecvDevMsgV4" or "Nt_OnRecvDevMsgV6".
//
// Threads: StartRecvV4/V6, the destructor and CloseAll run on the owner's thread
// (the user-interface thread). OnReadable runs on the receiving socket's run-loop
// thread; the two families' receive paths run in parallel and share only the
// process-wide buffer pool and the socket fields, which a restart of one family
// replaces while the other receives (so they are atomic). Each run loop waits for its
// next notice without time-out: an idle receiver costs nothing.
// Closing a socket (deleting it) waits for its run-loop thread: once that has returned,
// no OnReadable runs for it any more.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "net/TQCommonSocket.h"

class CGNotification;
class TQByteBuffer;
class TQNotification;

class NetFinder : public TQCommonSocketDelegate {
 public:
  // The sending bindings supply the center and the name ids the receive path posts to.
  NetFinder(CGNotification* sendV4, CGNotification* sendV6);
  // Deletes the IPv6 socket, then the IPv4 socket.
  ~NetFinder() override;
  NetFinder(const NetFinder&) = delete;
  NetFinder& operator=(const NetFinder&) = delete;

  // (Re)start a family's receiver from scratch; true when it is receiving.
  bool StartRecvV4();
  bool StartRecvV6();
  // Deletes the IPv6 socket, then the IPv4 socket (each waits for its thread).
  void CloseAll();

  TQCommonSocket* GetSocketV4() const { return v4_.load(std::memory_order_acquire); }
  TQCommonSocket* GetSocketV6() const { return v6_.load(std::memory_order_acquire); }

  // The receive path.
  void OnReadable(TQCommonSocket* socket, uint32_t available) override;
  // Nothing to do per turn: the run loop waits until a notice arrives.
  void OnIdle(TQCommonSocket* socket, uint32_t& sleepMs) override;

  // Renders the record text into `target` (UTF-16, zero terminated) when it fits the
  // buffer's capacity; false, the buffer untouched, when it does not.
  //
  // Reference rule of the receive path: a buffer is held by a TQSmartPtr from the moment
  // it leaves the pool, so every exit drops exactly the reference it took; the
  // notification center retains what it queues.
  static bool WriteRecordText(TQByteBuffer* target, const std::u16string& text);

  // The record text a device notification carries: the zero-terminated UTF-16 text at
  // the start of its byte-buffer payload, never read past the buffer's storage. Empty
  // for a notification without such a payload.
  static std::u16string RecordTextOfNotification(const TQNotification* n);

  // Wall clock for "RecvTime"; replaceable for tests.
  void SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

 private:
  bool Start(std::atomic<TQCommonSocket*>& field, bool v6);
  // Posts the record text to the family's notification, carried in `buffer` or, when it
  // does not fit, in a larger buffer of the pool (dropped when there is none).
  void PostRecordText(bool isV4, TQByteBuffer* buffer, const std::u16string& text);
  void Post(bool isV4, TQByteBuffer* payload);

  CGNotification* send_[2];
  std::atomic<TQCommonSocket*> v4_{nullptr};
  std::atomic<TQCommonSocket*> v6_{nullptr};
  std::function<int64_t()> clock_;
};
