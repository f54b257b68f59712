#pragma once
// TQEventsWindowRegInfo: one registered events-window class and how many windows use it.
//
// Records are made and owned by TQEventsWindowClassRegistry and live until process exit;
// both fields change only under the registry's locker.

#include <cstdint>
#include <string>

struct TQEventsWindowRegInfo {
  std::u16string className;  // a copy of the registered name
  int32_t windowCount = 0;   // windows currently created with this class
};
