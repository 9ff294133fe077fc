/*
 * Turns command-line arguments into values written straight through typed pointers. Registration
 * keeps one record per flag name, pointing either at a caller's variable or at storage the set
 * owns. Parsing then takes flags off the front of a copy of the arguments until a non-flag, a
 * "--", a help request or an error stops it, and what remains becomes the positional arguments.
 * Flags must be registered before parsing, since an unknown name other than help or h is an error.
 * Values already written stay written when a later flag fails.
 */
#include "cli/flags.h"

#include <fmt/format.h>

#include <map>
#include <ostream>
#include <variant>

#include "util/numparse.h"
#include "util/quote.h"
#include "util/termtext.h"

namespace korvane::cli {

namespace {
enum class Kind { kText, kBool, kInt, kList };

struct Flag {
  Kind kind;
  std::string usage;
  std::string default_text;  // the default as the listing shows it
  // Worked out when the flag is bound: empty text, false, 0 or an empty list. The listing then
  // leaves the default out.
  bool default_is_zero;
  // Exactly one is set, the one of `kind`: where a value given on the command line goes.
  std::string* text = nullptr;
  bool* boolean = nullptr;
  int64_t* integer = nullptr;
  std::vector<std::string>* list = nullptr;
  // Set as soon as the name is recognised, so it is true even when the value that follows is
  // rejected.
  bool given = false;
};
}  // namespace

struct FlagSet::Impl {
  std::string name;
  std::ostream& err;
  std::map<std::string, Flag> flags;  // ordered by name, as the listing wants
  // The values of flags registered without a target of the caller's.
  std::vector<std::unique_ptr<std::string>> own_texts;
  // Each value has its own allocation, so growth of the vector moves only the owning pointers, and
  // the addresses handed to callers and kept in `flags` stay valid.
  std::vector<std::unique_ptr<bool>> own_booleans;
  std::vector<std::unique_ptr<int64_t>> own_integers;
  std::vector<std::string> args;
  std::function<void(std::ostream&)> usage;

  Impl(std::string n, std::ostream& e) : name(std::move(n)), err(e) {}

  void Usage() {
    if (usage) {
      usage(err);
    } else {
      err << "Usage of " << name << ":\n";
      err << Listing();
    }
  }

  // A flag error: its message on a line of its own, then the usage text.
  Error Fail(std::string message) {
    err << util::TerminalSafe(message) << "\n";
    Usage();
    return Error(std::move(message));
  }

  std::string Listing() const {
    std::string out;
    for (const auto& [flag_name, flag] : flags) {
      std::string entry = "  -" + flag_name;
      if (flag.kind == Kind::kText) entry += " string";
      if (flag.kind == Kind::kInt) entry += " int";
      if (flag.kind == Kind::kList) entry += " list";
      // "  -v" is 4 characters, so a one-letter boolean keeps its usage on the same line. "  -all"
      // is 6 and puts the usage on the next line, as does any flag with a type word.
      entry += entry.size() <= 4 ? "\t" : "\n    \t";
      entry += flag.usage;
      if (!flag.default_is_zero) {
        entry += " (default " +
                 (flag.kind == Kind::kText ? util::Quote(util::Clip(flag.default_text))
                                           : flag.default_text) +
                 ")";
      }
      out += entry + "\n";
    }
    return out;
  }

