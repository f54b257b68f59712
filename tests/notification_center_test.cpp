/*
 * Exercises the notification center through its public calls: name registration and lookup,
 * posting to observers, adding and removing observers with a context, removal during a dispatch,
 * nested posts, removal from another thread, concurrent use, and the process-wide center. Probe
 * observers count their calls and run a callback set by the test. Most callbacks append to a
 * shared log, so the order of delivery can be compared with an expected vector. Payloads are
 * reference-counted and report their destruction through an atomic counter, which shows whether a
 * post leaked or double-freed them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Env.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "runtime/TQNotification.h"
#include "runtime/TQNotificationCenter.h"
#include "runtime/TQNotificationObserver.h"
#include "tests/CountedPayload.h"
#include "tests/Deadline.h"

namespace {

// An observer whose reaction is set by the test.
class Probe : public TQNotificationObserver {
 public:
  // With no callback, OnNotification only counts the call.
  explicit Probe(std::function<void(TQNotification*)> on = {}) : on_(std::move(on)) {}
  void OnNotification(TQNotification* n) override {
    // The call is counted before the callback runs, so a callback that removes its own observer
    // still has its call recorded.
    ++calls;
    if (on_) on_(n);
  }
  // Set exists because some callbacks capture the probe itself or a center that must be built
  // first.
  void Set(std::function<void(TQNotification*)> on) { on_ = std::move(on); }
  // Atomic because the thread tests dispatch on other threads and read the count from the main
  // thread.
  std::atomic<int> calls{0};

 private:
  std::function<void(TQNotification*)> on_;
};

using Payload = testpayload::CountedPayload;

// The names each registered id stands for, in id order, checked both ways.
void ExpectNamesMapBothWays(TQNotificationCenter& center, const std::vector<std::u16string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    // Ids are expected to be dense and to start at 1, so names[i] must have id i + 1.
    const uint32_t id = static_cast<uint32_t>(i + 1);
    // ASSERT stops the loop before a null text reaches the u16string constructor.
    ASSERT_NE(center.GetNameText(id), nullptr) << "id " << id;
    EXPECT_EQ(std::u16string(center.GetNameText(id)), names[i]);
    EXPECT_EQ(center.FindName(names[i].c_str()), id);
  }
}

// Ids are handed out from 1 in first-registration order, and registering a name again returns its
// old id. Null and unknown names give 0. After three distinct names NextId is 4, one past the last
// id.
TEST(NotificationNames, IdsStartAtOneAndRepeatForTheSameName) {
  TQNotificationCenter center;
  EXPECT_EQ(center.RegisterName(u"Alpha"), 1u);
  EXPECT_EQ(center.RegisterName(u"Beta"), 2u);
  EXPECT_EQ(center.RegisterName(u"Alpha"), 1u);
  EXPECT_EQ(center.RegisterName(u"alpha"), 3u) << "names are case-sensitive";
  EXPECT_EQ(center.RegisterName(nullptr), 0u);
  EXPECT_EQ(center.FindName(nullptr), 0u);
  EXPECT_EQ(center.FindName(u"Gamma"), 0u);
  // Id 0 and id 4, one past the last, have no text.
  EXPECT_EQ(center.GetNameText(0), nullptr);
  EXPECT_EQ(center.GetNameText(4), nullptr);
  EXPECT_EQ(center.NextId(), 4u);
}

// The 300 names are distinct: letter i % 26, then i / 26 + 1 x's, so i = 27 gives "name-Bxx".
// Capacity must be 256 through the 256th name and 512 from the 257th. Every id must still map both
// ways after the growth.
TEST(NotificationNames, The257thNameGrowsTheTableAndKeepsEveryId) {
  TQNotificationCenter center;
  std::vector<std::u16string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back(u"name-" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                    std::u16string(static_cast<size_t>(i / 26 + 1), u'x'));
    ASSERT_EQ(center.RegisterName(names.back().c_str()), static_cast<uint32_t>(i + 1));
    // Checked after each name, so growth must happen exactly at name 257.
    EXPECT_EQ(center.Capacity(), i + 1 <= 256 ? 256u : 512u) << "after name " << i + 1;
  }
  ExpectNamesMapBothWays(center, names);
}

// Posts to id 0, to one past the last id, or to 999 return false. A post to a registered id with
// no observers returns true. In every case the payload's count stays at the creator's 1, so no
// notification may keep it.
TEST(NotificationPost, UnknownIdsFailAndUnobservedIdsMakeNothing) {
  TQNotificationCenter center;
  std::atomic<int> destroyed{0};
  auto* payload = new Payload(&destroyed);
  const uint32_t id = center.RegisterName(u"Lonely");
  struct Case {
    uint32_t id;
    bool result;
  };
  for (const Case& c : {Case{0, false}, Case{id + 1, false}, Case{999, false}, Case{id, true}}) {
    EXPECT_EQ(center.Post(c.id, payload), c.result) << "id " << c.id;
    EXPECT_EQ(payload->RetainCount(), 1) << "no notification may hold the payload, id " << c.id;
  }
  // Dropping the creator's reference must free the payload exactly once.
  payload->Release(true);
  EXPECT_EQ(destroyed, 1);
}

// AddObserver registers the name if it is new and returns its id, or 0 for a null observer or
// name. A post calls the observers in the order they were added, skipping any whose context is not
// 0.
TEST(NotificationPost, DeliversToActiveContextZeroObserversInRegistrationOrder) {
  TQNotificationCenter center;
  std::vector<std::string> log;
  Probe a([&](TQNotification*) { log.push_back("a"); });
  Probe b([&](TQNotification*) { log.push_back("b"); });
  Probe quiet([&](TQNotification*) { log.push_back("quiet"); });
  const uint32_t id = center.AddObserver(&a, u"N", 0);
  // The same name yields the same id whatever the context.
  EXPECT_EQ(center.AddObserver(&quiet, u"N", 5), id);
  EXPECT_EQ(center.AddObserver(&b, u"N", 0), id);
  EXPECT_EQ(center.AddObserver(nullptr, u"N", 0), 0u);
  EXPECT_EQ(center.AddObserver(&a, nullptr, 0), 0u);

  ASSERT_TRUE(center.Post(id, nullptr));
  // quiet was added between a and b, but its context is 5.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"})) << "a context other than 0 is never called";

  // Removing `quiet` with its context frees its registration: added again it comes last.
  center.RemoveObserver(&quiet, u"N", 5);
  center.AddObserver(&quiet, u"N", 0);
  log.clear();
  center.Post(id, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "quiet"}));
}

// Adding an observer again under the same name keeps a single registration and only changes its
// context. A removal takes effect only when it names the registration's current context.
TEST(NotificationPost, AddingAgainOnlyReplacesTheContext) {
  TQNotificationCenter center;
  Probe p;
  const uint32_t id = center.AddObserver(&p, u"N", 0);
  center.AddObserver(&p, u"N", 0);
  center.Post(id, nullptr);
  EXPECT_EQ(p.calls, 1) << "one registration, called once per post";
  // Context 9 makes the registration inactive, so this post does not call p.
  center.AddObserver(&p, u"N", 9);
  center.Post(id, nullptr);
  EXPECT_EQ(p.calls, 1) << "the second context wins";
  // The registration now holds context 9, so a removal with 0 does nothing, and the next add just
  // sets the context back to 0.
  center.RemoveObserver(&p, u"N", 0);
  center.AddObserver(&p, u"N", 0);
  center.Post(id, nullptr);
  EXPECT_EQ(p.calls, 2) << "removal with another context leaves the registration";
}

// The notification given to an observer carries the name id, the payload pointer and the center.
// It also has a zero scratch, heap ownership and size 128. Name comparison is case-sensitive.
TEST(NotificationPost, CarriesIdPayloadAndCenter) {
  TQNotificationCenter center;
  std::atomic<int> destroyed{0};
  auto* payload = new Payload(&destroyed);
  const uint32_t id = center.RegisterName(u"Carrier");
  Probe p([&](TQNotification* n) {
    EXPECT_EQ(n->nameId, static_cast<int32_t>(id));
    EXPECT_EQ(n->payload, payload);
    EXPECT_EQ(n->center, &center);
    EXPECT_EQ(n->scratch, 0u);
    EXPECT_TRUE(n->IsHeapOwned());
    EXPECT_EQ(n->GetSize(), 128);
    EXPECT_EQ(std::u16string(n->GetName()), u"Carrier");
    EXPECT_TRUE(n->IsName(u"Carrier"));
    EXPECT_FALSE(n->IsName(u"carrier"));
    n->scratch = 77;  // observers may use it; the next dispatch clears it
  });
  center.AddObserver(&p, u"Carrier", 0);
  center.Post(id, payload);
  // This second post checks that scratch reads 0 again, although the first dispatch set it to 77.
  center.Post(id, payload);
  EXPECT_EQ(p.calls, 2);
  // One release here destroys the payload, so notifications from both posts must already have let
  // it go.
  payload->Release(true);
  EXPECT_EQ(destroyed, 1);
}

// An observer that retains the notification keeps it alive after Post returns, and with it the
// payload. The last release of the notification returns null and frees the payload once.
TEST(NotificationLifetime, RetainedNotificationOutlivesPostAndReleasesPayloadOnce) {
  TQNotificationCenter center;
  std::atomic<int> destroyed{0};
  auto* payload = new Payload(&destroyed);
  TQNotification* kept = nullptr;
  Probe p([&](TQNotification* n) { kept = static_cast<TQNotification*>(n->Retain()); });
  const uint32_t id = center.AddObserver(&p, u"Keep", 0);
  center.Post(id, payload);
  payload->Release(true);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(destroyed, 0) << "the notification still holds the payload";
  // The only remaining reference is the observer's retain: the post's own reference is expected to
  // be gone.
  EXPECT_EQ(kept->RetainCount(), 1);
  EXPECT_EQ(kept->Release(true), nullptr);
  EXPECT_EQ(destroyed, 1);
}

// When a removes itself in its callback, the rest of that dispatch still reaches b and later posts
// skip a. The registration is freed, so adding a again puts it at the end.
TEST(NotificationDispatch, SelfRemovalSkipsTheRestOfTheDispatchAndFreesAfterIt) {
  TQNotificationCenter center;
  std::vector<std::string> log;
  Probe a, b;
  const uint32_t id = center.RegisterName(u"N");
  a.Set([&](TQNotification*) {
    log.push_back("a");
    center.RemoveObserver(&a, u"N", 0);
    center.RemoveObserver(&a, u"N", 0);  // a second removal during the dispatch is harmless
  });
  b.Set([&](TQNotification*) { log.push_back("b"); });
  center.AddObserver(&a, u"N", 0);
  center.AddObserver(&b, u"N", 0);
  center.Post(id, nullptr);
  center.Post(id, nullptr);
  // The first post logs a and b; the second logs only b.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "b"}));
  // Freed, not merely inactive: added again it comes after b.
  a.Set([&](TQNotification*) { log.push_back("a"); });
  center.AddObserver(&a, u"N", 0);
  log.clear();
  center.Post(id, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
}

// A removal made by a during a dispatch takes effect at once: b is skipped in the same post when a
// removes it. Removing b under N leaves b's registration under Other intact.
TEST(NotificationDispatch, RemovingAnotherObserverOrAllDuringDispatch) {
  struct Case {
    const char* what;
    bool removeAll;
    std::vector<std::string> first, second;
  };
  // In the first case a stays, so the second post logs only a. In the second case both are gone,
  // so it logs nothing.
  for (const Case& c : {Case{"b removed by a", false, {"a"}, {"a"}}, Case{"everyone removed by a", true, {"a"}, {}}}) {
    TQNotificationCenter center;
    std::vector<std::string> log;
    Probe a, b;
    const uint32_t id = center.RegisterName(u"N");
    center.AddObserver(&a, u"N", 0);
    center.AddObserver(&b, u"N", 0);
    const uint32_t other = center.AddObserver(&b, u"Other", 0);
    a.Set([&](TQNotification*) {
      log.push_back("a");
      if (c.removeAll) {
        center.RemoveObserver(&a, u"N", 0);
        center.RemoveObserver(&b, u"N", 0);
      } else {
        center.RemoveObserver(&b, u"N", 0);
      }
    });
    b.Set([&](TQNotification*) { log.push_back("b"); });
    center.Post(id, nullptr);
    EXPECT_EQ(log, c.first) << c.what;
    log.clear();
    center.Post(id, nullptr);
    EXPECT_EQ(log, c.second) << c.what;
    log.clear();
    center.Post(other, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"b"}) << c.what << ": other names keep b";
  }
}

// A post made inside a callback runs to completion before the outer dispatch resumes. An observer
// added during the outer dispatch is reached by that same dispatch. Trace: a at depth 0 posts
// again, and the nested post calls a and b at depth 1. Then a adds late, and the outer dispatch
// goes on to b and late, giving a0, a1, b1, b0, late0.
TEST(NotificationDispatch, NestedPostsAndObserversAddedMeanwhileAreReachedAtOnce) {
  TQNotificationCenter center;
  std::vector<std::string> log;
  Probe a, b, late;
  const uint32_t id = center.RegisterName(u"N");
  int depth = 0;
  a.Set([&](TQNotification*) {
    log.push_back("a" + std::to_string(depth));
    // The depth guard stops a from posting again inside the nested dispatch.
    if (depth == 0) {
      ++depth;
      center.Post(id, nullptr);
      --depth;
      center.AddObserver(&late, u"N", 0);
    }
  });
  b.Set([&](TQNotification*) { log.push_back("b" + std::to_string(depth)); });
  late.Set([&](TQNotification*) { log.push_back("late" + std::to_string(depth)); });
  center.AddObserver(&a, u"N", 0);
  center.AddObserver(&b, u"N", 0);
  center.Post(id, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a0", "a1", "b1", "b0", "late0"}));
}

// RemoveObserver with a null name removes the observer's context-0 registrations under every name.
// It leaves alone other observers and this observer's registrations with another context.
TEST(NotificationRemove, NullNameRemovesMatchingRegistrationsUnderEveryName) {
  TQNotificationCenter center;
  Probe p, other;
  const uint32_t one = center.AddObserver(&p, u"One", 0);
  const uint32_t two = center.AddObserver(&p, u"Two", 0);
  const uint32_t three = center.AddObserver(&p, u"Three", 4);
  center.AddObserver(&other, u"One", 0);
  center.RemoveObserver(&p, nullptr, 0);
  for (uint32_t id : {one, two}) center.Post(id, nullptr);
  // Neither post calls p, while other, also on One, is called once.
  EXPECT_EQ(p.calls, 0);
  EXPECT_EQ(other.calls, 1);
  // The registration with context 4 stayed: made context 0 again it is called.
  center.AddObserver(&p, u"Three", 0);
  center.Post(three, nullptr);
  EXPECT_EQ(p.calls, 1);
  // Unknown names are ignored.
  center.RemoveObserver(&p, u"Nowhere", 0);
}

// A removal from another thread must block until the running dispatch returns. The slow callback
// holds the dispatch open until release is set, and checks that removed is still false. Settle
// gives the remover time to reach RemoveObserver first. After both joins the observer is gone, so
// the last post leaves the count at 1.
TEST(NotificationThreads, RemovalFromAnotherThreadWaitsForTheDispatch) {
  TQNotificationCenter center;
  std::atomic<bool> inside{false}, release{false}, removed{false};
  Probe slow([&](TQNotification*) {
    inside = true;
    testwait::WaitOrDie([&] { return release.load(); }, "release of the slow observer");
    EXPECT_FALSE(removed) << "the removal must wait for the running dispatch";
  });
  const uint32_t id = center.AddObserver(&slow, u"N", 0);
  std::thread poster([&] { center.Post(id, nullptr); });
  testwait::WaitOrDie([&] { return inside.load(); }, "dispatch start");
  std::thread remover([&] {
    center.RemoveObserver(&slow, u"N", 0);
    removed = true;
  });
  testwait::Settle();
  release = true;
  poster.join();
  remover.join();
  center.Post(id, nullptr);
  EXPECT_EQ(slow.calls, 1);
}

// Each of four threads adds and removes its own probe around a post, and registers a per-thread
// name. steady must see all 4 × 300 = 1200 posts, and every payload must be freed once. Only Busy
// and the four thread names are registered, so NextId is 2 + 4 = 6.
TEST(NotificationThreads, ConcurrentPostsAndRegistrationsStayConsistent) {
  TQNotificationCenter center;
  constexpr int kThreads = 4, kRounds = 300;
  Probe steady;
  const uint32_t id = center.AddObserver(&steady, u"Busy", 0);
  std::atomic<int> destroyed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // mine lives on this thread's stack and is removed in each round before the next add.
      Probe mine;
      const std::u16string own = u"Own" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      for (int i = 0; i < kRounds; ++i) {
        center.AddObserver(&mine, u"Busy", 0);
        auto* payload = new Payload(&destroyed);
        center.Post(id, payload);
        // The creator's reference goes right after the post, so destroyed reaches 1200 only if no
        // notification keeps a payload.
        payload->Release(true);
        center.RemoveObserver(&mine, u"Busy", 0);
        center.RegisterName(own.c_str());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(steady.calls, kThreads * kRounds);
  EXPECT_EQ(destroyed, kThreads * kRounds);
  EXPECT_EQ(center.NextId(), 2u + kThreads);
}

// GetCenter returns the same center for either flag. Its address is published in decimal in an
// environment variable whose name ends in the process id. A second variable, for the memory
// service, holds some non-empty text.
TEST(NotificationProcessCenter, FirstModulePublishesItsCenterAndService) {
  TQNotificationCenter* center = TQNotificationCenter::GetCenter(false);
  ASSERT_NE(center, nullptr);
  EXPECT_EQ(center, TQNotificationCenter::GetCenter(true));
  const std::string pid = std::to_string(platform::GetCurrentProcessId());
  // Builds the UTF-16 variable name from an ASCII prefix and the pid. Returns the value narrowed
  // unit by unit, or an empty string when the variable is unset.
  auto text = [](const char* prefix, const std::string& pid) {
    auto v = platform::GetEnv(std::u16string(prefix, prefix + std::char_traits<char>::length(prefix)) +
                              platform::WidenAscii(pid));
    return v ? std::string(v->begin(), v->end()) : std::string();
  };
  EXPECT_EQ(text("TQNotificationCenter_P", pid), std::to_string(reinterpret_cast<intptr_t>(center)));
  EXPECT_NE(text("TQNotificationMem_P", pid), "");
  // The memory service's thread registered the current-thread query before it ran.
  EXPECT_EQ(center->FindName(u"TQWorkThreadGetCurrentNotification"), 1u);
}

}  // namespace
