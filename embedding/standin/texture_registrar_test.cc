/*
 * Tests TextureRegistrar through fake producers: each callback counts how often it is asked and
 * hands back a buffer or surface whose release callback counts too. Source, PixelInfo and
 * SurfaceInfo build plain textures. GuardedSource and ParkingSource instead hold a caller inside
 * the callback with a mutex and condition variable, so that another thread can unregister while a
 * pull is inside the texture; they also count every use made after `done` has run. The tests cover
 * id order, refused records, one pull per mark, when a frame is wanted, a throwing done,
 * unregistration from inside a callback and concurrent pulls.
 */
#include "embedding/standin/texture_registrar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lattice_standin {
namespace {

using testing::HasSubstr;

// A producer that owns the buffer and surface it hands out, so it must outlive every pull of its
// texture; it also keeps the last size it was asked for.
struct Source {
  int asked = 0;
  size_t width = 0;
  size_t height = 0;
  int released = 0;
  LatticeDesktopPixelBuffer buffer{};
  LatticeDesktopGpuSurfaceDescriptor surface{};
};

// The release callback both kinds install; release_context is the Source itself.
void Release(void* context) { ++static_cast<Source*>(context)->released; }

// Points the buffer's release back at the same Source, so one pull of a marked texture leaves both
// `asked` and `released` at 1.
const LatticeDesktopPixelBuffer* GiveBuffer(size_t width, size_t height, void* user_data) {
  auto* source = static_cast<Source*>(user_data);
  ++source->asked;
  source->width = width;
  source->height = height;
  source->buffer.release_callback = Release;
  source->buffer.release_context = source;
  return &source->buffer;
}

// Unlike GiveBuffer it does not record the size, so only the pixel texture's size is checked.
const LatticeDesktopGpuSurfaceDescriptor* GiveSurface(size_t width, size_t height,
                                                      void* user_data) {
  auto* source = static_cast<Source*>(user_data);
  ++source->asked;
  source->surface.release_callback = Release;
  source->surface.release_context = source;
  return &source->surface;
}

// The memset zeroes every field this does not set, including the whole surface config.
LatticeDesktopTextureInfo PixelInfo(Source* source) {
  LatticeDesktopTextureInfo info;
  std::memset(&info, 0, sizeof(info));
  info.type = kLatticeDesktopPixelBufferTexture;
  info.pixel_buffer_config.callback = GiveBuffer;
  info.pixel_buffer_config.user_data = source;
  return info;
}

// Also fills struct_size with the config's own size; PixelInfo sets no such field.
LatticeDesktopTextureInfo SurfaceInfo(Source* source) {
  LatticeDesktopTextureInfo info;
  std::memset(&info, 0, sizeof(info));
  info.type = kLatticeDesktopGpuSurfaceTexture;
  info.gpu_surface_config.struct_size = sizeof(LatticeDesktopGpuSurfaceTextureConfig);
  info.gpu_surface_config.callback = GiveSurface;
  info.gpu_surface_config.user_data = source;
  return info;
}

// Unregistering `second` before registering again shows that a freed id is not handed out a second
// time: `third` must be greater than `second`, not equal to it.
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

// Three records that must be refused: a null pointer, a pixel record without a callback, and one
// whose kind is not known.
TEST(TextureRegistrarTest, UnusableRecordsAreRefused) {
  TextureRegistrar textures;
  Source source;
  LatticeDesktopTextureInfo no_callback = PixelInfo(&source);
  no_callback.pixel_buffer_config.callback = nullptr;
  LatticeDesktopTextureInfo unknown_kind = PixelInfo(&source);
  const int unknown = 7;
  // Copies the raw int into the type field's bytes, so no enum conversion is needed for a value
  // outside the enum.
  std::memcpy(&unknown_kind.type, &unknown, sizeof(unknown));
  for (const LatticeDesktopTextureInfo* info : {static_cast<const LatticeDesktopTextureInfo*>(nullptr),
                                                static_cast<const LatticeDesktopTextureInfo*>(&no_callback),
                                                static_cast<const LatticeDesktopTextureInfo*>(&unknown_kind)}) {
    // Stderr is captured anew for each record, so each refusal must write its own line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(textures.Register(info), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot register a texture"));
  }
}

// One texture of each kind. Both count as delivered, and a mark is cleared by the pull that takes
// it.
TEST(TextureRegistrarTest, MarkedFramesArePulledOnceAndReleased) {
  TextureRegistrar textures;
  Source pixels;
  Source surface;
  LatticeDesktopTextureInfo pixel_info = PixelInfo(&pixels);
  LatticeDesktopTextureInfo surface_info = SurfaceInfo(&surface);
  int64_t pixel_id = textures.Register(&pixel_info);
  int64_t surface_id = textures.Register(&surface_info);
  // With nothing marked, no callback is asked and nothing is delivered.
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
  // Only ids 1 and 2 were issued here, so 99 is unknown.
  EXPECT_FALSE(textures.MarkFrameAvailable(99));
}

void CountDone(void* user_data) { ++*static_cast<int*>(user_data); }

// The counter must rise only when a texture goes from unmarked to marked. A mark that is already
// set, an unknown id, a pull and an unregistered id leave it unchanged.
TEST(TextureRegistrarTest, AFrameIsWantedOnlyWhenATextureBecomesMarked) {
  int wanted = 0;
  TextureRegistrar textures([&] { ++wanted; });
  Source a_source;
  Source b_source;
  LatticeDesktopTextureInfo a_info = PixelInfo(&a_source);
  LatticeDesktopTextureInfo b_info = PixelInfo(&b_source);
  const int64_t a = textures.Register(&a_info);
  const int64_t b = textures.Register(&b_info);
  struct Step {
    const char* what;
    std::function<void()> act;
    int wanted_after;
  };
  // With a = 1 and b = 2, "a + b + 1" is 4, an id never issued. The pull clears a's mark, which is
  // why the next mark of a counts again (2 becomes 3).
  const Step steps[] = {
      {"mark a", [&] { textures.MarkFrameAvailable(a); }, 1},
      {"mark a again before a frame", [&] { textures.MarkFrameAvailable(a); }, 1},
      {"mark b", [&] { textures.MarkFrameAvailable(b); }, 2},
      {"mark an unknown id", [&] { textures.MarkFrameAvailable(a + b + 1); }, 2},
      {"pull", [&] { textures.PullFrames(1, 1); }, 2},
      {"mark a after its pull", [&] { textures.MarkFrameAvailable(a); }, 3},
      {"mark a unregistered", [&] {
         textures.Unregister(a, nullptr, nullptr);
         textures.MarkFrameAvailable(a);
       }, 3},
  };
  // Each step is checked right after it runs, and a failure names the step.
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(wanted, step.wanted_after) << "after: " << step.what;
  }
}

