#include "app/runtime/future.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/death_test_testing.h"
#include "app/runtime/deadlock_watchdog_testing.h"
#include "app/runtime/log_recorder_testing.h"
#include "app/runtime/reference_counted_future_impl.h"
#include "app/runtime/stress_testing.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace {

using testing::LogRecorder;

// Names a future without holding a reference on it.
FutureHandle Named(const FutureHandle& handle) { return FutureHandle(handle.id(), nullptr); }

// Counts deletions of int data through a plain delete function.
std::atomic<int> g_deleted_ints{0};
void DeleteInt(void* data) {
  delete static_cast<int*>(data);
  g_deleted_ints++;
}

// Records the order of completion callbacks and user-data deletions.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(events);
  }
};

// User data for JournalCallback: where to write and under which name.
struct Entry {
  Journal* journal;
  std::string name;
};

void JournalCallback(const Future* future, void* user_data) {
  auto* entry = static_cast<Entry*>(user_data);
  entry->journal->Add("run " + entry->name);
}

void DeleteEntry(void* user_data) {
  auto* entry = static_cast<Entry*>(user_data);
  entry->journal->Add("delete " + entry->name);
  delete entry;
}

class FutureImplTest : public ::testing::Test {
 protected:
  CallbackRegistration AddJournalCallback(const FutureHandle& handle, const std::string& name,
                                          bool single) {
    return impl_.AddCompletionCallback(handle, &JournalCallback, new Entry{&journal_, name},
                                       &DeleteEntry, single);
  }

  LogRecorder recorder_;
  Journal journal_;
  ReferenceCountedFutureImpl impl_{1};
};

TEST_F(FutureImplTest, IdsStartAtOneAndCount) {
  FutureHandle first = impl_.Alloc(-1);
  FutureHandle second = impl_.Alloc(-1);
  EXPECT_EQ(first.id(), 1u);
  EXPECT_EQ(second.id(), 2u);
  EXPECT_EQ(first.api(), &impl_);
  EXPECT_EQ(impl_.GetFutureStatus(first), kFutureStatusPending);
}

TEST_F(FutureImplTest, CompleteSetsStatusErrorAndMessage) {
  struct Case {
    int error;
    const char* message;
    std::string expected_message;
  };
  const Case cases[] = {{0, nullptr, ""}, {7, "broken pipe", "broken pipe"}};
  for (const Case& c : cases) {
    FutureHandle handle = impl_.Alloc(-1);
    Future future(&impl_, handle);
    impl_.Complete(handle, c.error, c.message);
    EXPECT_EQ(future.Status(), kFutureStatusComplete);
    EXPECT_EQ(future.Error(), c.error);
    EXPECT_EQ(future.ErrorMessage(), c.expected_message);
  }
}

TEST_F(FutureImplTest, UnknownFuturesAnswerNeutrally) {
  const FutureHandle unknown(42, nullptr);
  EXPECT_EQ(impl_.GetFutureStatus(unknown), kFutureStatusInvalid);
  EXPECT_EQ(impl_.GetFutureError(unknown), -1);
  EXPECT_EQ(impl_.GetFutureErrorMessage(unknown), "Invalid Future");
  EXPECT_EQ(impl_.GetFutureResult(unknown), nullptr);

  // Nothing is registered, and the caller keeps its user data.
  auto* entry = new Entry{&journal_, "unknown"};
  EXPECT_TRUE(
      impl_.AddCompletionCallback(unknown, &JournalCallback, entry, &DeleteEntry, false).IsEmpty());
  EXPECT_TRUE(journal_.Take().empty());
  delete entry;

  impl_.Complete(unknown, 1, "ignored");  // no such future: nothing to do
  EXPECT_EQ(recorder_.ProblemCount(), 0);

  const Future invalid;
  EXPECT_EQ(invalid.Status(), kFutureStatusInvalid);
  EXPECT_EQ(invalid.Error(), -1);
  EXPECT_EQ(invalid.ErrorMessage(), "Invalid Future");
}

TEST_F(FutureImplTest, ResultDataIsFilledOnCompletionAndFreedWithTheFuture) {
  const int deleted_before = g_deleted_ints;
  FutureHandle handle = impl_.Alloc(-1, new int(0), &DeleteInt);
  Future future(&impl_, handle);
  EXPECT_EQ(future.Result<int>(), nullptr) << "no result while pending";
  impl_.Complete(handle, 0, nullptr, [](void* data) { *static_cast<int*>(data) = 99; });
  ASSERT_NE(future.Result<int>(), nullptr);
  EXPECT_EQ(*future.Result<int>(), 99);

  handle.Detach();
  EXPECT_EQ(g_deleted_ints, deleted_before) << "the Future still holds it";
  future.Release();
  EXPECT_EQ(g_deleted_ints, deleted_before + 1);
  EXPECT_EQ(impl_.GetFutureStatus(Named(handle)), kFutureStatusInvalid);
}

