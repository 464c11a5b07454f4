// The Lattice Windows embedding interface: the C functions that
// lattice_windows.dll exports and the host calls.
//
// Handles are opaque. Ownership: an engine belongs to its creator until it is
// handed to LatticeDesktopViewControllerCreate, which then owns and runs it;
// messengers, registrars, views and texture registrars belong to the engine or
// controller they came from and stay valid until it is destroyed (a messenger
// longer, while references taken with LatticeDesktopMessengerAddRef remain).
//
// Functions that take Win32 types (window handles, monitors, window procedure
// arguments) exist only on Windows; the rest is platform-neutral so that the
// client layer also builds and is tested natively against a fake.
#ifndef EMBEDDING_LATTICE_WINDOWS_H_
#define EMBEDDING_LATTICE_WINDOWS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#endif

// Callers link either the DLL's import library or the test fake; functions
// need no dllimport for that, so only the DLL itself marks its exports.
#if defined(_WIN32) && defined(LATTICE_WINDOWS_IMPLEMENTATION)
#define LATTICE_EXPORT __declspec(dllexport)
#else
#define LATTICE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LatticeDesktopEngine* LatticeDesktopEngineRef;
typedef struct LatticeDesktopViewController* LatticeDesktopViewControllerRef;
typedef struct LatticeDesktopView* LatticeDesktopViewRef;
typedef struct LatticeDesktopMessenger* LatticeDesktopMessengerRef;
typedef struct LatticeDesktopPluginRegistrar* LatticeDesktopPluginRegistrarRef;
typedef struct LatticeDesktopTextureRegistrar* LatticeDesktopTextureRegistrarRef;
typedef struct LatticeDesktopMessageResponseHandle LatticeDesktopMessageResponseHandle;
typedef void* LatticeDesktopMessengerLockToken;

// What the engine needs to start the application. Paths are UTF-16; all
// pointers only need to stay valid during LatticeDesktopEngineCreate.
typedef struct {
  const wchar_t* assets_path;          // offset 0
  const wchar_t* icu_data_path;        // offset 8
  const wchar_t* aot_library_path;     // offset 16
  const char* entrypoint;         // offset 24, "" for the default entry point
  int32_t entrypoint_argc;        // offset 32
  const char** entrypoint_argv;   // offset 40, null when argc is 0
  int32_t setting0;                    // offset 48
  int32_t setting1;                    // offset 52
  int32_t setting2;                    // offset 56
} LatticeDesktopEngineProperties;

// One platform message from the application.
typedef struct {
  size_t struct_size;                                  // offset 0
  const char* channel;                                 // offset 8
  const uint8_t* message;                              // offset 16
  size_t message_size;                                 // offset 24
  const LatticeDesktopMessageResponseHandle* response_handle;  // offset 32
} LatticeDesktopMessage;

typedef void (*LatticeDesktopMessageCallback)(LatticeDesktopMessengerRef messenger,
                                              const LatticeDesktopMessage* message,
                                              void* user_data);
typedef void (*LatticeDesktopBinaryReply)(const uint8_t* data, size_t data_size,
                                          void* user_data);
typedef void (*LatticeDesktopOnPluginRegistrarDestroyed)(
    LatticeDesktopPluginRegistrarRef registrar);
typedef void (*LatticeDesktopVoidCallback)(void* user_data);

// ---- Textures -------------------------------------------------------------

typedef struct {
  const uint8_t* buffer;
  size_t width;
  size_t height;
  void (*release_callback)(void* release_context);
  void* release_context;
} LatticeDesktopPixelBuffer;

typedef struct {
  size_t struct_size;
  void* handle;
  size_t width;
  size_t height;
  size_t visible_width;
  size_t visible_height;
  int32_t format;
  void (*release_callback)(void* release_context);
  void* release_context;
} LatticeDesktopGpuSurfaceDescriptor;

typedef enum {
  kLatticeDesktopPixelBufferTexture = 0,
  kLatticeDesktopGpuSurfaceTexture = 1,
} LatticeDesktopTextureType;

typedef const LatticeDesktopPixelBuffer* (*LatticeDesktopPixelBufferTextureCallback)(
    size_t width, size_t height, void* user_data);
typedef const LatticeDesktopGpuSurfaceDescriptor* (*LatticeDesktopGpuSurfaceTextureCallback)(
    size_t width, size_t height, void* user_data);

typedef struct {
  LatticeDesktopPixelBufferTextureCallback callback;  // offset 8
  void* user_data;                                    // offset 16
} LatticeDesktopPixelBufferTextureConfig;

typedef struct {
  size_t struct_size;                                 // offset 8, always 32
  int32_t type;                                       // offset 16
  LatticeDesktopGpuSurfaceTextureCallback callback;   // offset 24
  void* user_data;                                    // offset 32
} LatticeDesktopGpuSurfaceTextureConfig;

// The record given to RegisterExternalTexture; zero-filled before use.
typedef struct {
  LatticeDesktopTextureType type;  // offset 0
  union {
    LatticeDesktopPixelBufferTextureConfig pixel_buffer_config;
    LatticeDesktopGpuSurfaceTextureConfig gpu_surface_config;
  };
} LatticeDesktopTextureInfo;