// Unregisters itself from inside its callback twice, the first time with a
// `done` that throws.
struct SelfUnregistering {
  TextureRegistrar* textures = nullptr;
  int64_t id = 0;
  int done = 0;
  LatticeDesktopPixelBuffer buffer{};
};

// Both Unregister calls come while a pull is inside this texture. By the time PullFrames returns,
// the throwing done must have been reported and the counting done must have run once. A buffer is
// still returned, so this pull counts as delivered.
const LatticeDesktopPixelBuffer* UnregisterSelfTwice(size_t, size_t, void* user_data) {
  auto* self = static_cast<SelfUnregistering*>(user_data);
  self->textures->Unregister(
      self->id, [](void*) { throw std::runtime_error("done broke"); }, nullptr);
  self->textures->Unregister(self->id, CountDone, &self->done);
  return &self->buffer;
}

// The first texture's throwing done must neither escape PullFrames nor stop the pull from reaching
// the second texture, whose id is higher. That gives 2 delivered.
TEST(TextureRegistrarTest, ADoneThatThrowsIsReportedAndThePullGoesOn) {
  TextureRegistrar textures;
  SelfUnregistering first;
  first.textures = &textures;
  LatticeDesktopTextureInfo first_info;
  std::memset(&first_info, 0, sizeof(first_info));
  first_info.type = kLatticeDesktopPixelBufferTexture;
  first_info.pixel_buffer_config.callback = UnregisterSelfTwice;
  first_info.pixel_buffer_config.user_data = &first;
  Source second;
  LatticeDesktopTextureInfo second_info = PixelInfo(&second);
  first.id = textures.Register(&first_info);
  const int64_t second_id = textures.Register(&second_info);
  // The test depends on the first texture coming first in the pull.
  ASSERT_LT(first.id, second_id) << "pulled in id order";
  textures.MarkFrameAvailable(first.id);
  textures.MarkFrameAvailable(second_id);

  testing::internal::CaptureStderr();
  size_t delivered = 0;
  EXPECT_NO_THROW(delivered = textures.PullFrames(4, 4));
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(delivered, 2u);
  EXPECT_EQ(first.done, 1) << "the other done of the same texture";
  EXPECT_EQ(second.asked, 1) << "the texture after it was marked, and must still be pulled";
  EXPECT_THAT(error, HasSubstr("done broke"));
}

