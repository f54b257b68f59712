#pragma once
// The process's select observer for socket tests, registered as start-up registers it.
// Include it in one test program's source: it adds itself to the program's environment.

#include <gtest/gtest.h>

#include "net/ITQSocketObserver.h"
#include "net/TQSocketSelectObserver.h"

namespace testobserver {

class ObserverEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { RegisterSocketObserver(&observer_); }
  void TearDown() override { UnregisterSocketObserver(&observer_); }
  TQSocketSelectObserver observer_;
};
[[maybe_unused]] auto* const kObserver = ::testing::AddGlobalTestEnvironment(new ObserverEnvironment);

}  // namespace testobserver