TEST_F(FutureImplTest, CopiesAndMovesOfHandlesAndFuturesShareTheBacking) {
  FutureHandle handle = impl_.Alloc(-1, new int(5), &DeleteInt);
  const FutureHandle name = Named(handle);
  const int deleted_before = g_deleted_ints;

  FutureHandle handle_copy = handle;
  FutureHandle handle_moved = std::move(handle);
  EXPECT_EQ(handle.api(), nullptr) << "moved-from handle stays attached";
  Future future(&impl_, handle_moved);
  Future future_copy;
  future_copy = future;
  Future future_moved(std::move(future));
  EXPECT_EQ(future.Status(), kFutureStatusInvalid);
  EXPECT_EQ(future_moved.Status(), kFutureStatusPending);

  handle_copy.Detach();
  handle_moved.Detach();
  future_moved.Release();
  EXPECT_EQ(impl_.GetFutureStatus(name), kFutureStatusPending);
  EXPECT_EQ(g_deleted_ints, deleted_before);
  future_copy = Future();  // the last reference
  EXPECT_EQ(impl_.GetFutureStatus(name), kFutureStatusInvalid);
  EXPECT_EQ(g_deleted_ints, deleted_before + 1);
}

TEST_F(FutureImplTest, LastResultSlotKeepsTheNewestFutureAlive) {
  FutureHandle first = impl_.Alloc(0);
  const FutureHandle first_name = Named(first);
  EXPECT_TRUE(impl_.HasOutsideReferences()) << "handle plus slot";
  first.Detach();
  EXPECT_FALSE(impl_.HasOutsideReferences()) << "only the slot";
  EXPECT_EQ(impl_.GetFutureStatus(first_name), kFutureStatusPending);
  EXPECT_EQ(impl_.LastResult(0).Status(), kFutureStatusPending);

  FutureHandle second = impl_.Alloc(0);
  EXPECT_EQ(impl_.GetFutureStatus(first_name), kFutureStatusInvalid)
      << "replacing the slot released the first future";
  impl_.Complete(second, 3, "late");
  Future last = impl_.LastResult(0);
  EXPECT_EQ(last.Status(), kFutureStatusComplete);
  EXPECT_EQ(last.Error(), 3);
  EXPECT_EQ(impl_.LastResult(1).Status(), kFutureStatusInvalid) << "no such slot";
}

TEST_F(FutureImplTest, CallbacksRunSingleFirstThenInRegistrationOrder) {
  FutureHandle handle = impl_.Alloc(-1);
  AddJournalCallback(handle, "a", false);
  AddJournalCallback(handle, "single1", true);
  AddJournalCallback(handle, "b", false);
  EXPECT_EQ(journal_.Take(), std::vector<std::string>{}) << "nothing runs while pending";
  AddJournalCallback(handle, "single2", true);
  EXPECT_EQ(journal_.Take(), std::vector<std::string>{"delete single1"})
      << "the replaced single callback's user data goes at once";

  impl_.Complete(handle, 0, nullptr);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"run single2", "delete single2", "run a",
                                                       "delete a", "run b", "delete b"}));
}

TEST_F(FutureImplTest, CallbackAddedToACompleteFutureRunsBeforeReturning) {
  FutureHandle handle = impl_.Alloc(-1);
  impl_.Complete(handle, 0, nullptr);
  for (const bool single : {false, true}) {
    const CallbackRegistration registration = AddJournalCallback(handle, "late", single);
    EXPECT_TRUE(registration.IsEmpty());
    EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"run late", "delete late"}));
  }
}

// Each single callback holds one reference; the one it replaces gives its
// reference back, so the future goes with its last holder.
TEST_F(FutureImplTest, ReplacedSingleCallbackGivesItsReferenceBack) {
  for (const bool complete : {false, true}) {
    const int deleted_before = g_deleted_ints;
    FutureHandle handle = impl_.Alloc(-1, new int(0), &DeleteInt);
    const FutureHandle name = Named(handle);
    AddJournalCallback(handle, "first", true);
    const CallbackRegistration second = AddJournalCallback(handle, "second", true);
    if (complete) {
      impl_.Complete(handle, 0, nullptr);
    } else {
      impl_.RemoveCompletionCallback(handle, second);
    }
    handle.Detach();
    EXPECT_EQ(impl_.GetFutureStatus(name), kFutureStatusInvalid) << "complete: " << complete;
    EXPECT_EQ(g_deleted_ints, deleted_before + 1) << "complete: " << complete;
  }
  EXPECT_FALSE(impl_.HasOutsideReferences());
}

// Whatever is removed, in whichever order, never runs; whatever is left runs.
// A removal matches the single callback only when it names that callback.
TEST_F(FutureImplTest, RemovedCallbacksNeverRunAndTheOthersStay) {
  struct Case {
    std::vector<std::string> removed;  // in this order
    std::vector<std::string> deleted_at_removal;
    std::vector<std::string> at_completion;
  };
  const Case cases[] = {
      {{"s", "l"}, {"delete s", "delete l"}, {"run kept", "delete kept"}},
      {{"l", "s"}, {"delete l", "delete s"}, {"run kept", "delete kept"}},
      {{"l"}, {"delete l"}, {"run s", "delete s", "run kept", "delete kept"}},
      {{"s"}, {"delete s"}, {"run l", "delete l", "run kept", "delete kept"}},
  };
  for (const Case& c : cases) {
    FutureHandle handle = impl_.Alloc(-1);
    std::map<std::string, CallbackRegistration> registrations;
    registrations["s"] = AddJournalCallback(handle, "s", true);
    registrations["l"] = AddJournalCallback(handle, "l", false);
    AddJournalCallback(handle, "kept", false);
    EXPECT_FALSE(registrations["s"].IsEmpty());
    for (const std::string& name : c.removed) {
      impl_.RemoveCompletionCallback(handle, registrations[name]);
    }
    EXPECT_EQ(journal_.Take(), c.deleted_at_removal) << ::testing::PrintToString(c.removed);
    impl_.Complete(handle, 0, nullptr);
    EXPECT_EQ(journal_.Take(), c.at_completion) << ::testing::PrintToString(c.removed);
  }
}

