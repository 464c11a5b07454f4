/*
 * Drives TextureRegistrarImpl against the recording test embedding: each test gets a fresh engine,
 * acts through the impl, then reads back what the embedding recorded. Texture records are checked
 * byte by byte at fixed offsets, and the recorded trampoline is called directly with the recorded
 * user_data to prove it reaches the plugin's callable. Failure tests capture standard error to
 * show each throwing callable leaves one line and no exception.
 */
#include "client_wrapper/texture_registrar_impl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "embedding/fake/fake_embedding.h"

namespace lattice {
namespace {

using lattice_fake::Knobs;
using lattice_fake::Record;

// Reads a field of a recorded texture record by byte offset.
template <typename T>
T At(const std::array<unsigned char, sizeof(LatticeDesktopTextureInfo)>& record, size_t offset) {
  // memcpy rather than a pointer cast, because the record is a byte array and reading it through a
  // T pointer would break aliasing and alignment rules.
  T value;
  std::memcpy(&value, record.data() + offset, sizeof(T));
  return value;
}

using PixelTrampoline = const LatticeDesktopPixelBuffer* (*)(size_t, size_t, void*);
using SurfaceTrampoline = const LatticeDesktopGpuSurfaceDescriptor* (*)(size_t, size_t, void*);

class TextureRegistrarImplTest : public testing::Test {
 protected:
  // Resets the embedding's recorded state before creating the engine, so each test's Record()
  // starts empty; members initialize in declaration order, so engine_ exists before handle_ and
  // registrar_ are built from it.
  static LatticeDesktopEngineRef NewEngine() {
    lattice_fake::Reset();
    LatticeDesktopEngineProperties properties{};
    return LatticeDesktopEngineCreate(&properties);
  }
  ~TextureRegistrarImplTest() override { LatticeDesktopEngineDestroy(engine_); }

