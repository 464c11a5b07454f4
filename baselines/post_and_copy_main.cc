// post_and_copy N B: the least a program can do to hand B bytes to a
// window's thread and get them back, as a yardstick for the host's channel
// round trip with a large message (scripts/bench).
//
// A worker thread holds a B-byte buffer. Each round trip it copies it into a
// fresh buffer and posts that to a hidden window; the window procedure copies
// it into another fresh buffer, frees the one it got, hands the copy back
// and signals an event; the worker waits for the event and frees the copy.
// Two copies and two fresh heap blocks per round trip, as a real program
// that hands data over between threads would have. After N round trips
// (default 100; B default 1024) it prints one line on standard output in
// the format of `orvanta.exe --bench-channel N --bytes B`:
//
//   post-and-copy phase=one-at-a-time n=N bytes=B round_trips_per_s=R p50_us=P p99_us=Q
//
// and exits 0 (1 when the bytes came back changed, 2 for bad arguments).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr UINT kPing = WM_APP + 1;
constexpr UINT kDone = WM_APP + 2;
constexpr unsigned long long kMaxBytes = 1ull << 30;

struct Run {
  HWND window = nullptr;
  HANDLE answered = nullptr;
  unsigned long count = 100;
  size_t bytes = 1024;
  uint8_t* answer = nullptr;  // the window thread's copy, handed back
  bool intact = true;
  std::vector<double> latencies_us;
  double elapsed_s = 0;
};

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

DWORD WINAPI Worker(void* parameter) {
  Run& run = *static_cast<Run*>(parameter);
  std::unique_ptr<uint8_t[]> held(new uint8_t[run.bytes]);
  for (size_t i = 0; i < run.bytes; ++i) {
    held[i] = static_cast<uint8_t>(i * 131 + (i >> 8) + 7);
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  for (unsigned long i = 0; i < run.count; ++i) {
    LARGE_INTEGER sent;
    QueryPerformanceCounter(&sent);
    uint8_t* message = new uint8_t[run.bytes];
    std::memcpy(message, held.get(), run.bytes);
    PostMessageW(run.window, kPing, 0, reinterpret_cast<LPARAM>(message));
    WaitForSingleObject(run.answered, INFINITE);
    uint8_t* answer = run.answer;
    LARGE_INTEGER back;
    QueryPerformanceCounter(&back);
    run.latencies_us.push_back(Seconds(sent, back, frequency) * 1e6);
    // Looked at outside the timed part, and only at the ends: enough to
    // show the copies really happened.
    run.intact = run.intact && answer[0] == held[0] && answer[run.bytes - 1] == held[run.bytes - 1];
    delete[] answer;
  }
  LARGE_INTEGER end;
  QueryPerformanceCounter(&end);
  run.elapsed_s = Seconds(start, end, frequency);
  PostMessageW(run.window, kDone, 0, 0);
  return 0;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kPing) {
    Run& run = *reinterpret_cast<Run*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    uint8_t* received = reinterpret_cast<uint8_t*>(lparam);
    uint8_t* copy = new uint8_t[run.bytes];
    std::memcpy(copy, received, run.bytes);
    delete[] received;
    run.answer = copy;
    SetEvent(run.answered);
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

// A positive whole number up to `max`, and where it ended; 0 if there is none.
unsigned long long Positive(const wchar_t* text, unsigned long long max, wchar_t** end) {
  const unsigned long long value = std::wcstoull(text, end, 10);
  if (*end == text || (**end != L'\0' && **end != L' ') || value == 0 || value > max ||
      text[0] == L'-') {
    return 0;
  }
  return value;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  Run run;
  const wchar_t* rest = command_line != nullptr ? command_line : L"";
  while (*rest == L' ') ++rest;
  if (*rest != L'\0') {
    wchar_t* end = nullptr;
    run.count = static_cast<unsigned long>(Positive(rest, 999999999, &end));
    rest = end;
    while (run.count != 0 && *rest == L' ') ++rest;
    if (run.count != 0 && *rest != L'\0') {
      run.bytes = static_cast<size_t>(Positive(rest, kMaxBytes, &end));
      rest = end;
      while (*rest == L' ') ++rest;
    }
    if (run.count == 0 || run.bytes == 0 || *rest != L'\0') {
      std::fprintf(stderr, "usage: post_and_copy [N [B]]  (N round trips, B bytes from 1 to %llu)\n",
                   kMaxBytes);
      return 2;
    }
  }
  run.latencies_us.reserve(run.count);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"PostAndCopyBaseline";
  RegisterClassW(&window_class);
  // A hidden top-level window, like the host's platform window.
  run.window = CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"", WS_POPUP, 0, 0,
                               0, 0, nullptr, nullptr, instance, nullptr);
  run.answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (run.window == nullptr || run.answered == nullptr) {
    std::fprintf(stderr, "post_and_copy: cannot create the window or the event (error %lu)\n",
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
  if (!run.intact) {
    std::fprintf(stderr, "post_and_copy: the bytes came back changed\n");
    return 1;
  }

  std::vector<double> sorted = run.latencies_us;
  std::sort(sorted.begin(), sorted.end());
  std::printf("post-and-copy phase=one-at-a-time n=%lu bytes=%llu round_trips_per_s=%.0f "
              "p50_us=%.0f p99_us=%.0f\n",
              run.count, static_cast<unsigned long long>(run.bytes), static_cast<double>(run.count) / run.elapsed_s,
              Percentile(sorted, 0.50), Percentile(sorted, 0.99));
  std::fflush(stdout);
  DestroyWindow(run.window);
  CloseHandle(run.answered);
  return 0;
}
