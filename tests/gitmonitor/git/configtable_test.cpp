// A repository's configuration read once into a table, and the library configuration made back
// from that table: the library must get the same answers from it as from the files.

#include "gitmonitor/git/configtable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/testutil.h"

namespace korvane::gitmonitor {
namespace {

using korvane::testing::TempDir;
using korvane::testing::WriteFile;

class ConfigTableTest : public ::testing::Test {
 protected:
  void SetUp() override { git_libgit2_init(); }
  void TearDown() override { git_libgit2_shutdown(); }

  // A library configuration of two files: a user-wide one and a repository's own.
  ConfigPtr Files() {
    WriteFile(tmp / "global",
              "[core]\n\tautocrlf = input\n\tabbrev = 9\n[user]\n\tname = Someone\n");
    WriteFile(tmp / "local",
              "[core]\n\tautocrlf = false\n\tbare\n[remote \"origin\"]\n"
              "\tfetch = +refs/heads/*:refs/remotes/origin/*\n\tfetch = ^refs/heads/dev\n");
    git_config* raw = nullptr;
    EXPECT_EQ(git_config_new(&raw), 0);
    ConfigPtr config(raw);
    EXPECT_EQ(git_config_add_file_ondisk(raw, (tmp / "global").c_str(), GIT_CONFIG_LEVEL_GLOBAL,
                                         nullptr, 0),
              0);
    EXPECT_EQ(git_config_add_file_ondisk(raw, (tmp / "local").c_str(), GIT_CONFIG_LEVEL_LOCAL,
                                         nullptr, 0),
              0);
    return config;
  }

  static std::string String(git_config* config, const char* name) {
    git_buf buf = GIT_BUF_INIT;
    std::string out = git_config_get_string_buf(&buf, config, name) == 0
                          ? std::string(buf.ptr, buf.size)
                          : std::string("(unset)");
    git_buf_dispose(&buf);
    return out;
  }

  static std::vector<std::string> Values(git_config* config, const char* name) {
    std::vector<std::string> values;
    (void)git_config_get_multivar_foreach(
        config, name, nullptr,
        [](const git_config_entry* e, void* payload) {
          static_cast<std::vector<std::string>*>(payload)->push_back(e->value);
          return 0;
        },
        &values);
    return values;
  }

  // Every entry as the library iterates it: name, value (or "(none)") and level.
  static std::vector<std::string> Entries(git_config* config) {
    std::vector<std::string> out;
    auto table = ConfigTable::Read(config);
    EXPECT_TRUE(table.ok());
    for (const char* name : {"core.autocrlf", "core.abbrev", "core.bare", "user.name"}) {
      const ConfigTable::Entry* e = table->Get(name);
      out.push_back(e == nullptr ? std::string(name) + " unset"
                                 : e->name + "=" + (e->has_value ? e->value : "(none)") + "@" +
                                       std::to_string(e->level));
    }
    return out;
  }

  TempDir tmp;
};

TEST_F(ConfigTableTest, LibraryConfigAnswersLikeTheFiles) {
  ConfigPtr files = Files();
  auto table = ConfigTable::Read(files.get());
  ASSERT_TRUE(table.ok());
  auto made = table->ToLibraryConfig();
  ASSERT_TRUE(made.ok()) << made.error().message;
  git_config* config = made->get();

  for (const char* name : {"core.autocrlf", "core.abbrev", "user.name", "core.missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(String(config, name), String(files.get(), name));
  }
  int bare = 0;
  ASSERT_EQ(git_config_get_bool(&bare, config, "core.bare"), 0);
  EXPECT_EQ(bare, 1);
  EXPECT_EQ(Values(config, "remote.origin.fetch"), Values(files.get(), "remote.origin.fetch"));
  EXPECT_EQ(Values(config, "remote.origin.fetch"),
            (std::vector<std::string>{"+refs/heads/*:refs/remotes/origin/*", "^refs/heads/dev"}));
  // The table read back from it keeps every level.
  EXPECT_EQ(Entries(config), Entries(files.get()));

  // Read-only, as a snapshot is; a snapshot of it answers the same.
  EXPECT_LT(git_config_set_string(config, "core.autocrlf", "true"), 0);
  EXPECT_EQ(String(config, "core.autocrlf"), "false");
  git_config* snapshot = nullptr;
  ASSERT_EQ(git_config_snapshot(&snapshot, config), 0);
  ConfigPtr snapshot_owner(snapshot);
  EXPECT_EQ(String(snapshot, "core.abbrev"), "9");
  EXPECT_EQ(Entries(snapshot), Entries(files.get()));

  // An entry the library handed out outlives the configuration it came from.
  git_config_entry* entry = nullptr;
  ASSERT_EQ(git_config_get_entry(&entry, config, "user.name"), 0);
  made->reset();
  snapshot_owner.reset();
  EXPECT_STREQ(entry->value, "Someone");
  EXPECT_EQ(entry->level, GIT_CONFIG_LEVEL_GLOBAL);
  git_config_entry_free(entry);
}

TEST_F(ConfigTableTest, EmptyTableAnswersNothing) {
  git_config* raw = nullptr;
  ASSERT_EQ(git_config_new(&raw), 0);
  ConfigPtr empty(raw);
  auto table = ConfigTable::Read(empty.get());
  ASSERT_TRUE(table.ok());
  auto made = table->ToLibraryConfig();
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(String(made->get(), "core.bare"), "(unset)");
  EXPECT_TRUE(Values(made->get(), "remote.origin.fetch").empty());
}

}  // namespace
}  // namespace korvane::gitmonitor