// A registered callback holds a reference: a future nobody holds any more
// still completes and calls back, and is freed afterwards.
TEST_F(FutureImplTest, PendingCallbackKeepsAnUnheldFutureAlive) {
  FutureHandle handle = impl_.Alloc(-1);
  const FutureHandle name = Named(handle);
  AddJournalCallback(handle, "orphan", false);
  handle.Detach();
  EXPECT_EQ(impl_.GetFutureStatus(name), kFutureStatusPending);
  impl_.Complete(name, 0, nullptr);
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"run orphan", "delete orphan"}));
  EXPECT_EQ(impl_.GetFutureStatus(name), kFutureStatusInvalid);
}

TEST_F(FutureImplTest, FunctionCallbacksSeeTheCompletedFuture) {
  FutureHandle handle = impl_.Alloc(-1, new int(11), &DeleteInt);
  Future future(&impl_, handle);
  int seen_error = 0;
  int seen_result = 0;
  future.OnCompletion([&](const Future& completed) {
    seen_error = completed.Error();
    seen_result = *completed.Result<int>();
  });
  impl_.Complete(handle, 4, "four");
  EXPECT_EQ(seen_error, 4);
  EXPECT_EQ(seen_result, 11);
}

// Completion callbacks that throw, and the error line each must leave.
struct ThrowingCallbackCase {
  const char* name;
  // Registers the throwing callback on the future.
  std::function<void(ReferenceCountedFutureImpl& impl, const FutureHandle& handle)> add;
  const char* logged;
};

void ThrowRuntimeError(const Future*, void*) { throw std::runtime_error("disk on fire"); }
void ThrowInt(const Future*, void*) { throw 42; }

std::vector<ThrowingCallbackCase> ThrowingCallbackCases() {
  return {
      {"std::exception",
       [](ReferenceCountedFutureImpl& impl, const FutureHandle& handle) {
         impl.AddCompletionCallback(handle, &ThrowRuntimeError, nullptr, nullptr, false);
       },
       "Completion callback threw an exception: disk on fire"},
      {"exception of another type",
       [](ReferenceCountedFutureImpl& impl, const FutureHandle& handle) {
         impl.AddCompletionCallback(handle, &ThrowInt, nullptr, nullptr, false);
       },
       "Completion callback threw an exception of unknown type"},
      {"empty function",
       [](ReferenceCountedFutureImpl& impl, const FutureHandle& handle) {
         impl.AddCompletionCallbackFunction(handle, std::function<void(const Future&)>(), false);
       },
       "Completion callback threw an exception: bad_function_call"},
  };
}

// A callback that throws is logged; the callbacks after it, the proxies'
// callbacks and the release of every record (and so of the future) go on as
// if it had returned.
TEST_F(FutureImplTest, ThrowingCallbackIsLoggedAndTheRestStillRuns) {
  for (const ThrowingCallbackCase& c : ThrowingCallbackCases()) {
    const int deleted_before = g_deleted_ints;
    FutureHandle handle = impl_.Alloc(0, new int(1), &DeleteInt);
    Future proxy = impl_.LastResultProxy(0);
    proxy.OnCompletion([&](const Future&) { journal_.Add("run proxy"); });
    AddJournalCallback(handle, "before", false);
    c.add(impl_, handle);
    AddJournalCallback(handle, "after", false);
    AddJournalCallback(handle, "single", true);

    EXPECT_NO_THROW(impl_.Complete(handle, 0, nullptr)) << c.name;
    EXPECT_EQ(journal_.Take(),
              (std::vector<std::string>{"run single", "delete single", "run before",
                                        "delete before", "run after", "delete after", "run proxy"}))
        << c.name;
    EXPECT_EQ(recorder_.Count(kLogLevelError, c.logged), 1) << c.name;
    EXPECT_FALSE(impl_.IsRunningCallback()) << c.name;

    proxy.Release();
    handle.Detach();
    impl_.Alloc(0);  // the slot lets go of the future
    EXPECT_EQ(g_deleted_ints, deleted_before + 1) << c.name << ": a record kept its reference";
    EXPECT_FALSE(impl_.HasOutsideReferences()) << c.name;
  }
}

