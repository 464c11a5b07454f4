#include "app/heartbeat/storage_file.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/heartbeat/heartbeat_testing.h"
#include "app/runtime/path.h"
#include "gtest/gtest.h"

namespace nimbus {
namespace heartbeat {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;

// Temporary names sit next to the target, are unique, are no longer than
// the target's name (once that is longer than the tag), never look like a
// heartbeat file (they hold a dot), and never cut a character in two.
TEST(StorageFileTest, TemporaryNamesFitWhereTheTargetFits) {
  ScopedTempDir folder;
  const std::string smiley = "\xF0\x9F\x98\x80";  // one character, 4 bytes, 2 UTF-16 units
  struct Case {
    std::string name;
    std::string file_name;  // UTF-8
  };
  std::vector<Case> cases = {
      {"long key", "heartbeats-" + std::string(240, 'k')},
      {"default app", "heartbeats-__NIMBUS_APP_DEFAULT"},
      {"empty key", "heartbeats-"},
      {"shorter than the tag", "x"},
  };
  // Characters of 4 and 2 bytes (2 and 1 UTF-16 units) behind every
  // padding, so that some cut falls inside one whatever the tag's length.
  for (int padding = 0; padding < 6; ++padding) {
    std::string key(static_cast<size_t>(padding), 'p');
    for (int i = 0; i < 30; ++i) key += smiley + "\xC3\xA9";
    cases.push_back(
        {"multi-unit characters after " + std::to_string(padding), "heartbeats-" + key});
  }
  for (const Case& c : cases) {
    const NativeString target = (folder.path() / fs::u8path(c.file_name)).native();
    std::set<NativeString> seen;
    for (int i = 0; i < 3; ++i) {
      const NativeString temporary = detail::TemporaryPathFor(target);
      EXPECT_TRUE(seen.insert(temporary).second) << c.name << ": not unique";
      EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(target).parent_path()) << c.name;

      const std::string name = NativeToUtf8(fs::path(temporary).filename().native());
      const std::string::size_type dot = name.find('.');
      ASSERT_NE(dot, std::string::npos) << c.name << ": " << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << c.name;
      if (c.file_name.size() > 20) {
        EXPECT_LE(temporary.size(), target.size()) << c.name << ": " << name;
      }
      // What is kept of the target's name is a beginning of it that ends
      // between two characters.
      const std::string kept = name.substr(0, dot);
      ASSERT_EQ(c.file_name.compare(0, kept.size(), kept), 0) << c.name << ": " << name;
      if (kept.size() < c.file_name.size()) {
        EXPECT_NE(static_cast<unsigned char>(c.file_name[kept.size()]) & 0xC0, 0x80)
            << c.name << ": cut inside a character: " << name;
      }
    }
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace nimbus
