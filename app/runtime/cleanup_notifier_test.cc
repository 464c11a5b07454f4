/*
 * Tests CleanupNotifier's sweep (address order, one call each, unregistration honoured mid-sweep,
 * throwing functions logged) and its owner registry (moving, forgetting and re-creating the owner
 * map, concurrent use). Each fixture keeps its Tracked objects in one array, and each registered
 * function is Record or a variant, which appends the object's id to calls_. So every expectation
 * reads calls_ as the order of the sweep. Owner tests use plain ints only for their addresses.
 */
#include "app/runtime/cleanup_notifier.h"

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/runtime/log_recorder_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An object pointing into an owner; its cleanup records its id and may
// unregister another object (or itself) from the notifier.
struct Tracked {
  int id = 0;
  std::vector<int>* calls = nullptr;
  CleanupNotifier* notifier = nullptr;
  Tracked* unregister_on_cleanup = nullptr;
};

void Record(void* object) {
  auto* tracked = static_cast<Tracked*>(object);
  tracked->calls->push_back(tracked->id);
  if (tracked->unregister_on_cleanup != nullptr)
    tracked->notifier->UnregisterObject(tracked->unregister_on_cleanup);
}

void RecordNegated(void* object) {
  auto* tracked = static_cast<Tracked*>(object);
  tracked->calls->push_back(-tracked->id);
}

class CleanupNotifierTest : public ::testing::Test {
 protected:
  // Objects in one array, so their addresses ascend with their ids.
  Tracked* MakeObjects(CleanupNotifier* notifier, int count) {
    // Only the first count entries are reset, including unregister_on_cleanup. So a loop reusing
    // the fixture starts each case clean, and entries past count keep whatever they held.
    for (int i = 0; i < count; ++i) objects_[i] = Tracked{i, &calls_, notifier, nullptr};
    return objects_;
  }

  Tracked objects_[8];
  std::vector<int> calls_;
};

TEST_F(CleanupNotifierTest, CallsEachObjectOnceInAddressOrder) {
  CleanupNotifier notifier;
  Tracked* objects = MakeObjects(&notifier, 4);
  // Registered in the order 2, 0, 3, 1 but called as 0, 1, 2, 3, because the sweep follows address
  // order. The second CleanupAll adds nothing.
  for (int i : {2, 0, 3, 1}) notifier.RegisterObject(&objects[i], Record);
  notifier.CleanupAll();
  notifier.CleanupAll();
  EXPECT_THAT(calls_, ElementsAre(0, 1, 2, 3));
}

TEST_F(CleanupNotifierTest, RegisteringAgainKeepsOnlyTheLastFunction) {
  CleanupNotifier notifier;
  Tracked* objects = MakeObjects(&notifier, 2);
  // With id 5, Record would log 5 and RecordNegated logs -5. So the single -5 shows that the first
  // function was replaced, not kept beside the second.
  objects[1].id = 5;
  notifier.RegisterObject(&objects[1], Record);
  notifier.RegisterObject(&objects[1], RecordNegated);
  notifier.CleanupAll();
  EXPECT_THAT(calls_, ElementsAre(-5));
}