// Run at once on a future already complete, a throwing callback is logged
// too: the caller goes on, and the implementation stays usable.
TEST_F(FutureImplTest, ThrowingCallbackAddedToACompleteFutureIsLogged) {
  for (const ThrowingCallbackCase& c : ThrowingCallbackCases()) {
    FutureHandle handle = impl_.Alloc(-1);
    impl_.Complete(handle, 0, nullptr);
    EXPECT_NO_THROW(c.add(impl_, handle)) << c.name;
    EXPECT_EQ(recorder_.Count(kLogLevelError, c.logged), 1) << c.name;
    EXPECT_FALSE(impl_.IsRunningCallback()) << c.name;
    AddJournalCallback(handle, "next", false);
    EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"run next", "delete next"})) << c.name;
    // The mutex was given back: another thread can use the implementation.
    std::thread([&] {
      FutureHandle other = impl_.Alloc(-1);
      impl_.Complete(other, 0, nullptr);
    }).join();
    EXPECT_TRUE(impl_.CanBeDestroyed()) << c.name;
  }
}

void DoNothing(const Future*, void*) {}
void ThrowingDelete(void*) { throw std::runtime_error("cannot let go"); }

// A delete function that throws is logged; the others still run, and the
// implementation stays consistent (its lock given back exactly once).
TEST_F(FutureImplTest, ThrowingDeleteFunctionIsLoggedAndTheOthersStillRun) {
  const int deleted_before = g_deleted_ints;
  int thrower_data = 0;
  FutureHandle handle = impl_.Alloc(-1, new int(3), &DeleteInt);
  impl_.SetContextData(handle, &thrower_data, &ThrowingDelete);
  impl_.AddCompletionCallback(handle, &DoNothing, &thrower_data, &ThrowingDelete, false);
  AddJournalCallback(handle, "after", false);
  EXPECT_NO_THROW(impl_.Complete(handle, 0, nullptr));
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"run after", "delete after"}));

  EXPECT_NO_THROW(handle.Detach());
  EXPECT_EQ(g_deleted_ints, deleted_before + 1) << "the result data was not freed";
  EXPECT_EQ(recorder_.Count(kLogLevelError, "Delete function threw an exception: cannot let go"),
            2);
  std::thread([&] { EXPECT_TRUE(impl_.CanBeDestroyed()); }).join();
}

// SetReleaseWhenComplete holds also when a callback throws.
TEST_F(FutureImplTest, ThrowingCallbackStillReleasesTheImplementationWhenAsked) {
  for (const ThrowingCallbackCase& c : ThrowingCallbackCases()) {
    auto* impl = new ReferenceCountedFutureImpl(1);
    FutureHandle handle = impl->Alloc(-1);
    const FutureHandle name = Named(handle);
    const Future held(impl, handle);
    handle.Detach();
    c.add(*impl, name);
    impl->SetReleaseWhenComplete();
    bool threw = false;
    try {
      impl->Complete(name, 0, nullptr);
    } catch (...) {
      threw = true;
    }
    EXPECT_FALSE(threw) << c.name;
    // Detached by the implementation's destruction, or still attached.
    const bool released = held.Status() == kFutureStatusInvalid;
    EXPECT_TRUE(released) << c.name;
    if (!released) delete impl;
  }
}

