/*
 * Tests PluginRegistrars using addresses of local ints cast to the engine handle types; the
 * registrars only store and return these. Destruction handlers are C function pointers, so they
 * report through the globals g_destroyed and g_set. Each test sets those globals before ending
 * registrars and clears them afterwards. The tests cover one registrar per name, reverse-order
 * ending with each handler called once, a registrar requested from inside a handler, and a handler
 * that throws.
 */
#include "embedding/standin/plugin_registrars.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lattice_standin {
namespace {

using testing::ElementsAre;

// Destruction handlers are plain function pointers: they report here.
std::vector<std::string>* g_destroyed = nullptr;
// Lets a handler reach the set and request a new registrar while DestroyAll is running.
PluginRegistrars* g_set = nullptr;

// The suffix appears only for a registrar whose set was built with a null messenger, as with
// "late" in the handler test.
void RecordDestroyed(LatticeDesktopPluginRegistrarRef registrar) {
  PluginRegistrar* self = PluginRegistrar::FromRef(registrar);
  // Still whole during its handler.
  g_destroyed->push_back(self->name() + (self->messenger() != nullptr ? "" : " (no messenger)"));
}

TEST(PluginRegistrarsTest, OneRegistrarPerNameSharingTheEngineParts) {
  int messenger_tag = 0;
  int textures_tag = 0;
  int view_tag = 0;
  LatticeDesktopViewRef view = nullptr;
  PluginRegistrars set(reinterpret_cast<LatticeDesktopMessengerRef>(&messenger_tag),
                       reinterpret_cast<LatticeDesktopTextureRegistrarRef>(&textures_tag),
                       [&] { return view; });
  PluginRegistrar* a = set.Get("A");
  PluginRegistrar* b = set.Get("B");
  EXPECT_NE(a, b);
  EXPECT_EQ(set.Get("A"), a);
  EXPECT_EQ(a->messenger(), reinterpret_cast<LatticeDesktopMessengerRef>(&messenger_tag));
  EXPECT_EQ(b->textures(), reinterpret_cast<LatticeDesktopTextureRegistrarRef>(&textures_tag));
  EXPECT_EQ(a->view(), nullptr) << "no view before the engine runs";
  view = reinterpret_cast<LatticeDesktopViewRef>(&view_tag);
  EXPECT_EQ(a->view(), view) << "the view is looked up when asked";
}

TEST(PluginRegistrarsTest, DestroyAllEndsRegistrarsLastCreatedFirstCallingEachHandlerOnce) {
  std::vector<std::string> destroyed;
  g_destroyed = &destroyed;
  int messenger_tag = 0;
  {
    PluginRegistrars set(reinterpret_cast<LatticeDesktopMessengerRef>(&messenger_tag), nullptr,
                         [] { return nullptr; });
    // "no handler" never gets one, so only three names can be recorded.
    for (const char* name : {"first", "second", "third", "no handler"}) {
      set.Get(name);
    }
    set.Get("first")->SetDestructionHandler(RecordDestroyed);
    set.Get("second")->SetDestructionHandler(RecordDestroyed);
    set.Get("third")->SetDestructionHandler(RecordDestroyed);
    set.DestroyAll();
    EXPECT_THAT(destroyed, ElementsAre("third", "second", "first"));
    // The second DestroyAll and the destructor both find an empty list, so the count stays at 3.
    set.DestroyAll();
  }  // and the destructor, which destroys whatever is left
  EXPECT_EQ(destroyed.size(), 3u);
  g_destroyed = nullptr;
}

void CreateAnotherWhileEnding(LatticeDesktopPluginRegistrarRef registrar) {
  g_destroyed->push_back(PluginRegistrar::FromRef(registrar)->name());
  // Only the first handler to run requests "late". In the test that is "b", the last created.
  // "late" is pushed to the back of the list, so it ends next, before "a".
  if (g_destroyed->size() == 1) {
    g_set->Get("late")->SetDestructionHandler(RecordDestroyed);
  }
}

TEST(PluginRegistrarsTest, ARegistrarRequestedFromAHandlerIsEndedToo) {
  std::vector<std::string> destroyed;
  g_destroyed = &destroyed;
  PluginRegistrars set(nullptr, nullptr, [] { return nullptr; });
  g_set = &set;
  set.Get("a")->SetDestructionHandler(CreateAnotherWhileEnding);
  set.Get("b")->SetDestructionHandler(CreateAnotherWhileEnding);
  set.DestroyAll();
  EXPECT_THAT(destroyed, ElementsAre("b", "late (no messenger)", "a"));
  g_destroyed = nullptr;
  g_set = nullptr;
}

void ThrowWhenDestroyed(LatticeDesktopPluginRegistrarRef registrar) {
  g_destroyed->push_back(PluginRegistrar::FromRef(registrar)->name());
  throw std::runtime_error("handler broke");
}

TEST(PluginRegistrarsTest, AHandlerThatThrowsIsReportedAndTheOthersStillEnd) {
  std::vector<std::string> destroyed;
  g_destroyed = &destroyed;
  int messenger_tag = 0;
  {
    PluginRegistrars set(reinterpret_cast<LatticeDesktopMessengerRef>(&messenger_tag), nullptr,
                         [] { return nullptr; });
    set.Get("first")->SetDestructionHandler(RecordDestroyed);
    set.Get("throws")->SetDestructionHandler(ThrowWhenDestroyed);
    set.Get("last")->SetDestructionHandler(RecordDestroyed);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(set.DestroyAll());
    const std::string errors = testing::internal::GetCapturedStderr();
    // "throws" is recorded before throwing; GuardedCall catches the exception and DestroyAll goes
    // on to "first".
    EXPECT_THAT(destroyed, ElementsAre("last", "throws", "first"));
    EXPECT_THAT(errors, testing::HasSubstr("handler broke"));
  }
  g_destroyed = nullptr;
}

}  // namespace
}  // namespace lattice_standin
