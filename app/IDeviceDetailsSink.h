#pragma once
// IDeviceDetailsSink: the details pane of one family. The model writes the pane only
// through SetDetailsText; the window's implementation leaves the pane untouched when
// the text is unchanged and keeps the user's selection across a refresh. Called on the
// user-interface thread only.

#include <string>

class IDeviceDetailsSink {
 public:
  virtual ~IDeviceDetailsSink() = default;
  virtual void SetDetailsText(const std::u16string& text) = 0;
};
