// The application interface of our own lattice_windows.dll: how the engine
// runs application code and what that code can ask of the engine.
//
// The application ("AOT library", data\app.so) is a DLL that exports one C
// function, by default named LatticeAppMain (the project's entry-point name
// selects another export when it is not empty):
//
//   void LatticeAppMain(const LatticeAppApi* api, int argc, const char* const* argv);
//
// The engine calls it once, on the application thread it starts for the
// engine, with the project's entry-point arguments (UTF-8). The function sets
// the application up and returns; the thread then keeps running the
// application's callbacks (replies, incoming messages, tasks, frame
// notifications) one at a time until the engine shuts down. `api` and
// `argv` stay valid until then.
//
// Every function of the table must be called on the application thread.
// Callbacks are always called on it. Pointers handed to callbacks are valid
// only during the call. Callbacks must not throw; an exception that comes back
// into the engine is reported on standard error and the thread goes on.
//
// Messages: `send` puts bytes on a named channel for the host; its reply
// callback runs once with the host's answer (no bytes when the host has no
// handler for the channel), or never if the engine shuts down first.
// `set_handler` installs the application's handler for messages the host sends
// on a channel (null removes it); the handler gets a response id and answers
// it once with `respond` (id 0: the host expects no answer). Messages on a
// channel without a handler are answered with no bytes.
#ifndef EMBEDDING_STANDIN_LATTICE_APP_H_
#define EMBEDDING_STANDIN_LATTICE_APP_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LATTICE_APP_DEFAULT_ENTRY "LatticeAppMain"

typedef struct LatticeAppHost LatticeAppHost;

typedef void (*LatticeAppReply)(const uint8_t* data, size_t size, void* user_data);
typedef void (*LatticeAppMessageHandler)(const uint8_t* data, size_t size, uint64_t response_id,
                                         void* user_data);
typedef void (*LatticeAppTask)(void* user_data);
typedef void (*LatticeAppRelease)(void* release_data);

typedef struct {
  // sizeof(LatticeAppApi) of the engine; later fields are added at the end.
  size_t struct_size;
  LatticeAppHost* host;

  void (*send)(LatticeAppHost* host, const char* channel, const uint8_t* data, size_t size,
               LatticeAppReply reply, void* user_data);
  void (*set_handler)(LatticeAppHost* host, const char* channel, LatticeAppMessageHandler handler,
                      void* user_data);
  void (*respond)(LatticeAppHost* host, uint64_t response_id, const uint8_t* data, size_t size);

  // The text the view shows (UTF-8, lines separated by '\n').
  void (*set_text)(LatticeAppHost* host, const char* text);
  // Asks the host window to close, as if the user had closed it.
  void (*close_window)(LatticeAppHost* host);
  // Runs `task` on the application thread after at least `delay_ms`.
  void (*post_task)(LatticeAppHost* host, uint32_t delay_ms, LatticeAppTask task,
                    void* user_data);
  // Runs `callback` once, after a frame has been painted on screen that shows
  // everything the application asked for before this call (its text).
  void (*on_frame_shown)(LatticeAppHost* host, LatticeAppTask callback, void* user_data);
  // Writes one line to the engine's standard output or standard error.
  void (*print)(LatticeAppHost* host, const char* line);
  void (*print_error)(LatticeAppHost* host, const char* line);

  void (*send_lent)(LatticeAppHost* host, const char* channel, const uint8_t* data, size_t size,
                    LatticeAppRelease release, void* release_data, LatticeAppReply reply,
                    void* user_data);
} LatticeAppApi;

typedef void (*LatticeAppEntry)(const LatticeAppApi* api, int argc, const char* const* argv);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // EMBEDDING_STANDIN_LATTICE_APP_H_