  // Parses one flag at the front of `rest`. Returns false when parsing stops.
  bool ParseOne(std::vector<std::string>& rest, Expected<void>& error, bool& help) {
    if (rest.empty()) return false;
    // A copy, because erasing the front of `rest` below would invalidate a reference to it.
    const std::string s = rest.front();
    // An empty string or a lone "-" counts as a positional argument: it stays in `rest` and ends
    // the flags.
    if (s.size() < 2 || s[0] != '-') return false;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags and is dropped
        rest.erase(rest.begin());
        return false;
      }
    }
    std::string flag_name = s.substr(minuses);
    if (flag_name.empty() || flag_name[0] == '-' || flag_name[0] == '=') {
      error = Fail("bad flag syntax: " + util::Clip(s));
      return false;
    }
    rest.erase(rest.begin());
    bool has_value = false;
    std::string value;
    // Only the first "=" splits, so "-only=a=b" gives the name "only" and the value "a=b". In
    // "-only=" the value is empty but still present, so the next argument is not taken.
    if (size_t eq = flag_name.find('=', 1); eq != std::string::npos) {
      value = flag_name.substr(eq + 1);
      flag_name.resize(eq);
      has_value = true;
    }
    auto it = flags.find(flag_name);
    if (it == flags.end()) {
      // Reached only when the map has no such name, so a registered flag called help or h takes
      // precedence.
      if (flag_name == "help" || flag_name == "h") {
        Usage();
        help = true;
        return false;
      }
      error = Fail("flag provided but not defined: -" + util::Clip(flag_name));
      return false;
    }
    Flag& flag = it->second;
    flag.given = true;
    if (flag.kind == Kind::kBool) {
      // A bare boolean does not take the next argument: in "-json false" the word "false" stays as
      // the first positional argument and ends the flags. An explicit value needs the "=" form.
      if (!has_value) {
        *flag.boolean = true;
        return true;
      }
      auto parsed = util::ParseBool(value);
      if (!parsed) {
        error =
            Fail(fmt::format("invalid boolean value {} for -{}: {}", util::Quote(util::Clip(value)),
                             flag_name, parsed.error().message));
        return false;
      }
      *flag.boolean = *parsed;
      return true;
    }
    // The next argument is taken whatever it looks like: "-depth -3" hands "-3" to the integer
    // parser, and "-config --" makes "--" the value.
    if (!has_value && !rest.empty()) {
      value = rest.front();
      rest.erase(rest.begin());
      has_value = true;
    }
    if (!has_value) {
      error = Fail("flag needs an argument: -" + util::Clip(flag_name));
      return false;
    }
    if (flag.kind == Kind::kText) {
      *flag.text = value;
      return true;
    }
    if (flag.kind == Kind::kList) {
      // Appends to whatever the target held at registration; the first value given does not
      // replace the default.
      flag.list->push_back(value);
      return true;
    }
    auto parsed = util::ParseInt(value);
    if (!parsed) {
      error = Fail(fmt::format("invalid value {} for flag -{}: {}", util::Quote(util::Clip(value)),
                               flag_name, parsed.error().message));
      return false;
    }
    *flag.integer = *parsed;
    return true;
  }
};

FlagSet::FlagSet(std::string name, std::ostream& err)
    : impl_(std::make_unique<Impl>(std::move(name), err)) {}
FlagSet::~FlagSet() = default;

std::string* FlagSet::String(const std::string& name, std::string def, const std::string& usage) {
  std::string* value = impl_->own_texts.emplace_back(std::make_unique<std::string>(def)).get();
  Bind(name, value, usage);
  return value;
}

bool* FlagSet::Bool(const std::string& name, bool def, const std::string& usage) {
  bool* value = impl_->own_booleans.emplace_back(std::make_unique<bool>(def)).get();
  Bind(name, value, usage);
  return value;
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, const std::string& usage) {
  int64_t* value = impl_->own_integers.emplace_back(std::make_unique<int64_t>(def)).get();
  Bind(name, value, usage);
  return value;
}

void FlagSet::Bind(const std::string& name, std::string* target, const std::string& usage) {
  // The target is read here for the default, so it must hold its initial value before binding.
  // Binding a name again replaces the whole record, its target and `given` mark included.
  Flag f{Kind::kText, usage, *target, target->empty()};
  f.text = target;
  impl_->flags.insert_or_assign(name, std::move(f));
}

void FlagSet::Bind(const std::string& name, bool* target, const std::string& usage) {
  Flag f{Kind::kBool, usage, *target ? "true" : "false", !*target};
  f.boolean = target;
  impl_->flags.insert_or_assign(name, std::move(f));
}

void FlagSet::Bind(const std::string& name, int64_t* target, const std::string& usage) {
  Flag f{Kind::kInt, usage, std::to_string(*target), *target == 0};
  f.integer = target;
  impl_->flags.insert_or_assign(name, std::move(f));
}

void FlagSet::Bind(const std::string& name, std::vector<std::string>* target,
                   const std::string& usage) {
  Flag f{Kind::kList, usage, "", target->empty()};
  f.list = target;
  impl_->flags.insert_or_assign(name, std::move(f));
}

bool FlagSet::Given(const std::string& name) const {
  auto it = impl_->flags.find(name);
  return it != impl_->flags.end() && it->second.given;
}

void FlagSet::SetUsage(std::function<void(std::ostream&)> usage) {
  impl_->usage = std::move(usage);
}

Expected<ParseResult> FlagSet::Parse(const std::vector<std::string>& args) {
  std::vector<std::string> rest = args;
  Expected<void> error;
  bool help = false;
  while (impl_->ParseOne(rest, error, help)) {
  }
  // Stored on failure too, so Args() then holds what was not yet consumed.
  impl_->args = std::move(rest);
  if (!error) return error.error();
  return help ? ParseResult::kHelp : ParseResult::kRun;
}

const std::vector<std::string>& FlagSet::Args() const { return impl_->args; }

std::string FlagSet::Listing() const { return impl_->Listing(); }

}  // namespace korvane::cli