TEST_F(CleanupNotifierTest, UnregisteringDuringTheSweepIsHonoured) {
  struct Case {
    const char* name;
    int unregistering;  // index whose cleanup unregisters `target`
    int target;
    std::vector<int> expected;
  };
  // Object 0 drops object 2 before the sweep reaches it, so 2 is skipped. Object 1 dropping
  // itself, or object 2 dropping the already called object 0, changes nothing.
  const Case cases[] = {
      {"a later object", 0, 2, {0, 1, 3}},
      {"itself", 1, 1, {0, 1, 2, 3}},
      {"an object already called", 2, 0, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    calls_.clear();
    CleanupNotifier notifier;
    Tracked* objects = MakeObjects(&notifier, 4);
    objects[c.unregistering].unregister_on_cleanup = &objects[c.target];
    for (int i = 0; i < 4; ++i) notifier.RegisterObject(&objects[i], Record);
    notifier.CleanupAll();
    EXPECT_EQ(calls_, c.expected) << c.name;
  }
}

TEST_F(CleanupNotifierTest, UnregisteredObjectsAreNotCalled) {
  Tracked* objects = nullptr;
  {
    CleanupNotifier notifier;
    objects = MakeObjects(&notifier, 3);
    for (int i = 0; i < 3; ++i) notifier.RegisterObject(&objects[i], Record);
    notifier.UnregisterObject(&objects[1]);
    notifier.UnregisterObject(&objects[7]);  // never registered: no effect
  }
  // No CleanupAll is called: the destructor's sweep at the closing brace calls 0 and 2, skipping
  // the unregistered 1.
  EXPECT_THAT(calls_, ElementsAre(0, 2));
}

TEST_F(CleanupNotifierTest, DestructorSweepsUnlessAlreadyCleanedUp) {
  Tracked* objects = nullptr;
  {
    CleanupNotifier notifier;
    objects = MakeObjects(&notifier, 2);
    EXPECT_TRUE(notifier.RegisterObject(&objects[0], Record));
    notifier.CleanupAll();
    // After the sweep the notifier refuses new objects, and its destructor does not sweep again.
    // So object 0 is logged once and object 1 never.
    EXPECT_FALSE(notifier.RegisterObject(&objects[1], Record)) << "registered too late";
  }
  EXPECT_THAT(calls_, ElementsAre(0));

  calls_.clear();
  {
    CleanupNotifier notifier;
    MakeObjects(&notifier, 1);
    // The returned pointer is ignored, and objects_ is used directly. Only the destructor's sweep
    // can produce this call.
    notifier.RegisterObject(&objects_[0], Record);
  }
  EXPECT_THAT(calls_, ElementsAre(0));
}

// A cleanup function that throws is logged; the sweep goes on with the next
// object, and the notifier ends cleaned up all the same (also when the sweep
// is its destructor's, where an exception would end the process).
TEST_F(CleanupNotifierTest, ThrowingCleanupIsLoggedAndTheSweepGoesOn) {
  struct Case {
    const char* name;
    CleanupNotifier::CleanupFunction thrower;
    const char* logged;
  };
  // Captureless lambdas convert to CleanupFunction. Each records its call before throwing, so
  // object 1 appears in calls_ even though it throws.
  const Case cases[] = {
      {"std::exception",
       [](void* object) {
         Record(object);
         throw std::runtime_error("owner on fire");
       },
       "Cleanup function threw an exception: owner on fire"},
      {"exception of another type",
       [](void* object) {
         Record(object);
         throw 42;
       },
       "Cleanup function threw an exception of unknown type"},
  };
  for (const Case& c : cases) {
    for (const bool by_destructor : {false, true}) {
      // A recorder per iteration, so each expected log line is counted exactly once per case and
      // path.
      testing::LogRecorder recorder;
      calls_.clear();
      auto notifier = std::make_unique<CleanupNotifier>();
      Tracked* objects = MakeObjects(notifier.get(), 3);
      notifier->RegisterObject(&objects[0], Record);
      notifier->RegisterObject(&objects[1], c.thrower);
      notifier->RegisterObject(&objects[2], Record);
      if (by_destructor) {
        notifier.reset();
      } else {
        EXPECT_NO_THROW(notifier->CleanupAll()) << c.name;
        // A refused registration proves that the notifier counts as cleaned up even though a
        // function threw.
        EXPECT_FALSE(notifier->RegisterObject(&objects[0], Record)) << c.name << ": not cleaned up";
      }
      EXPECT_THAT(calls_, ElementsAre(0, 1, 2)) << c.name << ", by destructor: " << by_destructor;
      EXPECT_EQ(recorder.Count(kLogLevelError, c.logged), 1) << c.name;
    }
  }
}

TEST(CleanupNotifierOwnerTest, RegisteringAnOwnerElsewhereMovesIt) {
  int owner = 0;
  int other_owner = 0;
  CleanupNotifier first;
  CleanupNotifier second;
  first.RegisterOwner(&owner);
  first.RegisterOwner(&other_owner);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner), &first);

  second.RegisterOwner(&owner);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner), &second);
  // Moving owner leaves other_owner with first, so only the moved owner changes notifier.
  EXPECT_THAT(first.owners(), ElementsAre(&other_owner));
  EXPECT_THAT(second.owners(), ElementsAre(&owner));

  second.UnregisterOwner(&owner);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner), nullptr);
  EXPECT_THAT(second.owners(), IsEmpty());
  EXPECT_EQ(CleanupNotifier::FindByOwner(&other_owner), &first);
}

TEST(CleanupNotifierOwnerTest, DestroyingANotifierForgetsItsOwners) {
  int owners[3] = {};
  auto notifier = std::make_unique<CleanupNotifier>();
  for (int& owner : owners) notifier->RegisterOwner(&owner);
  notifier.reset();
  for (int& owner : owners) EXPECT_EQ(CleanupNotifier::FindByOwner(&owner), nullptr);
  // The owner map is gone with the last notifier; a new one brings it back.
  CleanupNotifier fresh;
  fresh.RegisterOwner(&owners[0]);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owners[0]), &fresh);
}

TEST(CleanupNotifierOwnerTest, OwnerCanBeRegisteredAfterTheMapWasEmptied) {
  int owner = 0;
  CleanupNotifier survivor;
  // Destroying this one finds the owner map empty and deletes it while
  // `survivor` is still alive without owners.
  { CleanupNotifier short_lived; }
  // Registering must work here, after the destruction of short_lived has deleted the emptied owner
  // map.
  survivor.RegisterOwner(&owner);
  EXPECT_EQ(CleanupNotifier::FindByOwner(&owner), &survivor);
}

TEST(CleanupNotifierOwnerTest, ConcurrentUseIsSerialised) {
  constexpr int kThreads = 4;
  CleanupNotifier shared;
  std::vector<std::thread> threads;
  int owners[kThreads] = {};
  int objects[kThreads][50] = {};
  for (int t = 0; t < kThreads; ++t) {
    // Each thread uses only owners[t], so no other thread moves it. Each round maps it to own and
    // then moves it to shared, so FindByOwner must return shared. The destruction of own then
    // finds the owner gone and leaves it with shared.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        CleanupNotifier own;
        own.RegisterOwner(&owners[t]);
        // A captureless lambda that ignores its object. The odd-index objects stay registered with
        // shared until its destructor sweeps them.
        shared.RegisterObject(&objects[t][i], [](void*) {});
        shared.RegisterOwner(&owners[t]);
        if (CleanupNotifier::FindByOwner(&owners[t]) != &shared) ADD_FAILURE();
        if (i % 2 == 0) shared.UnregisterObject(&objects[t][i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every owners[t] ends its thread mapped to shared, so shared holds exactly kThreads owners.
  EXPECT_EQ(shared.owners().size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace nimbus
