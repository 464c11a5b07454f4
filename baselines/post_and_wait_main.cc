// post_and_wait N: the least a thread can do to reach a window's thread and
// hear back, as a yardstick for the host's channel round trip (scripts/bench).
//
// A worker thread posts a message to a hidden window and waits on an event
// that the window procedure signals, N times (default 1000), then prints one
// line on standard output in the format of `orvanta.exe --bench-channel`:
//
//   post-and-wait phase=one-at-a-time n=N round_trips_per_s=R p50_us=P p99_us=Q
//
// and exits 0 (2 when N is not a positive number).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

constexpr UINT kPing = WM_APP + 1;
constexpr UINT kDone = WM_APP + 2;

struct Run {
  HWND window = nullptr;
  HANDLE answered = nullptr;
  unsigned long count = 0;
  std::vector<double> latencies_us;
  double elapsed_s = 0;
};

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

DWORD WINAPI Worker(void* parameter) {
  Run& run = *static_cast<Run*>(parameter);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  for (unsigned long i = 0; i < run.count; ++i) {
    LARGE_INTEGER sent;
    QueryPerformanceCounter(&sent);
    PostMessageW(run.window, kPing, 0, 0);
    WaitForSingleObject(run.answered, INFINITE);
    LARGE_INTEGER back;
    QueryPerformanceCounter(&back);
    run.latencies_us.push_back(Seconds(sent, back, frequency) * 1e6);
  }
  LARGE_INTEGER end;
  QueryPerformanceCounter(&end);
  run.elapsed_s = Seconds(start, end, frequency);
  PostMessageW(run.window, kDone, 0, 0);
  return 0;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kPing) {
    SetEvent(reinterpret_cast<Run*>(GetWindowLongPtrW(window, GWLP_USERDATA))->answered);
    return 0;
  }
  if (message == kDone) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Nearest rank: the smallest value with at least `fraction` of all at or below it.
double Percentile(const std::vector<double>& sorted, double fraction) {
  size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  Run run;
  run.count = 1000;
  if (command_line != nullptr && command_line[0] != L'\0') {
    wchar_t* end = nullptr;
    const long given = std::wcstol(command_line, &end, 10);
    if (given <= 0 || (*end != L'\0' && *end != L' ')) {
      std::fprintf(stderr, "usage: post_and_wait [N]  (N a positive number of round trips)\n");
      return 2;
    }
    run.count = static_cast<unsigned long>(given);
  }
  run.latencies_us.reserve(run.count);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"PostAndWaitBaseline";
  RegisterClassW(&window_class);
  // A hidden top-level window, like the host's platform window.
  run.window = CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"", WS_POPUP, 0, 0,
                               0, 0, nullptr, nullptr, instance, nullptr);
  run.answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (run.window == nullptr || run.answered == nullptr) {
    std::fprintf(stderr, "post_and_wait: cannot create the window or the event (error %lu)\n",
                 GetLastError());
    return 1;
  }
  SetWindowLongPtrW(run.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&run));

  HANDLE worker = CreateThread(nullptr, 0, Worker, &run, 0, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
  }
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);

  std::vector<double> sorted = run.latencies_us;
  std::sort(sorted.begin(), sorted.end());
  std::printf("post-and-wait phase=one-at-a-time n=%lu round_trips_per_s=%.0f p50_us=%.0f "
              "p99_us=%.0f\n",
              run.count, static_cast<double>(run.count) / run.elapsed_s, Percentile(sorted, 0.50),
              Percentile(sorted, 0.99));
  std::fflush(stdout);
  DestroyWindow(run.window);
  CloseHandle(run.answered);
  return 0;
}