  LatticeDesktopEngineRef engine_ = NewEngine();
  LatticeDesktopTextureRegistrarRef handle_ = LatticeDesktopRegistrarGetTextureRegistrar(
      LatticeDesktopEngineGetPluginRegistrar(engine_, "textures"));
  TextureRegistrarImpl registrar_{handle_};
  // Non-null starting values, so a null read afterwards proves the trampoline wrote it.
  LatticeDesktopPixelBuffer pixel_buffer_sentinel_{};
  LatticeDesktopGpuSurfaceDescriptor descriptor_sentinel_{};
};

TEST_F(TextureRegistrarImplTest, PixelBufferRecordReachesTheSource) {
  LatticeDesktopPixelBuffer buffer{};
  std::pair<size_t, size_t> asked{};
  TextureSource source = PixelBufferSource([&](size_t width, size_t height) {
    asked = {width, height};
    return &buffer;
  });
  EXPECT_EQ(registrar_.RegisterExternalTexture(&source), Knobs().first_texture_id);
  ASSERT_EQ(Record().texture_records.size(), 1u);
  const auto& record = Record().texture_records[0];
  // Type 0 is the pixel buffer kind; the callback at offset 8 is checked by calling it below.
  EXPECT_EQ(At<int32_t>(record, 0), 0);
  EXPECT_EQ(At<void*>(record, 16), &source);
  EXPECT_EQ(At<uint64_t>(record, 24), 0u) << "rest of the record is zero-filled";
  EXPECT_EQ(At<uint64_t>(record, 32), 0u);

  auto trampoline = At<PixelTrampoline>(record, 8);
  EXPECT_EQ(trampoline(640, 480, At<void*>(record, 16)), &buffer);
  EXPECT_EQ(asked, std::make_pair(size_t{640}, size_t{480}));
}

TEST_F(TextureRegistrarImplTest, GpuSurfaceRecordCarriesSizeTypeAndReachesTheSource) {
  LatticeDesktopGpuSurfaceDescriptor descriptor{};
  std::pair<size_t, size_t> asked{};
  TextureSource source = GpuSurfaceSource(5, [&](size_t width, size_t height) {
    asked = {width, height};
    return &descriptor;
  });
  registrar_.RegisterExternalTexture(&source);
  ASSERT_EQ(Record().texture_records.size(), 1u);
  const auto& record = Record().texture_records[0];
  // Type 1 is the GPU surface kind; 32 at offset 8 is the GPU config size written as struct_size.
  EXPECT_EQ(At<int32_t>(record, 0), 1);
  EXPECT_EQ(At<uint64_t>(record, 8), 32u);
  EXPECT_EQ(At<int32_t>(record, 16), 5);
  EXPECT_EQ(At<int32_t>(record, 20), 0) << "padding is zero-filled";
  EXPECT_EQ(At<void*>(record, 32), &source);

  auto trampoline = At<SurfaceTrampoline>(record, 24);
  EXPECT_EQ(trampoline(3, 4, At<void*>(record, 32)), &descriptor);
  EXPECT_EQ(asked, std::make_pair(size_t{3}, size_t{4}));
}

TEST_F(TextureRegistrarImplTest, IdsComeFromTheEmbedding) {
  // An empty callable still registers, and the same source registered twice gets two consecutive
  // ids, showing ids come from the embedding.
  TextureSource source = PixelBufferSource(nullptr);
  const int64_t first = Knobs().first_texture_id;
  EXPECT_EQ(registrar_.RegisterExternalTexture(&source), first);
  EXPECT_EQ(registrar_.RegisterExternalTexture(&source), first + 1);
}

TEST_F(TextureRegistrarImplTest, NullSourceIsRefusedWithALine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(registrar_.RegisterExternalTexture(nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Attempting to register unknown texture variant.\n");
  EXPECT_TRUE(Record().texture_records.empty());
}

TEST_F(TextureRegistrarImplTest, MarkFrameAvailablePassesTheAnswerThrough) {
  for (bool answer : {true, false}) {
    // The knob sets what the embedding returns, so both values show the answer passes through
    // unchanged.
    Knobs().frame_available_result = answer;
    EXPECT_EQ(registrar_.MarkExternalTextureFrameAvailable(42), answer);
  }
  // CallIndex gives -1 when no such call was recorded.
  EXPECT_NE(lattice_fake::CallIndex("TextureRegistrarMarkExternalTextureFrameAvailable 42"), -1);
}

TEST_F(TextureRegistrarImplTest, UnregisterWithCallableRunsItOnceWhenDone) {
  int runs = 0;
  registrar_.UnregisterExternalTexture(9, [&] { ++runs; });
  // Here the embedding runs the unregistration callback before returning, so the single run is
  // visible at once.
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(Record().unregister_calls.size(), 1u);
  const lattice_fake::UnregisterCall& call = Record().unregister_calls[0];
  EXPECT_EQ(call.texture_registrar, handle_);
  EXPECT_EQ(call.texture_id, 9);
  EXPECT_TRUE(call.has_callback);
  EXPECT_TRUE(call.has_user_data);
}

TEST_F(TextureRegistrarImplTest, UnregisterWithoutCallablePassesNoCallback) {
  // The one-argument form answers true here as in every case.
  EXPECT_TRUE(registrar_.UnregisterExternalTexture(3));
  registrar_.UnregisterExternalTexture(4, nullptr);
  ASSERT_EQ(Record().unregister_calls.size(), 2u);
  for (const lattice_fake::UnregisterCall& call : Record().unregister_calls) {
    EXPECT_FALSE(call.has_callback);
    EXPECT_FALSE(call.has_user_data);
  }
  EXPECT_EQ(Record().unregister_calls[0].texture_id, 3);
  EXPECT_EQ(Record().unregister_calls[1].texture_id, 4);
}

// The engine calls these from C on its own threads: what the plugin's
// callables throw is reported in one line each and goes no further; a frame
// source that failed gives no frame.
TEST_F(TextureRegistrarImplTest, CallableFailuresStayInsideTheEngineCallbacks) {
  TextureSource pixels = PixelBufferSource(
      [](size_t, size_t) -> const LatticeDesktopPixelBuffer* { throw std::bad_alloc(); });
  TextureSource surface = GpuSurfaceSource(
      5, [](size_t, size_t) -> const LatticeDesktopGpuSurfaceDescriptor* { throw 7; });
  registrar_.RegisterExternalTexture(&pixels);
  registrar_.RegisterExternalTexture(&surface);
  ASSERT_EQ(Record().texture_records.size(), 2u);
  const auto& pixel_record = Record().texture_records[0];
  const auto& surface_record = Record().texture_records[1];

  testing::internal::CaptureStderr();
  const LatticeDesktopPixelBuffer* buffer = &pixel_buffer_sentinel_;
  // Calls the trampoline as the engine would; the bad_alloc thrown by the pixel callable must come
  // back as a null buffer, not an exception.
  EXPECT_NO_THROW(buffer = At<PixelTrampoline>(pixel_record, 8)(1, 1, At<void*>(pixel_record, 16)));
  EXPECT_EQ(buffer, nullptr);
  const LatticeDesktopGpuSurfaceDescriptor* descriptor = &descriptor_sentinel_;
  EXPECT_NO_THROW(
      descriptor = At<SurfaceTrampoline>(surface_record, 24)(1, 1, At<void*>(surface_record, 32)));
  EXPECT_EQ(descriptor, nullptr);
  EXPECT_NO_THROW(
      registrar_.UnregisterExternalTexture(9, [] { throw std::runtime_error("gone"); }));
  const std::string errors = testing::internal::GetCapturedStderr();
  // Three lines, one per failure: the bad_alloc's name, the thrown int as an unknown exception,
  // and the runtime_error's message.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;
  EXPECT_NE(errors.find("std::bad_alloc"), std::string::npos) << errors;
  EXPECT_NE(errors.find("unknown exception"), std::string::npos) << errors;
  EXPECT_NE(errors.find("gone"), std::string::npos) << errors;
}

}  // namespace
}  // namespace lattice