// Callbacks run with the implementation unlocked: a callback can wait for
// another thread that uses the implementation, and can release futures.
TEST_F(FutureImplTest, CallbacksRunWithTheImplementationUnlocked) {
  FutureHandle handle = impl_.Alloc(0);
  const FutureHandle completed_handle = Named(handle);
  Future held(&impl_, handle);
  std::atomic<bool> other_thread_done{false};
  std::thread other;
  bool running_seen = false;
  bool other_done_during_callback = false;
  held.OnCompletion([&](const Future& completed) {
    running_seen = impl_.IsRunningCallback();
    other = std::thread([&] {
      impl_.GetFutureStatus(Named(completed_handle));
      FutureHandle more = impl_.Alloc(0);  // replaces the slot
      other_thread_done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!other_thread_done && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other_done_during_callback = other_thread_done;
    held.Release();
  });
  handle.Detach();
  impl_.Complete(completed_handle, 0, nullptr);
  other.join();
  EXPECT_TRUE(other_done_during_callback) << "a callback ran under the lock";
  EXPECT_TRUE(running_seen);
  EXPECT_FALSE(impl_.IsRunningCallback());
}

// When run, has a new thread query a Future and waits a bounded time for the
// query to get through (the thread is joined on destruction). Run from user
// code (a delete function, a capture's destructor, a result filler) it shows
// whether that code runs under the implementation's lock, which the query
// needs.
class QueryOnOtherThread {
 public:
  explicit QueryOnOtherThread(const Future& probe) : probe_(probe) {}
  QueryOnOtherThread(const QueryOnOtherThread&) = delete;
  QueryOnOtherThread& operator=(const QueryOnOtherThread&) = delete;
  ~QueryOnOtherThread() {
    if (thread_.joinable()) thread_.join();
  }

  // A UserDataDeleteFn: user_data is a QueryOnOtherThread.
  static void RunFor(void* user_data) { static_cast<QueryOnOtherThread*>(user_data)->Run(); }

  void Run() {
    if (thread_.joinable()) {
      ADD_FAILURE() << "user code ran twice";
      return;
    }
    thread_ = std::thread([this] {
      probe_.Status();
      done_ = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    got_through_ = done_;
  }

  bool ran() const { return thread_.joinable(); }
  bool got_through() const { return got_through_; }

 private:
  const Future& probe_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  bool got_through_ = false;
};

// Runs its query when the last copy of the function holding it goes.
struct QueryOnDestruction {
  explicit QueryOnDestruction(QueryOnOtherThread* query) : query(query) {}
  ~QueryOnDestruction() { query->Run(); }
  QueryOnOtherThread* query;
};

// User data that owns a Future, and notes that its delete function ran.
struct OwnedFuture {
  static void Delete(void* user_data) {
    auto* owned = static_cast<OwnedFuture*>(user_data);
    *owned->freed = true;
    delete owned;
  }

  Future future;
  std::shared_ptr<std::atomic<bool>> freed;
};

// User code (delete functions of user data, result and context data, the
// captures of function callbacks, the filler of the result) runs with no lock
// of the implementation held: it may release Futures it owns, or wait for
// another thread that uses a Future, without a deadlock.
TEST_F(FutureImplTest, UserCodeRunsWithTheImplementationUnlocked) {
  using Act = std::function<void(ReferenceCountedFutureImpl&, QueryOnOtherThread*)>;
  struct Case {
    const char* name;
    Act act;
  };
  const Case cases[] = {
      {"user data of a callback, after its run",
       [](ReferenceCountedFutureImpl& impl, QueryOnOtherThread* query) {
         FutureHandle handle = impl.Alloc(-1);
         impl.AddCompletionCallback(handle, &DoNothing, query, &QueryOnOtherThread::RunFor, false);
         impl.Complete(handle, 0, nullptr);
       }},
      {"user data of a callback run on a complete future",
       [](ReferenceCountedFutureImpl& impl, QueryOnOtherThread* query) {
         FutureHandle handle = impl.Alloc(-1);
         impl.Complete(handle, 0, nullptr);
         impl.AddCompletionCallback(handle, &DoNothing, query, &QueryOnOtherThread::RunFor, false);
       }},
      {"user data of a removed callback",
       [](ReferenceCountedFutureImpl& impl, QueryOnOtherThread* query) {
         FutureHandle handle = impl.Alloc(-1);
         const Future future(&impl, handle);
         const CallbackRegistration registration =
             future.OnCompletion(&DoNothing, query, &QueryOnOtherThread::RunFor);
         future.RemoveOnCompletion(registration);
       }},
      {"user data of a replaced single callback",
       [](ReferenceCountedFutureImpl& impl, QueryOnOtherThread* query) {
         FutureHandle handle = impl.Alloc(-1);
         impl.AddCompletionCallback(handle, &DoNothing, query, &QueryOnOtherThread::RunFor, true);
         impl.AddCompletionCallback(handle, &DoNothing, nullptr, nullptr, true);
       }},
      {"capture of a function callback, after its run",
       [](ReferenceCountedFutureImpl& impl, QueryOnOtherThread* query) {
         FutureHandle handle = impl.Alloc(-1);
         Future(&impl, handle)
             .OnCompletion([held = std::make_shared<QueryOnDestruction>(query)](const Future&) {});
         impl.Complete(handle, 0, nullptr);
       }},
      {"result data, with the last reference",
       [](ReferenceCountedFutureImpl& impl, QueryOnOtherThread* query) {
         Future future(&impl, impl.Alloc(-1, query, &QueryOnOtherThread::RunFor));
         future.Release();
       }},
      {"context data, with the last reference",
       [](ReferenceCountedFutureImpl& impl, QueryOnOtherThread* query) {
         FutureHandle handle = impl.Alloc(-1);
         impl.SetContextData(handle, query, &QueryOnOtherThread::RunFor);
         handle.Detach();
       }},
      {"result data of a last result the next one replaces",
       [](ReferenceCountedFutureImpl& impl, QueryOnOtherThread* query) {
         impl.Alloc(0, query, &QueryOnOtherThread::RunFor);
         impl.Alloc(0);
       }},
      {"result filler",
       [](ReferenceCountedFutureImpl& impl, QueryOnOtherThread* query) {
         FutureHandle handle = impl.Alloc(-1, new int(0), &DeleteInt);
         impl.Complete(handle, 0, nullptr, [query](void*) { query->Run(); });
       }},
  };
  for (const Case& c : cases) {
    FutureHandle probe_handle = impl_.Alloc(-1);
    const Future probe(&impl_, probe_handle);
    QueryOnOtherThread query(probe);
    c.act(impl_, &query);
    EXPECT_TRUE(query.ran()) << c.name;
    EXPECT_TRUE(query.got_through()) << c.name << ": ran under the implementation's lock";
  }
}

// The implementation goes away while other threads use its Futures and
// release Futures owned by callbacks (user data, and the captures of function
// callbacks): the destruction's sweep holds the clean-up notifier and takes
// each Future's mutex, a query holds its Future's mutex and takes the
// implementation's, and a released owned Future takes the clean-up notifier.
// No round may hang.
TEST(FutureImplDestructionTest, DestructionWhileCallbacksReleaseTheFuturesTheyOwn) {
  LogRecorder recorder;
  testing::DeadlockWatchdog watchdog(std::chrono::seconds(120));
  const int kRounds = testing::StressCount(100, 10);
  const int kThreads = 3;
  for (int round = 0; round < kRounds; ++round) {
    auto* impl = new ReferenceCountedFutureImpl(1);
    FutureHandle complete = impl->Alloc(-1);
    impl->Complete(complete, 0, nullptr);
    FutureHandle pending = impl->Alloc(0);
    const std::vector<Future> originals = {Future(impl, complete), Future(impl, pending)};
    complete.Detach();
    pending.Detach();

    std::atomic<int> busy{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&busy, mine = originals, t] {
        bool counted = false;
        for (int i = 0;; ++i) {
          bool attached = false;
          for (const Future& future : mine) {
            Future copy(future);
            if (copy.Status() == kFutureStatusInvalid) continue;
            attached = true;
            CallbackRegistration registration;
            if ((i + t) % 2 == 0) {
              auto* owned = new OwnedFuture{copy, std::make_shared<std::atomic<bool>>(false)};
              const std::shared_ptr<std::atomic<bool>> freed = owned->freed;
              registration = copy.OnCompletion(&DoNothing, owned, &OwnedFuture::Delete);
              // Not taken when the future was detached meanwhile.
              if (registration.IsEmpty() && !*freed) delete owned;
            } else {
              registration = copy.OnCompletion([owned = Future(copy)](const Future&) {});
            }
            copy.Status();
            copy.RemoveOnCompletion(registration);
          }
          if (!counted) {
            counted = true;
            busy++;
          }
          if (!attached) break;
        }
      });
    }
    while (busy < kThreads) std::this_thread::yield();
    delete impl;
    for (auto& thread : threads) thread.join();
  }
}

TEST_F(FutureImplTest, CanBeDestroyedOnceNothingIsPending) {
  EXPECT_TRUE(impl_.CanBeDestroyed());
  FutureHandle handle = impl_.Alloc(-1);
  EXPECT_FALSE(impl_.CanBeDestroyed());
  impl_.Complete(handle, 0, nullptr);
  EXPECT_TRUE(impl_.CanBeDestroyed());
}

TEST_F(FutureImplTest, ContextDataIsFreedWithTheFuture) {
  const int deleted_before = g_deleted_ints;
  FutureHandle handle = impl_.Alloc(-1);
  impl_.SetContextData(handle, new int(1), &DeleteInt);
  handle.Detach();
  EXPECT_EQ(g_deleted_ints, deleted_before + 1);
}

TEST_F(FutureImplTest, AssertionsThatKeepGoingLeaveTheFutureAsItWas) {
  FutureHandle handle = impl_.Alloc(-1);
  impl_.Complete(handle, 1, "first");
  impl_.Complete(handle, 2, "second");
  EXPECT_EQ(recorder_.Count(kLogLevelAssert, "GetFutureStatus(handle) == kFutureStatusPending"), 1);
  EXPECT_EQ(impl_.GetFutureError(handle), 1);
  EXPECT_EQ(impl_.GetFutureErrorMessage(handle), "first");

  int context = 0;
  impl_.SetContextData(handle, &context, nullptr);
  EXPECT_EQ(recorder_.Count(kLogLevelAssert,
                            "(delete_context_data_fn != nullptr) || "
                            "(context_data == nullptr)"),
            1);
  handle.Detach();  // must not touch the refused context
  EXPECT_EQ(recorder_.ProblemCount(), 2);
}

TEST(FutureImplDeathTest, AssertionsEndTheProcessWithTheirText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NIMBUS_EXPECT_DEATH_WITH_STDOUT(
      {
        ReferenceCountedFutureImpl impl(0);
        FutureHandle handle = impl.Alloc(-1);
        impl.Complete(handle, 0, nullptr);
        impl.Complete(handle, 0, nullptr);
      },
      "ASSERT: GetFutureStatus(handle) == kFutureStatusPending\n");
  NIMBUS_EXPECT_DEATH_WITH_STDOUT(
      {
        ReferenceCountedFutureImpl impl(0);
        int data = 0;
        impl.Alloc(-1, &data, nullptr);
      },
      "ASSERT: data_delete_fn != nullptr\n");
}

TEST_F(FutureImplTest, DestructionDetachesEverythingAndWarnsAboutHandles) {
  auto impl = std::make_unique<ReferenceCountedFutureImpl>(1);
  const int deleted_before = g_deleted_ints;
  FutureHandle kept_handle = impl->Alloc(-1, new int(1), &DeleteInt);
  FutureHandle slot_handle = impl->Alloc(0);
  Future kept_future(impl.get(), slot_handle);
  slot_handle.Detach();
  const uintptr_t address = reinterpret_cast<uintptr_t>(impl.get());
  impl.reset();

  EXPECT_EQ(kept_handle.api(), nullptr);
  EXPECT_EQ(kept_future.Status(), kFutureStatusInvalid);
  EXPECT_EQ(g_deleted_ints, deleted_before + 1);
  char expected[256];
  std::snprintf(expected, sizeof(expected),
                "Future with handle %d still exists though its backing API "
                "0x%X is being deleted. Please call Future::Release() before "
                "deleting the backing API.",
                1, static_cast<unsigned>(address));
  EXPECT_EQ(recorder_.Count(kLogLevelWarning, expected), 1);
  // Futures are released by the clean-up: no warning for the slot's future.
  EXPECT_EQ(recorder_.ProblemCount(), 1);
  kept_handle.Detach();  // detached already: must not touch the freed impl
  kept_future.Release();
}

TEST_F(FutureImplTest, ReleaseWhenCompleteDeletesTheImplementation) {
  auto* impl = new ReferenceCountedFutureImpl(1);
  const int deleted_before = g_deleted_ints;
  FutureHandle handle = impl->Alloc(-1, new int(2), &DeleteInt);
  Future future(impl, handle);
  handle.Detach();
  future.Release();
  FutureHandle pending = impl->Alloc(0, new int(3), &DeleteInt);
  // Its proxy completes along with it, without deleting the implementation
  // a second time.
  Future proxy = impl->LastResultProxy(0);
  int proxy_error = 0;
  proxy.OnCompletion([&](const Future& done) { proxy_error = done.Error(); });
  impl->SetReleaseWhenComplete();
  impl->Complete(pending, 5, nullptr);  // deletes impl
  EXPECT_EQ(proxy_error, 5);
  EXPECT_EQ(pending.api(), nullptr);
  EXPECT_EQ(proxy.Status(), kFutureStatusInvalid);
  EXPECT_EQ(g_deleted_ints, deleted_before + 2);
}

TEST_F(FutureImplTest, ProxyCompletesWithAPendingLastResult) {
  FutureHandle handle = impl_.Alloc(0, new int(21), &DeleteInt);
  Future proxy = impl_.LastResultProxy(0);
  Future second_proxy = impl_.LastResultProxy(0);
  EXPECT_EQ(proxy.Status(), kFutureStatusPending);
  EXPECT_EQ(proxy.Result<int>(), nullptr);

  Future original(&impl_, handle);
  original.OnCompletion([&](const Future&) { journal_.Add("original"); });
  proxy.OnCompletion([&](const Future& completed) {
    journal_.Add("proxy " + std::to_string(completed.Error()) + " " + completed.ErrorMessage());
  });
  impl_.Complete(handle, 9, "nine");
  EXPECT_EQ(journal_.Take(), (std::vector<std::string>{"original", "proxy 9 nine"}));
  EXPECT_EQ(second_proxy.Status(), kFutureStatusComplete);
  EXPECT_EQ(second_proxy.Error(), 9);
  ASSERT_NE(proxy.Result<int>(), nullptr);
  EXPECT_EQ(proxy.Result<int>(), original.Result<int>())
      << "the proxy shares the original's result";

  // A complete last result is handed out as itself.
  Future again = impl_.LastResultProxy(0);
  EXPECT_EQ(again.Result<int>(), original.Result<int>());

  // Releasing a proxy gives back its reference on the original.
  const int deleted_before = g_deleted_ints;
  proxy.Release();
  second_proxy.Release();
  EXPECT_EQ(g_deleted_ints, deleted_before) << "proxy freed shared data";
  EXPECT_EQ(*original.Result<int>(), 21);
}

// Once the slot has moved on, a proxy's reference is the last one on the
// future it proxies: releasing the proxy frees that future and its result,
// not only the destruction of the implementation.
TEST_F(FutureImplTest, ProxiedFutureGoesWithItsLastOutsideHolder) {
  for (const bool complete_first : {false, true}) {
    const int deleted_before = g_deleted_ints;
    auto impl = std::make_unique<ReferenceCountedFutureImpl>(1);
    FutureHandle proxied = impl->Alloc(0, new int(8), &DeleteInt);
    const FutureHandle proxied_name = Named(proxied);
    Future proxy = impl->LastResultProxy(0);
    if (complete_first) impl->Complete(proxied, 0, nullptr);
    proxied.Detach();
    impl->Alloc(0);  // replaces the slot; the new handle goes at once
    EXPECT_NE(impl->GetFutureStatus(proxied_name), kFutureStatusInvalid)
        << "the proxy holds it; complete first: " << complete_first;

    proxy.Release();
    EXPECT_EQ(impl->GetFutureStatus(proxied_name), kFutureStatusInvalid)
        << "complete first: " << complete_first;
    EXPECT_EQ(g_deleted_ints, deleted_before + 1) << "complete first: " << complete_first;
    EXPECT_FALSE(impl->HasOutsideReferences()) << "complete first: " << complete_first;
    impl.reset();
    EXPECT_EQ(recorder_.ProblemCount(), 0) << "a backing outlived its holders";
  }
}

// A completion callback run through OnCompletion is a call in progress: the
// implementation's destruction detaches every Future, then waits for the
// call to end before it frees anything. A Future copied meanwhile can no
// longer be registered for clean-up, so it stays detached.
TEST(FutureImplDestructionTest, DestructionWaitsForCallsInProgress) {
  LogRecorder recorder;
  testing::DeadlockWatchdog watchdog(std::chrono::seconds(120));
  const int deleted_before = g_deleted_ints;
  auto* impl = new ReferenceCountedFutureImpl(1);
  FutureHandle handle = impl->Alloc(0, new int(5), &DeleteInt);
  impl->Complete(handle, 0, nullptr);
  const Future future(impl, handle);
  handle.Detach();

  std::atomic<bool> in_callback{false};
  std::atomic<bool> destroyed{false};
  bool destroyed_during_callback = true;
  int result_seen = 0;
  FutureStatus late_copy_status = kFutureStatusComplete;
  std::thread user([&] {
    future.OnCompletion([&](const Future& completed) {
      in_callback = true;
      // Detached: the destruction has swept the Futures.
      while (future.Status() != kFutureStatusInvalid) std::this_thread::yield();
      result_seen = *completed.Result<int>();
      const Future late_copy(completed);
      late_copy_status = late_copy.Status();
      destroyed_during_callback = destroyed;
    });
  });
  while (!in_callback) std::this_thread::yield();
  delete impl;
  destroyed = true;
  user.join();

  EXPECT_EQ(result_seen, 5);
  EXPECT_EQ(late_copy_status, kFutureStatusInvalid);
  EXPECT_FALSE(destroyed_during_callback);
  EXPECT_EQ(g_deleted_ints, deleted_before + 1);
  EXPECT_EQ(recorder.ProblemCount(), 0) << "the detached Futures' references were leaks";
}

// The implementation goes away while other threads still query, copy, move,
// release and add callbacks to its futures. Each thread stops once it finds
// its futures detached. No round may hang on locks taken in opposite orders,
// and no thread may reach the implementation after it was freed.
TEST(FutureImplDestructionTest, DestructionWhileOtherThreadsUseTheFutures) {
  LogRecorder recorder;  // callbacks still registered at the end are warned about
  testing::DeadlockWatchdog watchdog(std::chrono::seconds(120));
  const int kRounds = testing::StressCount(60, 6);
  const int kThreads = 3;
  for (int round = 0; round < kRounds; ++round) {
    auto* impl = new ReferenceCountedFutureImpl(1);
    FutureHandle complete = impl->Alloc(-1, new int(round), &DeleteInt);
    impl->Complete(complete, 0, "done");
    FutureHandle pending = impl->Alloc(0);
    const std::vector<Future> originals = {Future(impl, complete), Future(impl, pending)};
    complete.Detach();
    pending.Detach();

    std::atomic<int> busy{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&busy, mine = originals] {
        std::atomic<int> callback_runs{0};
        bool counted = false;
        for (;;) {
          bool attached = false;
          for (const Future& future : mine) {
            Future copy(future);
            Future moved(std::move(copy));
            if (moved.Status() == kFutureStatusInvalid) continue;
            attached = true;
            moved.Error();
            moved.ErrorMessage();
            moved.ResultData();
            const CallbackRegistration registration =
                moved.OnCompletion([&callback_runs](const Future& completed) {
                  Future held(completed);
                  held.Status();
                  callback_runs++;
                });
            moved.RemoveOnCompletion(registration);
            Future assigned;
            assigned = moved;
            moved.Release();
          }
          if (!counted) {
            counted = true;
            busy++;
          }
          if (!attached) break;
        }
      });
    }
    while (busy < kThreads) std::this_thread::yield();
    delete impl;
    for (auto& thread : threads) thread.join();
    for (const Future& future : originals) {
      EXPECT_EQ(future.Status(), kFutureStatusInvalid) << "round " << round;
    }
  }
}

