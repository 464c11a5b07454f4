// Compile-time checks that the embedding interface's records have the byte
// layout the library expects. Built into every test binary through the fake,
// on both toolchains.
#include <cstddef>

#include "embedding/lattice_windows.h"

// Every offset below assumes 8-byte pointers and size_t, so a 32-bit build stops here.
static_assert(sizeof(void*) == 8, "the embedding interface is 64-bit only");

// struct_size comes first, where the library can read it before anything else.
static_assert(offsetof(LatticeDesktopMessage, struct_size) == 0);
static_assert(offsetof(LatticeDesktopMessage, channel) == 8);
static_assert(offsetof(LatticeDesktopMessage, message) == 16);
static_assert(offsetof(LatticeDesktopMessage, message_size) == 24);
static_assert(offsetof(LatticeDesktopMessage, response_handle) == 32);
// Five 8-byte fields with no padding.
static_assert(sizeof(LatticeDesktopMessage) == 40);

static_assert(offsetof(LatticeDesktopEngineProperties, assets_path) == 0);
static_assert(offsetof(LatticeDesktopEngineProperties, icu_data_path) == 8);
static_assert(offsetof(LatticeDesktopEngineProperties, aot_library_path) == 16);
static_assert(offsetof(LatticeDesktopEngineProperties, entrypoint) == 24);
// The 4-byte argc is followed by 4 bytes of padding, so argv is pointer-aligned at 40.
static_assert(offsetof(LatticeDesktopEngineProperties, entrypoint_argc) == 32);
static_assert(offsetof(LatticeDesktopEngineProperties, entrypoint_argv) == 40);
// The three int32 settings pack at 48, 52 and 56 with no gap between them.
static_assert(offsetof(LatticeDesktopEngineProperties, setting0) == 48);
static_assert(offsetof(LatticeDesktopEngineProperties, setting1) == 52);
static_assert(offsetof(LatticeDesktopEngineProperties, setting2) == 56);

// A 4-byte enum at 0 and a union of pointer-bearing structs starting at 8 leave 4 bytes of
// padding.
static_assert(sizeof(LatticeDesktopTextureType) == 4);
static_assert(offsetof(LatticeDesktopTextureInfo, type) == 0);
// Both union members begin at 8, so each field's offset is the union's offset plus its offset
// inside the member.
static_assert(offsetof(LatticeDesktopTextureInfo, pixel_buffer_config) +
                  offsetof(LatticeDesktopPixelBufferTextureConfig, callback) ==
              8);
static_assert(offsetof(LatticeDesktopTextureInfo, pixel_buffer_config) +
                  offsetof(LatticeDesktopPixelBufferTextureConfig, user_data) ==
              16);
static_assert(offsetof(LatticeDesktopTextureInfo, gpu_surface_config) +
                  offsetof(LatticeDesktopGpuSurfaceTextureConfig, struct_size) ==
              8);
// The int32 type at 16 is followed by 4 bytes of padding before callback at 24.
static_assert(offsetof(LatticeDesktopTextureInfo, gpu_surface_config) +
                  offsetof(LatticeDesktopGpuSurfaceTextureConfig, type) ==
              16);
static_assert(offsetof(LatticeDesktopTextureInfo, gpu_surface_config) +
                  offsetof(LatticeDesktopGpuSurfaceTextureConfig, callback) ==
              24);
static_assert(offsetof(LatticeDesktopTextureInfo, gpu_surface_config) +
                  offsetof(LatticeDesktopGpuSurfaceTextureConfig, user_data) ==
              32);