// No pull is inside the texture here, so done runs before Unregister returns, and the pending mark
// is dropped with the texture.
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
  // 12345 was never issued; done still runs, at once.
  textures.Unregister(12345, CountDone, &done);
  EXPECT_EQ(done, 2) << "unknown ids are done at once";
}


// A texture whose callback can be held inside the call, and which notes
// every use the engine makes of it after its unregistration was done.
struct GuardedSource {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;   // guarded by mutex
  bool let_go = false;   // guarded by mutex
  bool hold = false;     // set before the pull
  std::atomic<int> asked{0};
  std::atomic<int> done{0};
  std::atomic<int> used_after_done{0};
  // Set to unregister the texture from inside its own callback.
  TextureRegistrar* unregister_from_inside = nullptr;
  int64_t id = 0;
  // -1 means the callback never unregistered from inside. Otherwise it holds the done count right
  // after that Unregister, and 0 shows done was deferred.
  int done_seen_inside = -1;
  LatticeDesktopPixelBuffer buffer{};

  // Called on each entry into the callback and on each release, so any such call after done counts
  // as a use after done.
  void Use() {
    if (done > 0) {
      ++used_after_done;
    }
  }
  // The predicate makes the wait hold through spurious wake-ups until the callback has signalled.
  void WaitUntilInside() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inside; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mutex);
    let_go = true;
    changed.notify_all();
  }
};

void GuardedRelease(void* context) { static_cast<GuardedSource*>(context)->Use(); }

void GuardedDone(void* user_data) { ++static_cast<GuardedSource*>(user_data)->done; }

// Use comes before the hold, so a call that began after done is counted.
const LatticeDesktopPixelBuffer* GiveGuardedBuffer(size_t, size_t, void* user_data) {
  auto* source = static_cast<GuardedSource*>(user_data);
  source->Use();
  ++source->asked;
  // Signals that it is inside, then waits on the same mutex until LetGo; the pull stays inside
  // this texture all that time.
  if (source->hold) {
    std::unique_lock<std::mutex> lock(source->mutex);
    source->inside = true;
    source->changed.notify_all();
    source->changed.wait(lock, [&] { return source->let_go; });
  }
  // Unregisters while the pull is still inside this callback and before the buffer is returned and
  // released. Done must not have run yet.
  if (source->unregister_from_inside != nullptr) {
    source->unregister_from_inside->Unregister(source->id, GuardedDone, source);
    source->done_seen_inside = source->done;
  }
  source->buffer.release_callback = GuardedRelease;
  source->buffer.release_context = source;
  return &source->buffer;
}

LatticeDesktopTextureInfo GuardedInfo(GuardedSource* source) {
  LatticeDesktopTextureInfo info;
  std::memset(&info, 0, sizeof(info));
  info.type = kLatticeDesktopPixelBufferTexture;
  info.pixel_buffer_config.callback = GiveGuardedBuffer;
  info.pixel_buffer_config.user_data = source;
  return info;
}

