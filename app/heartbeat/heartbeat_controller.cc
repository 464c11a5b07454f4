#include "app/heartbeat/heartbeat_controller.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/heartbeat/base64.h"
#include "app/heartbeat/zlib_wrapper.h"
#include "app/runtime/semaphore.h"
#include "app/runtime/variant.h"
#include "app/runtime/variant_util.h"
#include "app/user_agent.h"

namespace nimbus {
namespace heartbeat {

// Shared by a request operation and its task, so that a task that outlives
// the caller's wait still writes into live memory.
//
// The state settles who owns the outcome when the caller's wait times out:
// a task that has not begun to change the file leaves it alone, and one that
// is changing it puts the heartbeats back afterwards. Either way nothing is
// lost, and the caller never waits longer than kRequestWaitMs.
struct HeartbeatController::PendingRequest {
  enum State { kWaiting, kCommitting, kDone, kAbandoned };

  // Task, before it changes the file: false when the caller has given up.
  bool BeginCommit() {
    int expected = kWaiting;
    return state.compare_exchange_strong(expected, kCommitting);
  }
  // Task, after it changed the file and set result: false when the caller
  // gave up meanwhile, so the change must be undone.
  bool FinishCommit() {
    int expected = kCommitting;
    return state.compare_exchange_strong(expected, kDone);
  }
  // Caller, after its wait timed out: false when the task has finished
  // committing, in which case result holds its answer.
  bool Abandon() {
    int expected = kWaiting;
    if (state.compare_exchange_strong(expected, kAbandoned)) return true;
    return expected == kCommitting && state.compare_exchange_strong(expected, kAbandoned);
  }

