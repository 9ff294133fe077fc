/*
 * Maps the format flags of the main command to the functions that write reports. ChooseOutput
 * turns the options into one row of a constant table; that row carries the writer and, for mail, a
 * prepare step that fills report.mail from the environment and the host. The prepare step has to
 * succeed before the writer is called, since it supplies the addresses, host and nonce.
 */
#include "cli/outputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "render/html.h"
#include "render/json.h"
#include "render/mail.h"
#include "render/metrics.h"
#include "render/tui.h"
#include "util/identity.h"
#include "util/quote.h"
#include "util/termtext.h"

namespace korvane::cli {

namespace {

// A header value comes from the environment; a line break in it would start a header of its
// own, so any control character refuses it.
Expected<std::string> headerValue(const util::Env& env, const char* name, std::string fallback) {
  const std::string value = env.GetOr(name);
  // An empty variable counts as unset. The fallback goes through the same check as a configured
  // value.
  const std::string chosen = value.empty() ? std::move(fallback) : value;
  for (char c : chosen) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and UTF-8
    // text would be refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return Error(fmt::format("{}={} holds a control character; a mail header cannot carry it",
                               name, util::Quote(util::Clip(chosen))));
    }
  }
  return chosen;
}

std::string nonce() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}", random(), random());
}

Expected<void> prepareMail(const util::Env& env, render::ReportInput& report) {
  auto to = headerValue(env, "KORVANE_MAIL_TO", "");
  if (!to) return to.error();
  if (to->empty()) {
    return Error("-mail needs the recipients in KORVANE_MAIL_TO (for example you@example.org)");
  }
  const std::string host = util::HostName();
  auto from = headerValue(env, "KORVANE_MAIL_FROM", util::UserName(env) + "@" + host);
  if (!from) return from.error();
  // Both addresses are stored only after both have passed, so a failure leaves report.mail as it
  // was.
  report.mail.to = std::move(*to);
  report.mail.from = std::move(*from);
  // The host goes into the message id between '@' and '>': only characters a host name has.
  for (char c : host) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-') {
      report.mail.host += c;
    }
  }
  // The filter may drop every character, as with a host named "___".
  if (report.mail.host.empty()) report.mail.host = "localhost";
  report.mail.nonce = nonce();
  return {};
}

// ChooseOutput starts from the first row, so the one without a flag must stay there.
const OutputRow kOutputs[] = {
    {OutputFormat::kTable, nullptr, render::TUI, true},
    {OutputFormat::kJSON, &MainOptions::json, render::JSON, false},
    {OutputFormat::kHTML, &MainOptions::html, render::HTML, false},
    {OutputFormat::kMail, &MainOptions::mail, render::Mail, false, prepareMail},
    {OutputFormat::kMetrics, &MainOptions::metrics, render::Metrics, false},
};

}  // namespace

std::span<const OutputRow> Outputs() { return kOutputs; }

Expected<const OutputRow*> ChooseOutput(const MainOptions& options) {
  const OutputRow* chosen = &kOutputs[0];
  std::vector<std::string> asked;
  for (const OutputRow& row : kOutputs) {
    if (row.flag != nullptr && options.*row.flag) {
      chosen = &row;
      asked.push_back("-" + std::string(MainFlagName(row.flag)));
    }
  }
  if (asked.size() > 1) {
    // Rows are not in name order: json precedes html, yet the message reads "-html and -json".
    std::sort(asked.begin(), asked.end());
    std::string names;
    for (size_t i = 0; i < asked.size(); ++i) {
      // Three names give "-html, -json and -mail".
      if (i > 0) names += i + 1 == asked.size() ? " and " : ", ";
      names += asked[i];
    }
    return Error(fmt::format("{} cannot be used together: choose one output format", names));
  }
  return chosen;
}

}  // namespace korvane::cli
