/*
 * Checks how the flag parser reads argument lists and what it reports about them. ParseArgs builds
 * one fixed flag set afresh per call, with the error stream captured in a string, and flattens the
 * flag values, the leftover arguments, the error and the help request into a Parsed. The syntax,
 * error and help tests feed it argument lists and compare the fields. The listing test builds a
 * flag set of its own and never parses.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane::cli {
namespace {

// A flag set shaped like the main command's, for parsing tests.
struct Parsed {
  std::string config;
  bool v = false;
  bool json = false;
  int64_t jobs = 0;
  std::vector<std::string> args;
  std::string error;  // empty on success
  std::string err_stream;
  bool help = false;  // the arguments asked for the usage text
};

// Registering a flag yields a pointer that holds the default until Parse stores a value through
// it, so the pointers are read only after Parse. Everything is copied into the result before the
// flag set and its stream go out of scope.
Parsed ParseArgs(const std::vector<std::string>& args) {
  std::ostringstream err;
  FlagSet fs("korvane", err);
  auto* config = fs.String("config", "", "Path");
  auto* v = fs.Bool("v", false, "Verbose");
  auto* json = fs.Bool("json", false, "JSON");
  auto* jobs = fs.Int("jobs", 0, "Jobs");
  // A fixed one-line usage text lets the tests compare the whole error stream exactly.
  fs.SetUsage([](std::ostream& out) { out << "USAGE\n"; });
  Expected<ParseResult> st = fs.Parse(args);
  // The values are positional and must follow the order of the fields in Parsed. v and json are
  // both bool, so swapping them would still compile. The result is dereferenced only when it holds
  // a value, because a failed parse has no ParseResult to compare.
  return Parsed{*config,   *v,
                *json,     *jobs,
                fs.Args(), !st ? st.error().message : "",
                err.str(), st && *st == ParseResult::kHelp};
}

TEST(FlagSet, Syntax) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    bool v, json;
    int64_t jobs;
    std::vector<std::string> rest;
  };
  // A prefix picks the base of an integer and underscores between digits are dropped: 010 is octal
  // 8, 0b101 is 5, and 0x_1F is 1 * 16 + 15 = 31. The smallest 64-bit value must parse too,
  // although its magnitude alone does not fit in an int64_t.
  const Case cases[] = {
      {{}, "", false, false, 0, {}},
      {{"-v"}, "", true, false, 0, {}},
      {{"--v", "--json"}, "", true, true, 0, {}},
      {{"-config", "a.ini"}, "a.ini", false, false, 0, {}},
      {{"--config=b.ini"}, "b.ini", false, false, 0, {}},
      {{"-config", "-v"}, "-v", false, false, 0, {}},          // the next argument is the value
      {{"-config=a", "-config=b"}, "b", false, false, 0, {}},  // last value wins
      {{"-json=false"}, "", false, false, 0, {}},
      {{"-json=T", "-v=0"}, "", false, true, 0, {}},
      {{"-json", "false"}, "", false, true, 0, {"false"}},  // a bare boolean takes no value
      {{"-jobs", "0x10"}, "", false, false, 16, {}},
      {{"-jobs=1_6"}, "", false, false, 16, {}},
      {{"-jobs", "-1"}, "", false, false, -1, {}},
      {{"-jobs=010"}, "", false, false, 8, {}},
      {{"-jobs=0o17"}, "", false, false, 15, {}},
      {{"-jobs=0b101"}, "", false, false, 5, {}},
      {{"-jobs=+7"}, "", false, false, 7, {}},
      {{"-jobs=0x_1F"}, "", false, false, 31, {}},
      {{"-jobs=-9223372036854775808"}, "", false, false, INT64_MIN, {}},
      {{"-v", "init", "-json"}, "", true, false, 0, {"init", "-json"}},  // stop at a non-flag
      {{"--", "-v"}, "", false, false, 0, {"-v"}},                       // "--" is dropped
      {{"-", "-v"}, "", false, false, 0, {"-", "-v"}},                   // "-" is no flag
  };
  for (const Case& c : cases) {
    Parsed p = ParseArgs(c.args);
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.error, "") << what;
    EXPECT_EQ(p.config, c.config) << what;
    EXPECT_EQ(p.v, c.v) << what;
    EXPECT_EQ(p.json, c.json) << what;
    EXPECT_EQ(p.jobs, c.jobs) << what;
    EXPECT_EQ(p.args, c.rest) << what;
    // A successful parse must stay silent on the error stream.
    EXPECT_EQ(p.err_stream, "") << what;
  }
}

TEST(FlagSet, Errors) {
  // "08" fails because the leading zero selects octal, which has no digit 8. The last three
  // numbers are well formed but do not fit in 64 bits, the final two by just one on either side,
  // and so get "value out of range" rather than "parse error".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-V"}, "flag provided but not defined: -V"},
      {{"-json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"-json="}, "invalid boolean value \"\" for -json: parse error"},
      {{"-jobs"}, "flag needs an argument: -jobs"},
      {{"-config"}, "flag needs an argument: -config"},
      {{"-jobs", "x"}, "invalid value \"x\" for flag -jobs: parse error"},
      {{"-jobs="}, "invalid value \"\" for flag -jobs: parse error"},
      {{"-jobs", "1__0"}, "invalid value \"1__0\" for flag -jobs: parse error"},
      {{"-jobs", "_10"}, "invalid value \"_10\" for flag -jobs: parse error"},
      {{"-jobs", "10_"}, "invalid value \"10_\" for flag -jobs: parse error"},
      {{"-jobs", "08"}, "invalid value \"08\" for flag -jobs: parse error"},
      {{"-jobs", " 1"}, "invalid value \" 1\" for flag -jobs: parse error"},
      {{"-jobs", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -jobs: value out of range"},
      {{"-jobs", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -jobs: value out of range"},
      {{"-jobs", "-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -jobs: value out of range"},
  };
  for (const auto& [args, message] : cases) {
    Parsed p = ParseArgs(args);
    EXPECT_EQ(p.error, message);
    // The same message is returned to the caller and printed, followed by the usage text.
    EXPECT_EQ(p.err_stream, message + "\nUSAGE\n");
  }
}

TEST(FlagSet, HelpRequests) {
  for (std::string h : {"-h", "--h", "-help", "--help"}) {
    // The help request sits between two flags to show that parsing works from left to right: -v is
    // already stored when it stops, and -json is never reached.
    Parsed p = ParseArgs({"-v", h, "-json"});
    EXPECT_EQ(p.error, "") << h;  // a help request is not an error
    EXPECT_TRUE(p.help) << h;
    EXPECT_EQ(p.err_stream, "USAGE\n") << h;
    EXPECT_TRUE(p.v);
    EXPECT_FALSE(p.json);  // parsing stopped at the help request
  }
}

TEST(FlagSet, Listing) {
  std::ostringstream err;
  FlagSet fs("init", err);
  fs.Bool("dry-run", false, "Only list");
  fs.Int("depth", 4, "How deep");
  fs.String("config", "a b\".ini", "Config file");
  fs.Bool("v", false, "Verbose");
  fs.String("zeta", "", "Zeta");
  fs.Int("jobs", 0, "Jobs");
  // Flags are registered out of order here, but the listing sorts them by name. A default is shown
  // only if it is not false, 0 or empty, and a string default is quoted with its inner quote
  // escaped. The one-letter boolean keeps its description on the same line.
  EXPECT_EQ(fs.Listing(),
            "  -config string\n    \tConfig file (default \"a b\\\".ini\")\n"
            "  -depth int\n    \tHow deep (default 4)\n"
            "  -dry-run\n    \tOnly list\n"
            "  -jobs int\n    \tJobs\n"
            "  -v\tVerbose\n"
            "  -zeta string\n    \tZeta\n");
}

}  // namespace
}  // namespace korvane::cli