  Semaphore done{0};  // posted by the task when it ends
  std::atomic<int> state{kWaiting};
  std::string result;  // written by the task before kDone and the post
};

HeartbeatController::HeartbeatController(const std::string& app_key, LoggerBase& logger,
                                         const DateProvider& date_provider)
    : HeartbeatController(HeartbeatStorage(app_key, logger), date_provider, &GetUserAgent,
                          [] { return static_cast<int64_t>(std::time(nullptr)); }) {}

HeartbeatController::HeartbeatController(HeartbeatStorage storage,
                                         const DateProvider& date_provider,
                                         UserAgentSource user_agent, Clock clock)
    : storage_(std::move(storage)),
      date_provider_(date_provider),
      user_agent_(std::move(user_agent)),
      clock_(std::move(clock)) {}

HeartbeatController::~HeartbeatController() {
  // Tasks use members that are destroyed before the scheduler would be, so
  // the worker is stopped first.
  Stop();
}

void HeartbeatController::Stop() {
  // The scheduler still runs the requests already due when it shuts down;
  // the flag turns those into no-ops, so that none of them reaches the
  // logger or the user-agent source once their owner may be gone.
  stopped_ = true;
  if (hooks_.stopping) hooks_.stopping();
  scheduler_.Shutdown();
}

void HeartbeatController::LogHeartbeat() {
  scheduler_.Schedule([this] {
    if (!stopped_) LogTask();
  });
}

std::string HeartbeatController::GetAndResetStoredHeartbeats() {
  return Request(&last_all_request_time_, &HeartbeatController::AllHeartbeatsTask);
}

std::string HeartbeatController::GetAndResetTodaysStoredHeartbeats() {
  return Request(&last_today_request_time_, &HeartbeatController::TodayTask);
}

void HeartbeatController::WaitForPendingTasks() {
  // A stopped scheduler runs nothing queued from now on.
  if (stopped_) return;
  auto done = std::make_shared<Semaphore>(0);
  scheduler_.Schedule([done] { done->Post(); });
  done->Wait();
}

std::string HeartbeatController::Request(int64_t* last_request_time, RequestTask task) {
  const int64_t now = clock_();
  const int64_t elapsed = now - *last_request_time;
  // A clock set back must not block requests until it catches up again.
  if (elapsed >= 0 && elapsed < kMinRequestIntervalSeconds) {
    return std::string();
  }
  *last_request_time = now;

  auto request = std::make_shared<PendingRequest>();
  scheduler_.Schedule([this, request, task] {
    if (stopped_) {
      request->done.Post();  // a caller still waiting gets an empty result
      return;
    }
    (this->*task)(request.get());
  });
  if (request->done.TimedWait(kRequestWaitMs)) return request->result;
  if (request->Abandon()) return std::string();
  return request->result;
}

void HeartbeatController::LogTask() {
  const std::string user_agent = user_agent_();
  const std::string today = date_provider_.GetDate();
  if (!last_logged_date_.empty() && last_logged_date_ >= today) return;

  HeartbeatRecord record;
  if (!storage_.ReadHeartbeats(&record)) return;
  // Another process (or an earlier run) already logged today, or later.
  if (!record.last_logged_date.empty() && record.last_logged_date >= today) {
    last_logged_date_ = record.last_logged_date;
    return;
  }

  record.last_logged_date = today;
  std::vector<std::string>& dates = record.heartbeats[user_agent];
  dates.push_back(today);
  // One date in, one out: the list never grows past the limit, and a longer
  // list that another writer kept (other versions and programs share the
  // file) is not cut down to it, which would throw away dates nobody has
  // handed out yet. Only this agent's list is touched.
  if (dates.size() > kMaxDatesPerAgent) dates.erase(dates.begin());
  if (storage_.WriteHeartbeats(record)) last_logged_date_ = today;
}

void HeartbeatController::AllHeartbeatsTask(PendingRequest* request) {
  const std::string today = date_provider_.GetDate();
  HeartbeatRecord record;
  if (today != last_all_flush_date_ && storage_.ReadHeartbeats(&record) &&
      !record.heartbeats.empty() && request->BeginCommit()) {
    HeartbeatRecord cleared;
    cleared.last_logged_date = record.last_logged_date;
    if (storage_.WriteHeartbeats(cleared)) {
      if (hooks_.after_clearing_write) hooks_.after_clearing_write();
      const std::string payload = CompressAndEncode(BuildHeartbeatPayload(record));
      request->result = payload;
      if (request->FinishCommit()) {
        last_all_flush_date_ = today;
      } else if (!payload.empty()) {
        storage_.WriteHeartbeats(record);  // nobody took them: put them back
      }
    } else {
      request->FinishCommit();
    }
  }
  request->done.Post();
}

void HeartbeatController::TodayTask(PendingRequest* request) {
  const std::string today = date_provider_.GetDate();
  HeartbeatRecord record;
  if (today != last_all_flush_date_ && today != last_today_flush_date_ &&
      storage_.ReadHeartbeats(&record)) {
    for (auto& agent_dates : record.heartbeats) {
      std::vector<std::string>& dates = agent_dates.second;
      const auto found = std::find(dates.begin(), dates.end(), today);
      if (found == dates.end()) continue;
      const auto position = dates.erase(found);
      // An emptied list is written as an entry without dates, which reads
      // back as no entry.
      if (!agent_dates.first.empty() && request->BeginCommit()) {
        if (storage_.WriteHeartbeats(record)) {
          if (hooks_.after_clearing_write) hooks_.after_clearing_write();
          request->result = agent_dates.first;
          if (request->FinishCommit()) {
            last_today_flush_date_ = today;
          } else {
            dates.insert(position, today);  // nobody took it: put it back
            storage_.WriteHeartbeats(record);
          }
        } else {
          request->FinishCommit();
        }
      }
      break;
    }
  }
  request->done.Post();
}

void HeartbeatController::SetHooksForTesting(HooksForTesting hooks) { hooks_ = std::move(hooks); }

std::string HeartbeatController::BuildHeartbeatPayload(const HeartbeatRecord& record) {
  std::vector<Variant> agents;
  agents.reserve(record.heartbeats.size());
  for (const auto& agent_dates : record.heartbeats) {
    std::vector<Variant> dates(agent_dates.second.begin(), agent_dates.second.end());
    std::map<Variant, Variant> agent;
    agent.emplace(Variant("agent"), Variant(agent_dates.first));
    agent.emplace(Variant("dates"), Variant(std::move(dates)));
    agents.emplace_back(std::move(agent));
  }
  std::map<Variant, Variant> root;
  root.emplace(Variant("heartbeats"), Variant(std::move(agents)));
  root.emplace(Variant("version"), Variant("2"));
  return VariantToJson(Variant(std::move(root)));
}

std::string HeartbeatController::CompressAndEncode(const std::string& text) {
  ZLib zlib;
  zlib.SetGzipHeaderMode();
  const uint32_t size = static_cast<uint32_t>(text.size());
  const uint32_t capacity = size + size / 1000 + 40;
  size_t compressed_size = capacity;
  std::vector<uint8_t> compressed(compressed_size);
  if (zlib.Compress(compressed.data(), &compressed_size,
                    reinterpret_cast<const uint8_t*>(text.data()), text.size()) != 0) {
    return std::string();
  }
  std::string encoded;
  Base64EncodeUrlSafe(std::string(compressed.begin(), compressed.begin() + compressed_size),
                      &encoded);
  if (encoded.size() > kMaxPayloadSize) return std::string();
  return encoded;
}

}  // namespace heartbeat
}  // namespace nimbus
