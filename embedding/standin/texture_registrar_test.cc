#include "embedding/standin/texture_registrar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lattice_standin {
namespace {

using testing::HasSubstr;

struct Source {
  int asked = 0;
  size_t width = 0;
  size_t height = 0;
  int released = 0;
  LatticeDesktopPixelBuffer buffer{};
  LatticeDesktopGpuSurfaceDescriptor surface{};
};

void Release(void* context) { ++static_cast<Source*>(context)->released; }

const LatticeDesktopPixelBuffer* GiveBuffer(size_t width, size_t height, void* user_data) {
  auto* source = static_cast<Source*>(user_data);
  ++source->asked;
  source->width = width;
  source->height = height;
  source->buffer.release_callback = Release;
  source->buffer.release_context = source;
  return &source->buffer;
}

const LatticeDesktopGpuSurfaceDescriptor* GiveSurface(size_t width, size_t height,
                                                      void* user_data) {
  auto* source = static_cast<Source*>(user_data);
  ++source->asked;
  source->surface.release_callback = Release;
  source->surface.release_context = source;
  return &source->surface;
}

LatticeDesktopTextureInfo PixelInfo(Source* source) {
  LatticeDesktopTextureInfo info;
  std::memset(&info, 0, sizeof(info));
  info.type = kLatticeDesktopPixelBufferTexture;
  info.pixel_buffer_config.callback = GiveBuffer;
  info.pixel_buffer_config.user_data = source;
  return info;
}

LatticeDesktopTextureInfo SurfaceInfo(Source* source) {
  LatticeDesktopTextureInfo info;
  std::memset(&info, 0, sizeof(info));
  info.type = kLatticeDesktopGpuSurfaceTexture;
  info.gpu_surface_config.struct_size = sizeof(LatticeDesktopGpuSurfaceTextureConfig);
  info.gpu_surface_config.callback = GiveSurface;
  info.gpu_surface_config.user_data = source;
  return info;
}

TEST(TextureRegistrarTest, IdsIncreaseAndAreNeverReused) {
  TextureRegistrar textures;
  Source source;
  LatticeDesktopTextureInfo info = PixelInfo(&source);
  int64_t first = textures.Register(&info);
  int64_t second = textures.Register(&info);
  textures.Unregister(second, nullptr, nullptr);
  int64_t third = textures.Register(&info);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_GT(third, second);
}

TEST(TextureRegistrarTest, UnusableRecordsAreRefused) {
  TextureRegistrar textures;
  Source source;
  LatticeDesktopTextureInfo no_callback = PixelInfo(&source);
  no_callback.pixel_buffer_config.callback = nullptr;
  LatticeDesktopTextureInfo unknown_kind = PixelInfo(&source);
  const int unknown = 7;
  std::memcpy(&unknown_kind.type, &unknown, sizeof(unknown));
  for (const LatticeDesktopTextureInfo* info : {static_cast<const LatticeDesktopTextureInfo*>(nullptr),
                                                static_cast<const LatticeDesktopTextureInfo*>(&no_callback),
                                                static_cast<const LatticeDesktopTextureInfo*>(&unknown_kind)}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(textures.Register(info), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot register a texture"));
  }
}

TEST(TextureRegistrarTest, MarkedFramesArePulledOnceAndReleased) {
  TextureRegistrar textures;
  Source pixels;
  Source surface;
  LatticeDesktopTextureInfo pixel_info = PixelInfo(&pixels);
  LatticeDesktopTextureInfo surface_info = SurfaceInfo(&surface);
  int64_t pixel_id = textures.Register(&pixel_info);
  int64_t surface_id = textures.Register(&surface_info);
  EXPECT_EQ(textures.PullFrames(10, 20), 0u) << "nothing marked yet";
  EXPECT_TRUE(textures.MarkFrameAvailable(pixel_id));
  EXPECT_TRUE(textures.MarkFrameAvailable(surface_id));
  EXPECT_EQ(textures.PullFrames(640, 480), 2u);
  EXPECT_EQ(pixels.asked, 1);
  EXPECT_EQ(pixels.width, 640u);
  EXPECT_EQ(pixels.height, 480u);
  EXPECT_EQ(pixels.released, 1);
  EXPECT_EQ(surface.released, 1);
  EXPECT_EQ(textures.PullFrames(640, 480), 0u) << "a marked frame is pulled once";
  EXPECT_FALSE(textures.MarkFrameAvailable(99));
}

void CountDone(void* user_data) { ++*static_cast<int*>(user_data); }

TEST(TextureRegistrarTest, UnregisterCallsItsCallbackAndStopsPulling) {
  TextureRegistrar textures;
  Source source;
  LatticeDesktopTextureInfo info = PixelInfo(&source);
  int64_t id = textures.Register(&info);
  textures.MarkFrameAvailable(id);
  int done = 0;
  textures.Unregister(id, CountDone, &done);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(textures.PullFrames(1, 1), 0u);
  EXPECT_EQ(source.asked, 0);
  EXPECT_FALSE(textures.MarkFrameAvailable(id));
  textures.Unregister(12345, CountDone, &done);
  EXPECT_EQ(done, 2) << "unknown ids are done at once";
}

}  // namespace
}  // namespace lattice_standin
