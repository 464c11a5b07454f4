// HeartbeatController: notes, at most once per UTC day, that the process was
// active for one app, under the user-agent text current at that moment, and
// hands the stored days out again on request, clearing them from the file.
//
// Every file access runs as a task on the controller's own scheduler thread,
// one task at a time in the order scheduled; the members marked "worker only"
// are touched by those tasks alone and need no lock. LogHeartbeat only queues
// a task. The two request operations queue one and wait for it at most
// kRequestWaitMs; each is accepted at most once per kMinRequestIntervalSeconds
// and must not be called from two threads at once (the request times are
// plain fields of the calling thread).
//
// A request that times out never loses heartbeats: a task that has not begun
// to clear the file by then leaves it alone, and one that is clearing it puts
// the heartbeats back once it sees that nobody took them.
//
// Stop (and destruction, which stops first) ends the controller's work: a
// running task finishes, and a task not yet started never runs. The logger
// and the user-agent source are used until Stop returns; the date provider
// must outlive the controller.
#ifndef APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_
#define APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/heartbeat/date_provider.h"
#include "app/heartbeat/heartbeat_record.h"
#include "app/heartbeat/heartbeat_storage.h"
#include "app/log.h"
#include "app/runtime/scheduler.h"

namespace nimbus {
namespace heartbeat {

class HeartbeatController {
 public:
  // Dates kept per user agent: a list that reaches more than this loses its
  // oldest date. A longer list written by another program loses one date a
  // day, as it grows by one, and is never cut down at once.
  static constexpr size_t kMaxDatesPerAgent = 30;
  // Least time between two accepted calls of one request operation.
  static constexpr int64_t kMinRequestIntervalSeconds = 30;
  // Longest time a request operation waits for its task.
  static constexpr int kRequestWaitMs = 300;
  // Longest encoded payload handed out.
  static constexpr size_t kMaxPayloadSize = 1024;

  // Sources the controller reads; replaced in tests and tools.
  typedef std::function<std::string()> UserAgentSource;
  typedef std::function<int64_t()> Clock;  // calendar time, seconds

  // The storage of app_key (created if missing), the process's user agent
  // (GetUserAgent) and the system clock.
  HeartbeatController(const std::string& app_key, LoggerBase& logger,
                      const DateProvider& date_provider);
  HeartbeatController(HeartbeatStorage storage, const DateProvider& date_provider,
                      UserAgentSource user_agent, Clock clock);
  HeartbeatController(const HeartbeatController&) = delete;
  HeartbeatController& operator=(const HeartbeatController&) = delete;
  ~HeartbeatController();

  // Waits for a running task to finish; tasks queued but not started, and
  // every later one, never run. Idempotent; never call it from a task.
  void Stop();

  // Queues today's heartbeat; returns at once.
  void LogHeartbeat();

  // The encoded payload of every stored heartbeat, which are then cleared
  // from the file; empty when there are none, they were handed out today
  // already, the call comes too soon after the last one, or the task did not
  // answer in time.
  std::string GetAndResetStoredHeartbeats();

  // The user agent under which today is stored, which is then cleared from
  // the file; empty in the same cases as above.
  std::string GetAndResetTodaysStoredHeartbeats();

  // Compact JSON: {"heartbeats":[{"agent":A,"dates":[D,...]},...],
  // "version":"2"}, agents in ascending order, dates oldest first. Texts are
  // Variant texts, which end at a NUL byte: a user agent or date that holds
  // one (only a file of another writer can) is cut there.
  static std::string BuildHeartbeatPayload(const HeartbeatRecord& record);

  // Blocks until every task queued before the call has run (tests, tools);
  // returns at once after Stop. Not to be called while Stop runs.
  void WaitForPendingTasks();

  // Gzip, then URL-safe base64 without padding; empty when compression fails
  // or the result would exceed kMaxPayloadSize characters.
  static std::string CompressAndEncode(const std::string& text);

  // Test seams. Set them only while no task runs and Stop does not run.
  struct HooksForTesting {
    // Runs on the worker right after a request task has written the file
    // without the heartbeats it hands out, before the task learns whether
    // its caller still waits.
    std::function<void()> after_clearing_write;
    // Runs in Stop once no task can start any more, before Stop waits for
    // the running one.
    std::function<void()> stopping;
  };
  void SetHooksForTesting(HooksForTesting hooks);

 private:
  struct PendingRequest;
  typedef void (HeartbeatController::*RequestTask)(PendingRequest* request);

  // Runs task on the worker and waits for its result, unless throttled.
  std::string Request(int64_t* last_request_time, RequestTask task);

  void LogTask();
  void AllHeartbeatsTask(PendingRequest* request);
  void TodayTask(PendingRequest* request);

  HeartbeatStorage storage_;  // worker only
  scheduler::Scheduler scheduler_;
  const DateProvider& date_provider_;
  UserAgentSource user_agent_;
  Clock clock_;
  HooksForTesting hooks_;                // set while no task runs
  std::atomic<bool> stopped_{false};     // set by Stop, read by tasks
  int64_t last_all_request_time_ = 0;    // calling thread only
  int64_t last_today_request_time_ = 0;  // calling thread only
  std::string last_logged_date_;         // worker only
  std::string last_all_flush_date_;      // worker only
  std::string last_today_flush_date_;    // worker only
};

}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_
