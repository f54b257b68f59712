#pragma once
// DeviceKeyTable: the keys of one device section by name, built for one merge so that
// each key of a record is found in constant time instead of by a walk over up to
// kMaxDeviceKeys keys. Names match as the section's FindKey matches them (ASCII letters
// without regard to case); a device's keys are unique by that match, since the model
// appends a key only when the section has none of its name.
//
// A fixed open-addressed table of pointers: building it clears it and hashes every
// name once, so its cost follows the device's bytes. Holds only pointers into the
// section, valid until a key of it is removed. User-interface thread, like the model.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class IniKeyInfo;
class IniSectionInfo;

class DeviceKeyTable {
 public:
  // More than twice the keys a device may hold, a power of two.
  static constexpr size_t kSlots = 512;

  // Every key of `section`; false (and the table unusable) when it holds more than
  // kSlots / 2 keys.
  bool Build(IniSectionInfo& section);
  // The key named `name`, or null.
  IniKeyInfo* Find(std::u16string_view name) const;
  // A key just appended to the section.
  void Add(IniKeyInfo* key);

 private:
  static uint32_t Hash(std::u16string_view name);
  size_t SlotOf(std::u16string_view name) const;

  std::array<IniKeyInfo*, kSlots> slots_{};
  size_t count_ = 0;
};
