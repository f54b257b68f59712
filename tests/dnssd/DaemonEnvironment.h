#pragma once
// The private avahi-daemon (PrivateAvahi.h) for a GoogleTest program: its bus started once
// before the first test and stopped after the last (the program aborts when the bus does
// not come), the daemon itself started, stopped and signalled as the tests need it.
// Including this header registers the environment.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "tests/dnssd/PrivateAvahi.h"

namespace privateavahi {

class DaemonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!Shared().Start()) std::abort();
  }
  void TearDown() override { Shared().Stop(); }
  static void StartAvahi() { Shared().StartAvahi(); }
  static void StopAvahi() { Shared().StopAvahi(); }
  static void SignalAvahi(int signal) { ::kill(Shared().AvahiPid(), signal); }

 private:
  static Daemons& Shared() {
    static Daemons daemons;
    return daemons;
  }
};

[[maybe_unused]] inline auto* const kDaemonEnvironment = ::testing::AddGlobalTestEnvironment(new DaemonEnvironment);

}  // namespace privateavahi
