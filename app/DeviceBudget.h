#pragma once
// DeviceBudget: the memory one device list holds as its bounds count it, and the bounds.
//
// Text is counted as the memory it holds, not as its length: every string of a key is
// charged its heap block (kBytesPerUnit a unit of its capacity and its terminator), and
// nothing while it is short enough to live inside the key's own record, which is
// charged kKeyBytes. Each item's label, the view's copy of the identifier, is charged
// LabelBytes. A device's text is bounded by kMaxDeviceTextBytes, the whole list by
// kMaxListBytes.
//
// Every charge and refund of the list goes through here, per device Account. A refund
// of more than was charged is a broken account, not a figure to clamp: it stops the
// program in every build. Not thread-safe: the owner's thread, like its list.

#include <cstddef>
#include <string>

class IniKeyInfo;

class DeviceBudget {
 public:
  static constexpr size_t kBytesPerUnit = sizeof(char16_t);
  static constexpr size_t kMaxDeviceTextBytes = size_t{8} * 1024;
  static constexpr size_t kKeyBytes = 256;
  static constexpr size_t kMaxListBytes = size_t{24} * 1024 * 1024;

  // What one device has been charged.
  struct Account {
    size_t text = 0;   // its keys' strings
    size_t label = 0;  // its item's label
    size_t keys = 0;   // its keys' records
  };

  // The heap block `text` holds (none while it lives inside its object).
  static size_t HeldBytes(const std::u16string& text);
  // What a string made by its constructor from `units` units holds: it allocates
  // exactly the length.
  static size_t FreshBytes(size_t units);
  // The blocks of a key's six strings.
  static size_t KeyHeldBytes(const IniKeyInfo& key);
  // What a label of `units` UTF-16 units is charged.
  static constexpr size_t LabelBytes(size_t units) { return kBytesPerUnit * (units + 1); }

  size_t ListBytes() const { return listBytes_; }
  // Whether `account` may hold `text` bytes more of text.
  static bool DeviceHasRoom(const Account& account, size_t text) { return account.text + text <= kMaxDeviceTextBytes; }
  // Whether the list may hold `more` bytes more.
  bool ListHasRoom(size_t more) const { return listBytes_ + more <= kMaxListBytes; }

  // A key added to the device, its strings holding `held` bytes.
  void ChargeKey(Account& account, size_t held);
  // A key's strings that held `oldBytes` now hold `newBytes`.
  void ReplaceText(Account& account, size_t oldBytes, size_t newBytes);
  // The device's label is now `units` units long.
  void ReplaceLabel(Account& account, size_t units);
  // The device leaves: everything charged to it is refunded.
  void RefundDevice(Account& account);
  // Every device left at once (their accounts go with them).
  void Clear() { listBytes_ = 0; }

 private:
  // from -= bytes, where more than from is a broken account.
  static void Take(size_t& from, size_t bytes);

  size_t listBytes_ = 0;
};