// Many threads allocate, complete, add callbacks to, copy and release
// futures of one implementation at once. Every callback runs exactly once and
// every result is freed exactly once.
TEST_F(FutureImplTest, StressAllocCompleteCallbackAndRelease) {
  const int kThreads = 6;
  const int kPerThread = testing::StressCount(400, 12);
  auto impl = std::make_unique<ReferenceCountedFutureImpl>(4);
  std::atomic<int> callbacks_run{0};
  const int deleted_before = g_deleted_ints;

  std::mutex shared_mutex;
  std::deque<Future> shared;  // futures handed between threads
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        FutureHandle handle = impl->Alloc((t + i) % 5 - 1, new int(i), &DeleteInt);
        Future future(impl.get(), handle);
        future.OnCompletion([&](const Future& completed) {
          callbacks_run++;
          Future copy = completed;  // callbacks may hold and release
          EXPECT_EQ(copy.Status(), kFutureStatusComplete);
        });
        {
          std::lock_guard<std::mutex> lock(shared_mutex);
          shared.push_back(future);
          if (shared.size() > 8) shared.pop_front();
        }
        impl->LastResult(t % 4).Status();
        impl->Complete(handle, i, nullptr);
        // Take someone else's future and look at it after its completion.
        Future other;
        {
          std::lock_guard<std::mutex> lock(shared_mutex);
          other = shared.front();
        }
        other.OnCompletion([&](const Future&) { callbacks_run++; });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  shared.clear();
  EXPECT_EQ(callbacks_run, 2 * kThreads * kPerThread);
  impl.reset();
  EXPECT_EQ(g_deleted_ints, deleted_before + kThreads * kPerThread);
  EXPECT_EQ(recorder_.ProblemCount(), 0);
}

}  // namespace
}  // namespace nimbus
