/*
 * Checks how repos.ini is loaded into a Config, how the known project names and paths are
 * collected, and how projects are added to the file. Each test writes its own file in a TempDir,
 * then calls LoadConfig, often through MustLoad, or goes through NewManager. LoadConfig reports a
 * missing file as an error, while Known returns empty sets and AddProjects starts from a template.
 * AddProjects loads, changes and saves the whole document, so the tests compare complete file
 * contents, also after a failure, when the old bytes must still be there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "config/config.h"
#include "support/testutil.h"

namespace korvane::config {
namespace {

using korvane::testing::ReadFile;
using korvane::testing::TempDir;
using korvane::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A failed load is recorded and a default Config returned, so the test can go on. Warnings are not
// failures: they go to the stream, and a caller that cares passes `warnings` to see them.
Config MustLoad(const std::string& path, std::string* warnings = nullptr) {
  std::ostringstream err;
  Expected<Config> config = LoadConfig(path, err);
  EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error().message);
  if (warnings != nullptr) *warnings = err.str();
  return config.ok() ? *config : Config{};
}

TEST(Load, ProjectsAndSettings) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  // "base" stands above the first header and so can be referred to from [projects]. "app" and
  // "App" are two projects, because key names are case-sensitive.
  WriteFile(path,
            "base = /srv\n"
            "[projects]\n"
            "app = /home/u/code//app/\n"
            "lib: %(base)s/lib\n"
            "App = /home/u/other\n"
            "empty =\n"
            "[settings]\n"
            "column_name_width = 0x20\n"
            "show_summary = no\n"
            "compact_mode = on\n"
            "[general]\n"
            "replace_path_prefix = /home/u/\n"
            "replace_with = ~\n");
  std::string warnings;
  Config config = MustLoad(path, &warnings);
  EXPECT_EQ(warnings, "");
  // Paths are cleaned: doubled and trailing slashes go, and an empty path becomes ".".
  const std::map<std::string, std::string> want = {
      {"app", "/home/u/code/app"}, {"lib", "/srv/lib"}, {"App", "/home/u/other"}, {"empty", "."}};
  EXPECT_EQ(config.Projects, want);
  EXPECT_EQ(config.settings.ColumnNameWidth, 32);
  EXPECT_FALSE(config.settings.ShowSummary);
  EXPECT_TRUE(config.settings.CompactMode);
  EXPECT_EQ(config.settings.ReplacePathPrefix, "/home/u/");  // not cleaned
  EXPECT_EQ(config.settings.ReplaceWith, "~");
}

TEST(Load, SettingsTable) {
  struct Case {
    std::string settings;
    int64_t width;
    bool summary;
    bool compact;
  };
  // The first row shows the defaults: 25, true, false. A value that cannot be read falls back to
  // its default without failing the load, as with "abc" or 9223372036854775808, one past the
  // largest int64_t. Zero and negative widths are passed on as they are. References work here too:
  // "%(w)s" gives 7.
  const Case cases[] = {
      {"", 25, true, false},
      {"column_name_width = 010\n", 8, true, false},
      {"column_name_width = -5\n", -5, true, false},
      {"column_name_width = 1_000\n", 1000, true, false},
      {"column_name_width = 0\n", 0, true, false},
      {"column_name_width = abc\n", 25, true, false},
      {"column_name_width =\n", 25, true, false},
      {"column_name_width = 9223372036854775808\n", 25, true, false},
      {"show_summary = yes\ncompact_mode = on\n", 25, true, true},
      {"show_summary = Y\ncompact_mode = N\n", 25, true, false},
      {"show_summary = n\ncompact_mode = y\n", 25, false, true},
      {"w = 7\ncolumn_name_width = %(w)s\n", 7, true, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "repos.ini", "[settings]\n" + c.settings);
    Config config = MustLoad(dir / "repos.ini");
    EXPECT_EQ(config.settings.ColumnNameWidth, c.width) << c.settings;
    EXPECT_EQ(config.settings.ShowSummary, c.summary) << c.settings;
    EXPECT_EQ(config.settings.CompactMode, c.compact) << c.settings;
  }
}

TEST(Load, GitSuffixWarnsAndUsesParent) {
  TempDir dir;
  // The suffix is compared after cleaning and with case, so "/code/mirror.git/" matches and
  // "/code/c.GIT" does not. The end of the text is enough: "mirror.git" is cut as a whole and
  // leaves "/code". A bare ".git" has the parent ".".
  WriteFile(dir / "repos.ini",
            "[projects]\n"
            "a = /code/a/.git\n"
            "b = /code/mirror.git/\n"
            "c = /code/c.GIT\n"
            "d = .git\n");
  std::string warnings;
  Config config = MustLoad(dir / "repos.ini", &warnings);
  EXPECT_EQ(config.Projects["a"], "/code/a");
  EXPECT_EQ(config.Projects["b"], "/code");
  EXPECT_EQ(config.Projects["c"], "/code/c.GIT");
  EXPECT_EQ(config.Projects["d"], ".");
  EXPECT_EQ(warnings,
            "Warning: Project 'a' path ends in '.git'. Using parent directory: /code/a\n"
            "Warning: Project 'b' path ends in '.git'. Using parent directory: /code\n"
            "Warning: Project 'd' path ends in '.git'. Using parent directory: .\n");
}

TEST(Load, Failures) {
  TempDir dir;
  std::ostringstream err;
  Expected<Config> missing = LoadConfig(dir / "none.ini", err);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "failed to load ini file: open " + (dir / "none.ini") + ": no such file or directory");

  // The message quotes the offending line together with its line break.
  WriteFile(dir / "bad.ini", "[projects]\njust words\n");
  Expected<Config> bad = LoadConfig(dir / "bad.ini", err);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "failed to load ini file: key-value delimiter not found: just words\n");

  // On POSIX systems a directory can be opened for reading and only the read fails, which is why
  // this message names the read and not the open.
  Expected<Config> directory = LoadConfig(dir.path(), err);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message,
            "failed to load ini file: BOM: read " + dir.path() + ": is a directory");
}

TEST(Load, NoProjectsSection) {
  TempDir dir;
  // Neither header counts as [projects]: case matters, and the spaces inside the brackets belong
  // to the name. The load still succeeds, with no projects and the default settings.
  WriteFile(dir / "repos.ini", "[Projects]\na = /x\n[ projects ]\nb = /y\n");
  Config config = MustLoad(dir / "repos.ini");
  EXPECT_TRUE(config.Projects.empty());
  EXPECT_EQ(config.settings.ColumnNameWidth, 25);
}

TEST(Known, NamesAndPaths) {
  TempDir dir;
  // Disabled projects count as known, while other sections do not. Paths are cleaned, so
  // "/code/b/" loses its slash, but "/code/a/.git" keeps its suffix, unlike in LoadConfig. Code
  // that compares the two must allow for that.
  WriteFile(dir / "repos.ini",
            "[projects]\n"
            "a = /code/a/.git\n"
            "b = /code/b/\n"
            "[disabled_projects]\n"
            "old = /code/old\n"
            "[other]\n"
            "x = /code/x\n");
  Expected<KnownProjects> known = NewManager(dir / "repos.ini").Known();
  ASSERT_TRUE(known.ok()) << known.error().message;
  EXPECT_EQ(known->names, (std::set<std::string>{"a", "b", "old"}));
  EXPECT_EQ(known->paths, (std::set<std::string>{"/code/a/.git", "/code/b", "/code/old"}));
}

TEST(Known, MissingFileOrSections) {
  TempDir dir;
  // A missing directory is treated like a missing file: both give empty sets, not an error.
  for (const std::string& path : {dir / "none.ini", dir / "no/such/dir/repos.ini"}) {
    Expected<KnownProjects> known = NewManager(path).Known();
    ASSERT_TRUE(known.ok()) << known.error().message;
    EXPECT_TRUE(known->names.empty());
    EXPECT_TRUE(known->paths.empty());
  }
  WriteFile(dir / "repos.ini", "[settings]\nshow_summary = true\n");
  Expected<KnownProjects> known = NewManager(dir / "repos.ini").Known();
  ASSERT_TRUE(known.ok());
  EXPECT_TRUE(known->names.empty());
}

TEST(Known, SyntaxError) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  // Only absence is forgiven. A file that exists but cannot be parsed is an error, since empty
  // sets would wrongly say that nothing is known.
  WriteFile(path, "[projects]\nno delimiter here\n");
  Expected<KnownProjects> known = NewManager(path).Known();
  ASSERT_FALSE(known.ok());
  EXPECT_EQ(known.error().message,
            "load " + path + ": key-value delimiter not found: no delimiter here\n");
}

TEST(AddProjects, NewFileFromTemplate) {
  // Both forms of the template are covered: `home` goes into the text of a new file, and it may be
  // empty.
  for (const std::string home : {"/home/u", ""}) {
    TempDir dir;
    const std::string path = dir / "deep/er/repos.ini";
    // The paths are cleaned before they are stored, and the missing directories "deep/er" are made
    // on the way.
    Expected<void> status = NewManager(path).AddProjects(
        {{"app", "/code/app/"}, {"lib-tools", "/code/lib//tools"}}, home);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(ReadFile(path), korvane::testing::NewConfigText("app       = /code/app\n"
                                                              "lib-tools = /code/lib/tools\n",
                                                              home))
        << "home=" << home;
  }
}

TEST(AddProjects, NewFileModeFollowsUmask) {
  TempDir dir;
  // A new file gets 0666 less the umask: 0666 without 027 is 0640. The umask belongs to the whole
  // process, so it is put back before the first assertion, which could otherwise leave the test
  // with the changed value.
  const mode_t old = ::umask(027);
  Expected<void> status = NewManager(dir / "repos.ini").AddProjects({{"a", "/a"}}, "");
  ::umask(old);
  ASSERT_TRUE(status);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "repos.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AddProjects, ExistingFileKeepsContent) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  // "root" is in [extra], out of reach for [projects], so %(root)s could not be resolved here. It
  // must come through the save as plain text.
  WriteFile(path,
            "; top\n"
            "[projects]\n"
            "# the app\n"
            "app=/old/app   ; main app\n"
            "lib : %(root)s/lib\n"
            "[extra]\n"
            "root=/srv\n"
            "# trailing words\n");
  // "app" exists, so its value changes in place and its comments stay. "new" is given first but
  // goes to the end of the section, since only new names are appended.
  Expected<void> status =
      NewManager(path).AddProjects({{"new", "/code/new"}, {"app", "/code/app/"}}, "/h");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(ReadFile(path),
            "; top\n"
            "[projects]\n"
            "# the app\n"
            "; main app\n"
            "app = /code/app\n"
            "lib = %(root)s/lib\n"
            "new = /code/new\n"
            "\n"
            "[extra]\n"
            "root = /srv\n"
            "# trailing words\n");
}

TEST(AddProjects, CreatesProjectsSectionLast) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  // An existing file gets no template text, just the section it lacks, placed after the others.
  WriteFile(path, "[settings]\ncompact_mode = true\n");
  ASSERT_TRUE(NewManager(path).AddProjects({{"a", "/a"}}, "/h"));
  EXPECT_EQ(ReadFile(path), "[settings]\ncompact_mode = true\n\n[projects]\na = /a\n");
}

TEST(AddProjects, ParseErrorLeavesFileUntouched) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  // A save would drop the byte-order mark and change the layout, so equal bytes at the end show
  // that nothing was written.
  const std::string original = "\xEF\xBB\xBF[projects]\r\napp = /a\r\n[broken\r\n";
  WriteFile(path, original);
  Expected<void> status = NewManager(path).AddProjects({{"b", "/b"}}, "/h");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "load " + path + ": unclosed section: [broken\r\n");
  EXPECT_EQ(ReadFile(path), original);
}

TEST(AddProjects, UnprotectableTextIsRefused) {
  struct Case {
    std::string file;
    Project project;
    std::string message;  // after "save <path>: "
  };
  // An empty `file` means that none exists beforehand. The last row has a harmless project but an
  // older value in [other] that would not read back, 'q' with its quotes. The check covers the
  // whole document, so one such value blocks each save.
  const Case cases[] = {
      {"", {"[x", "/a"}, "key \"[x\" in section \"projects\": a name cannot begin with \"[\""},
      {"", {"a#b", "/a"}, "key \"a#b\" in section \"projects\": a name cannot hold \"#\" or \";\""},
      {"", {"a;b", "/a"}, "key \"a;b\" in section \"projects\": a name cannot hold \"#\" or \";\""},
      {"",
       {" a", "/a"},
       "key \" a\" in section \"projects\": a name cannot begin or end with white space"},
      {"",
       {"x", "/a`b\"\"\"c"},
       "key \"x\" in section \"projects\": a value cannot hold both a back-quote and three "
       "double quotes in a row"},
      {"[other]\nk = \"'q'\"\n",
       {"x", "/a"},
       "key \"k\" in section \"other\": a value between quotes would lose them"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "repos.ini";
    if (!c.file.empty()) WriteFile(path, c.file);
    Expected<void> status = NewManager(path).AddProjects({c.project}, "/h");
    ASSERT_FALSE(status) << c.project.Name;
    EXPECT_EQ(status.error().message, "save " + path + ": " + c.message);
    if (c.file.empty()) {
      // The refusal has to come before the file is created, so not even an empty one may be there.
      struct stat st {};
      EXPECT_NE(::stat(path.c_str(), &st), 0) << "nothing may be written";
    } else {
      EXPECT_EQ(ReadFile(path), c.file);
    }
  }
}

TEST(AddProjects, DriveRootValueReadsBack) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  // The final backslash of "C:\" and the signs in "/a;b#c" both call for back-quotes. Known then
  // shows that the quotes belong to the file's syntax and not to the stored paths.
  ASSERT_TRUE(NewManager(path).AddProjects({{"root", "C:\\"}, {"odd", "/a;b#c"}}, ""));
  EXPECT_THAT(ReadFile(path), HasSubstr("root = `C:\\`\nodd  = `/a;b#c`\n"));
  Expected<KnownProjects> known = NewManager(path).Known();
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(known->paths, (std::set<std::string>{"C:\\", "/a;b#c"}));
}

TEST(AddProjects, MissingDirectoryIsCreated) {
  TempDir dir;
  // Three levels are missing at once, so the parents have to be created as well as the last
  // directory.
  const std::string path = dir / "a/b/c/repos.ini";
  ASSERT_TRUE(NewManager(path).AddProjects({{"x", "/x"}}, "/h"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_THAT(ReadFile(path), StartsWith("# Repositories to watch"));
}

TEST(AddProjects, DirectoryBlockedByFile) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  // If this were taken for an absent file, AddProjects would go on with the template and fail
  // later, at creating the directory, with a different message.
  Expected<void> status = NewManager(dir / "file/sub/repos.ini").AddProjects({{"x", "/x"}}, "");
  ASSERT_FALSE(status);
  // The read fails first: a file on the way is not a missing file.
  EXPECT_EQ(status.error().message, "load " + (dir / "file/sub/repos.ini") + ": open " +
                                        (dir / "file/sub/repos.ini") + ": not a directory");
}

}  // namespace
}  // namespace korvane::config
