#pragma once
// IDeviceListObserver: told by a device list model, in order, what happened to a device
// in the list's own terms, beside the list view it drives. Optional; one per model.
//
// Every call names the device's section, which is readable for the whole call (a
// leaving device is told before its section is destroyed), its identifier as the list
// shows it without the offline marker, and whether the list marks it offline. A change
// of identifier and marker at once is one call. A device's first call is Appeared, its
// last Left. Called on the user-interface thread only, after the model's change to the
// view; the observer must not call back into the model.

#include <string_view>

class IniSectionInfo;

class IDeviceListObserver {
 public:
  enum class Change {
    Appeared,      // a new item, told once its first record is merged
    Relabelled,    // a new identifier, the marker as it was
    ShownOffline,  // the item gained the offline marker (with or without a new identifier)
    BackOnline,    // the item lost the offline marker (with or without a new identifier)
    Left,          // the item is being removed
  };

  virtual ~IDeviceListObserver() = default;
  virtual void OnDeviceChange(Change change, IniSectionInfo& device, std::u16string_view id, bool offline) = 0;
};
