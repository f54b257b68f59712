#include "app/DeviceBudget.h"

#include "base/Check.h"
#include "ini/IniKeyInfo.h"

namespace {

// The units a string keeps inside its own object: a string this short allocates nothing.
size_t LocalUnits() {
  static const size_t units = std::u16string().capacity();
  return units;
}

}  // namespace

size_t DeviceBudget::HeldBytes(const std::u16string& text) {
  return text.capacity() > LocalUnits() ? kBytesPerUnit * (text.capacity() + 1) : 0;
}

size_t DeviceBudget::FreshBytes(size_t units) { return units > LocalUnits() ? kBytesPerUnit * (units + 1) : 0; }

size_t DeviceBudget::KeyHeldBytes(const IniKeyInfo& key) {
  return HeldBytes(key.name) + HeldBytes(key.spaceBeforeName) + HeldBytes(key.spaceAfterName) + HeldBytes(key.value) +
         HeldBytes(key.spaceBeforeValue) + HeldBytes(key.spaceAfterValue);
}

void DeviceBudget::Take(size_t& from, size_t bytes) {
  // Checked in every build: a list that counts less than it holds has lost its bound.
  if (bytes > from) nfcheck::Fail("bytes <= from", "a refund of more than was charged", __FILE__, __LINE__);
  from -= bytes;
}

void DeviceBudget::ChargeKey(Account& account, size_t held) {
  account.text += held;
  account.keys += kKeyBytes;
  listBytes_ += held + kKeyBytes;
}

void DeviceBudget::ReplaceText(Account& account, size_t oldBytes, size_t newBytes) {
  Take(account.text, oldBytes);
  Take(listBytes_, oldBytes);
  account.text += newBytes;
  listBytes_ += newBytes;
}

void DeviceBudget::ReplaceLabel(Account& account, size_t units) {
  Take(listBytes_, account.label);
  account.label = LabelBytes(units);
  listBytes_ += account.label;
}

void DeviceBudget::RefundDevice(Account& account) {
  Take(listBytes_, account.text + account.label + account.keys);
  account = Account{};
}
