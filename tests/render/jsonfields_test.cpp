// Every field of a record reaches the JSON report: a field added to the record and forgotten by
// the writer fails here, without this test naming the fields one by one.

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "render/json.h"
#include "report/records.h"

namespace korvane::render {
namespace {

using report::BranchInfo;
using report::RepoStatus;

// Converts to anything: counts the members of an aggregate by how many it can be built from.
struct AnyValue {
  template <class T>
  operator T() const;  // never defined: used in unevaluated requires-expressions only
};

template <class T, class... Values>
constexpr size_t memberCount() {
  if constexpr (requires { T{Values{}..., AnyValue{}}; }) {
    return memberCount<T, Values..., AnyValue>();
  } else {
    return sizeof...(Values);
  }
}

constexpr size_t kRecordFields = 32;

// The record's members as references, in declaration order.
auto members(RepoStatus& r) {
  static_assert(memberCount<RepoStatus>() == kRecordFields,
                "RepoStatus gained or lost a field: make the JSON writer write it, then change "
                "kRecordFields and the list below");
  auto& [f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16, f17, f18,
         f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32] = r;
  return std::tie(f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15, f16,
                  f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32);
}

// Gives a member a value other than the one it has, whatever its type.
void change(std::string& s) { s += "changed"; }
void change(bool& b) { b = !b; }
void change(int64_t& n) { n += 7; }
void change(util::TimePoint& t) { t = util::TimePoint::At(t.seconds + 86400 * 365); }
void change(std::optional<std::vector<BranchInfo>>& branches) {
  BranchInfo b;
  b.Name = "changed";
  if (!branches) branches.emplace();
  branches->push_back(b);
}
void change(std::optional<std::map<std::string, int64_t>>& files) {
  if (!files) files.emplace();
  (*files)[".changed"] += 1;
}
void change(std::optional<std::vector<std::string>>& lines) {
  if (!lines) lines.emplace();
  lines->push_back("changed");
}

std::string document(const RepoStatus& r) {
  ReportInput report;
  report.version = "1.0.0";
  report.records = {r};
  return JSON(report);
}

RepoStatus typical() {
  RepoStatus r;
  r.Name = "api";
  r.Path = "/src/api";
  r.CurrentBranch = "main";
  r.LastCommitAt = util::TimePoint::At(1704164645);
  r.LastFetchAt = util::TimePoint::At(1704164645);
  r.ChangedFiles.emplace();
  return r;
}

TEST(JSONFields, EveryRecordFieldChangesTheDocument) {
  const std::string base = document(typical());
  for (size_t i = 0; i < kRecordFields; ++i) {
    RepoStatus r = typical();
    size_t at = 0;
    std::apply([&](auto&... field) { ((at++ == i ? change(field) : void()), ...); }, members(r));
    EXPECT_NE(document(r), base) << "field number " << i + 1
                                 << " of RepoStatus is not written by the JSON writer";
  }
}

}  // namespace
}  // namespace korvane::render