// `held` is inside its callback when both are unregistered; `next` is still marked but its turn
// has not come.
TEST(TextureRegistrarTest, UnregisterDuringAPullIsDoneOnlyAfterTheTextureIsLeftAlone) {
  TextureRegistrar textures;
  GuardedSource held;  // being called when both are unregistered
  GuardedSource next;  // marked, its turn in the pull not yet come
  held.hold = true;
  LatticeDesktopTextureInfo held_info = GuardedInfo(&held);
  LatticeDesktopTextureInfo next_info = GuardedInfo(&next);
  const int64_t held_id = textures.Register(&held_info);
  const int64_t next_id = textures.Register(&next_info);
  ASSERT_LT(held_id, next_id) << "pulled in id order";
  textures.MarkFrameAvailable(held_id);
  textures.MarkFrameAvailable(next_id);

  // The pull runs on its own thread; the test thread waits until it is inside `held`.
  std::thread pulling([&] { textures.PullFrames(8, 8); });
  held.WaitUntilInside();
  // Another thread lets go of both while the pull is inside the first one.
  textures.Unregister(next_id, GuardedDone, &next);
  textures.Unregister(held_id, GuardedDone, &held);
  EXPECT_EQ(next.done, 1) << "a texture not being called is done at once";
  EXPECT_EQ(held.done, 0) << "done must wait for the call in progress";
  // Once let go, the callback returns and its buffer is released; only then may held's done run.
  // The pull then finds `next` gone.
  held.LetGo();
  pulling.join();

  EXPECT_EQ(held.done, 1) << "done runs once the call has returned";
  EXPECT_EQ(next.asked, 0) << "an unregistered texture is not pulled any more";
  EXPECT_EQ(held.used_after_done, 0);
  EXPECT_EQ(next.used_after_done, 0);
}

// The callback unregisters its own texture, so done has to wait for the buffer it returns to be
// released.
TEST(TextureRegistrarTest, UnregisterFromInsideItsOwnCallbackIsDoneAfterTheBufferIsReleased) {
  TextureRegistrar textures;
  GuardedSource source;
  source.unregister_from_inside = &textures;
  LatticeDesktopTextureInfo info = GuardedInfo(&source);
  source.id = textures.Register(&info);
  textures.MarkFrameAvailable(source.id);
  EXPECT_EQ(textures.PullFrames(4, 4), 1u);
  EXPECT_EQ(source.done_seen_inside, 0) << "done ran while the engine still held the texture";
  EXPECT_EQ(source.done, 1);
  // GuardedRelease counts a use if done already ran, so 0 shows the release came first.
  EXPECT_EQ(source.used_after_done, 0) << "the buffer was released after done";
  EXPECT_FALSE(textures.MarkFrameAvailable(source.id));
}

// Producers mark and unregister while frames are pulled; the engine must
// never use a texture whose unregistration is done.
TEST(TextureRegistrarTest, ConcurrentUnregistrationNeverMeetsAPullAfterDone) {
  TextureRegistrar textures;
  // Each round registers a fresh texture, so 200 textures in all.
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  std::thread puller([&] {
    while (!stop) {
      textures.PullFrames(2, 2);
    }
  });
  // unique_ptr keeps each GuardedSource at a fixed address while the vector grows, since the
  // registrar holds pointers to them.
  std::vector<std::unique_ptr<GuardedSource>> sources;
  for (int round = 0; round < kRounds; ++round) {
    sources.push_back(std::make_unique<GuardedSource>());
    GuardedSource* source = sources.back().get();
    LatticeDesktopTextureInfo info = GuardedInfo(source);
    const int64_t id = textures.Register(&info);
    // Marks up to 20 times and stops once a pull has asked. Some textures are therefore
    // unregistered before any pull, others while one may be inside.
    for (int mark = 0; mark < 20 && source->asked == 0; ++mark) {
      textures.MarkFrameAvailable(id);
      std::this_thread::yield();
    }
    textures.Unregister(id, GuardedDone, source);
  }
  // Every done must come; pulls still running may be delivering some.
  for (const auto& source : sources) {
    // A deferred done runs on the puller thread, so the test spins until every done has come
    // before stopping the puller.
    while (source->done == 0) {
      std::this_thread::yield();
    }
  }
  stop = true;
  puller.join();
  for (const auto& source : sources) {
    EXPECT_EQ(source->done, 1);
    EXPECT_EQ(source->used_after_done, 0);
  }
}

