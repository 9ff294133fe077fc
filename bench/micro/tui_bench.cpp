// Renders the terminal table for N generated repositories, several times, and prints the time
// per table. Usage: tui_bench [N [ROUNDS]]. Built by `ninja tui_bench`; not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "render/tui.h"
#include "styles/styles.h"

using namespace korvane;

// Builds one set of synthetic records and renders it in four combinations: plain and 256 colours,
// each without and with details. The fields follow from the record's index, and the clock is
// fixed, so equal arguments give equal input. Only the profile and the details flag change between
// measurements, and each printed time is the mean over the rounds.
int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const int64_t now = 1709640000;
  std::vector<report::RepoStatus> records;
  for (int i = 0; i < n; ++i) {
    report::RepoStatus r;
    r.Name = "project-" + std::to_string(i);
    r.Path = "/home/me/code/group-" + std::to_string(i % 17) + "/project-" + std::to_string(i);
    // Every fifth name holds Cyrillic letters, which take two bytes each in UTF-8, so its byte
    // length differs from its character count.
    r.CurrentBranch = i % 5 == 0 ? "feature/работа-" + std::to_string(i) : "main";
    r.IsClean = i % 3 != 0;
    if (!r.IsClean) r.ChangedFiles = std::map<std::string, int64_t>{{".go", 3}, {".md", 1}};
    r.StashCount = i % 7 == 0 ? 1 : 0;
    std::vector<report::BranchInfo> branches;
    for (int b = 0; b < 4; ++b) {
      report::BranchInfo info;
      info.Name = b == 0 ? "main" : "topic-" + std::to_string(b);
      info.IsHead = b == 0;
      // Spreads the counts over 0 to 3 ahead and 0 to 2 behind: record 5, branch 1 gets 6 % 4 = 2
      // ahead and 5 % 3 = 2 behind. Branch 0 is never behind.
      info.Ahead = (i + b) % 4;
      info.Behind = (i * b) % 3;
      info.LastCommitAt = util::TimePoint::At(now - (i % 90) * 86400 - b * 3600);
      // Remainders 61 to 89 are stale, matching last commits at least 61 days before now.
      info.IsStale = i % 90 > 60;
      branches.push_back(info);
    }
    r.LocalBranches = branches;
    if (i % 50 == 0) r.Fail(Error("failed to open repo: gone"));
    records.push_back(std::move(r));
  }
  const util::FixedClock clock(util::TimePoint::At(now));
  render::ReportInput report;
  // Must come before the records are moved into the report on the next line.
  report.summary = report::CountSummary(records);
  report.records = std::move(records);
  report.clock = &clock;

  for (auto profile : {styles::Profile::Plain, styles::Profile::Color256}) {
    report.palette.profile = profile;
    for (bool details : {false, true}) {
      report.details = details;
      size_t bytes = 0;
      const auto start = std::chrono::steady_clock::now();
      for (int r = 0; r < rounds; ++r) {
        bytes = render::TUI(report).size();
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const double ms = std::chrono::duration<double, std::milli>(elapsed).count() / rounds;
      std::printf("%-9s details=%d  %d repos  %8.2f ms per table  %zu bytes\n",
                  profile == styles::Profile::Plain ? "plain" : "256", details ? 1 : 0, n, ms,
                  bytes);
    }
  }
  return 0;
}