// ---- Engine -----------------------------------------------------------------

LATTICE_EXPORT LatticeDesktopEngineRef
LatticeDesktopEngineCreate(const LatticeDesktopEngineProperties* engine_properties);
LATTICE_EXPORT bool LatticeDesktopEngineDestroy(LatticeDesktopEngineRef engine);
LATTICE_EXPORT LatticeDesktopMessengerRef
LatticeDesktopEngineGetMessenger(LatticeDesktopEngineRef engine);
LATTICE_EXPORT LatticeDesktopPluginRegistrarRef
LatticeDesktopEngineGetPluginRegistrar(LatticeDesktopEngineRef engine, const char* plugin_name);
LATTICE_EXPORT void LatticeDesktopEngineReloadSystemFonts(LatticeDesktopEngineRef engine);
LATTICE_EXPORT void LatticeDesktopEngineSetNextFrameCallback(LatticeDesktopEngineRef engine,
                                                             LatticeDesktopVoidCallback callback,
                                                             void* user_data);

// ---- View controller and view -----------------------------------------------

LATTICE_EXPORT LatticeDesktopViewControllerRef
LatticeDesktopViewControllerCreate(int width, int height, LatticeDesktopEngineRef engine);
LATTICE_EXPORT void LatticeDesktopViewControllerDestroy(LatticeDesktopViewControllerRef controller);
LATTICE_EXPORT LatticeDesktopViewRef
LatticeDesktopViewControllerGetView(LatticeDesktopViewControllerRef controller);
LATTICE_EXPORT void LatticeDesktopViewControllerForceRedraw(LatticeDesktopViewControllerRef controller);

#ifdef _WIN32
LATTICE_EXPORT bool LatticeDesktopViewControllerHandleTopLevelWindowProc(
    LatticeDesktopViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result);
LATTICE_EXPORT HWND LatticeDesktopViewGetHWND(LatticeDesktopViewRef view);
LATTICE_EXPORT UINT LatticeDesktopGetDpiForMonitor(HMONITOR monitor);
#endif

LATTICE_EXPORT void LatticeDesktopResyncOutputStreams(void);

// ---- Messenger --------------------------------------------------------------

LATTICE_EXPORT bool LatticeDesktopMessengerSend(LatticeDesktopMessengerRef messenger,
                                                const char* channel, const uint8_t* message,
                                                size_t message_size);
LATTICE_EXPORT bool LatticeDesktopMessengerSendWithReply(LatticeDesktopMessengerRef messenger,
                                                         const char* channel,
                                                         const uint8_t* message,
                                                         size_t message_size,
                                                         LatticeDesktopBinaryReply reply,
                                                         void* user_data);
LATTICE_EXPORT void LatticeDesktopMessengerSendResponse(
    LatticeDesktopMessengerRef messenger, const LatticeDesktopMessageResponseHandle* handle,
    const uint8_t* data, size_t data_length);
LATTICE_EXPORT void LatticeDesktopMessengerSetCallback(LatticeDesktopMessengerRef messenger,
                                                       const char* channel,
                                                       LatticeDesktopMessageCallback callback,
                                                       void* user_data);
LATTICE_EXPORT LatticeDesktopMessengerRef
LatticeDesktopMessengerAddRef(LatticeDesktopMessengerRef messenger);
LATTICE_EXPORT void LatticeDesktopMessengerRelease(LatticeDesktopMessengerRef messenger);
LATTICE_EXPORT bool LatticeDesktopMessengerIsAvailable(LatticeDesktopMessengerRef messenger);
LATTICE_EXPORT LatticeDesktopMessengerLockToken
LatticeDesktopMessengerLock(LatticeDesktopMessengerRef messenger);
LATTICE_EXPORT void LatticeDesktopMessengerUnlock(LatticeDesktopMessengerRef messenger);

// ---- Plugin registrar ---------------------------------------------------------

LATTICE_EXPORT LatticeDesktopMessengerRef
LatticeDesktopPluginRegistrarGetMessenger(LatticeDesktopPluginRegistrarRef registrar);
LATTICE_EXPORT LatticeDesktopViewRef
LatticeDesktopPluginRegistrarGetView(LatticeDesktopPluginRegistrarRef registrar);
LATTICE_EXPORT LatticeDesktopTextureRegistrarRef
LatticeDesktopRegistrarGetTextureRegistrar(LatticeDesktopPluginRegistrarRef registrar);
LATTICE_EXPORT void LatticeDesktopPluginRegistrarSetDestructionHandler(
    LatticeDesktopPluginRegistrarRef registrar, LatticeDesktopOnPluginRegistrarDestroyed callback);

// ---- Texture registrar --------------------------------------------------------

LATTICE_EXPORT int64_t LatticeDesktopTextureRegistrarRegisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar,
    const LatticeDesktopTextureInfo* info);
LATTICE_EXPORT void LatticeDesktopTextureRegistrarUnregisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    LatticeDesktopVoidCallback callback, void* user_data);
LATTICE_EXPORT bool LatticeDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // EMBEDDING_LATTICE_WINDOWS_H_