// A texture whose callback keeps every caller inside until let out, one at a
// time, so that two pulls can be inside it at once.
struct ParkingSource {
  std::mutex mutex;
  std::condition_variable changed;
  // `inside` counts callers parked in the callback; `may_leave` holds tokens, one added by each
  // LetOneLeave and one taken by each caller that leaves.
  int inside = 0;         // guarded by mutex
  int may_leave = 0;      // guarded by mutex
  std::atomic<int> done{0};
  std::atomic<int> used_after_done{0};
  LatticeDesktopPixelBuffer buffer{};

  void Use() {
    if (done > 0) {
      ++used_after_done;
    }
  }
  void WaitUntilInside(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inside == count; });
  }
  void LetOneLeave() {
    std::lock_guard<std::mutex> lock(mutex);
    ++may_leave;
    changed.notify_all();
  }
};

// Every caller parks until it can take a token, so two pulls can be inside at once and leave one
// at a time. The release lambda captures nothing, so it converts to a function pointer.
const LatticeDesktopPixelBuffer* GiveParkedBuffer(size_t, size_t, void* user_data) {
  auto* source = static_cast<ParkingSource*>(user_data);
  source->Use();
  {
    std::unique_lock<std::mutex> lock(source->mutex);
    ++source->inside;
    source->changed.notify_all();
    source->changed.wait(lock, [&] { return source->may_leave > 0; });
    --source->may_leave;
    --source->inside;
  }
  source->buffer.release_callback = [](void* context) {
    static_cast<ParkingSource*>(context)->Use();
  };
  source->buffer.release_context = source;
  return &source->buffer;
}

// Two pulls, each on its own thread, are parked inside the same texture when it is unregistered.
// Done must wait for both.
TEST(TextureRegistrarTest, UnregisterWaitsForEveryPullInsideTheTexture) {
  TextureRegistrar textures;
  ParkingSource source;
  LatticeDesktopTextureInfo info;
  std::memset(&info, 0, sizeof(info));
  info.type = kLatticeDesktopPixelBufferTexture;
  info.pixel_buffer_config.callback = GiveParkedBuffer;
  info.pixel_buffer_config.user_data = &source;
  const int64_t id = textures.Register(&info);

  // Two frames, each drawn on its own thread, both inside the texture.
  std::atomic<int> pulls_returned{0};
  std::vector<std::thread> pullers;
  for (int puller = 1; puller <= 2; ++puller) {
    // The first pull cleared the mark it took, so a second pull needs a new mark.
    ASSERT_TRUE(textures.MarkFrameAvailable(id));
    pullers.emplace_back([&] {
      textures.PullFrames(2, 2);
      ++pulls_returned;
    });
    // Waiting for `puller` callers inside makes the first pull take its mark before the second
    // mark is set.
    source.WaitUntilInside(puller);
  }
  textures.Unregister(id, [](void* done) { ++*static_cast<std::atomic<int>*>(done); },
                      &source.done);
  EXPECT_EQ(source.done, 0) << "done while two pulls are inside";

  source.LetOneLeave();
  // Spins until one pull has fully returned, so the check below sees one pull gone and one still
  // inside.
  while (pulls_returned < 1) {
    std::this_thread::yield();
  }
  EXPECT_EQ(source.done, 0) << "done while the other pull is still inside";

  source.LetOneLeave();
  for (std::thread& puller : pullers) {
    puller.join();
  }
  EXPECT_EQ(source.done, 1);
  EXPECT_EQ(source.used_after_done, 0);
}

}  // namespace
}  // namespace lattice_standin
