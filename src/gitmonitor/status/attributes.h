#pragma once
// The attributes that decide how git converts a file when it reads it from the working tree:
// `text`, `crlf` and `eol` for line endings, `ident` for $Id$ keywords, and the macros that
// set them (`binary`, and those defined with [attr]). They come, from weakest to strongest,
// from the system's gitattributes file, the user's (core.attributesFile), the .gitattributes
// files from the top of the working tree down to the file's directory, and info/attributes.

#include <git2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gitmonitor/formats/indexfile.h"
#include "gitmonitor/git/configtable.h"
#include "gitmonitor/status/ignorerules.h"
#include "gitmonitor/status/statusconfig.h"

namespace korvane::gitmonitor {

/// What git does to a file's bytes before it hashes them.
struct CheckinConversion {
  enum class Eol {
    kNone,  ///< the bytes as they are
    kText,  ///< CR LF becomes LF
    kAuto,  ///< CR LF becomes LF unless the file looks binary or its indexed version has CR LF
  };
  Eol eol = Eol::kNone;
  bool ident = false;  ///< "$Id: ... $" becomes "$Id$"
  bool operator==(const CheckinConversion&) const = default;
};

/// The content of a blob by id, for attribute files missing from the working tree; nothing
/// when it cannot be read.
using BlobReader = std::function<std::optional<std::string>(const git_oid&)>;

/// The attribute files of one working tree, read when a question first needs them and shared
/// by the threads of an inspection.
class AttributeRules {
 public:
  /// `workdir` and `gitdir` end in '/'; `config` is the inspection's configuration snapshot
  /// (null when unreadable); `index` gives the .gitattributes files that are tracked but
  /// missing on disk. All three must outlive the rules.
  AttributeRules(std::string workdir, std::string gitdir, const ConfigTable* config,
                 const StatusConfig& settings, const IndexFile& index);
  ~AttributeRules();
  AttributeRules(const AttributeRules&) = delete;
  AttributeRules& operator=(const AttributeRules&) = delete;

  /// The conversion of the tracked file `path`. `blobs` reads what the calling thread needs.
  CheckinConversion ConversionFor(std::string_view path, const BlobReader& blobs);

  /// The value of every attribute set for `path` ("set", "unset", a value, or absent when
  /// unspecified), macros expanded (exposed for tests).
  std::map<std::string, std::string> AttributesOf(std::string_view path, const BlobReader& blobs);

 private:
  struct Frame;
  void loadBase();
  const Frame* frameOf(const std::string& dir, const BlobReader& blobs);

  std::string workdir_;
  std::string gitdir_;
  const ConfigTable* config_;
  StatusConfig settings_;
  const IndexFile& index_;
  std::mutex mu_;
  bool base_loaded_ = false;
  std::vector<std::unique_ptr<Frame>> base_;            ///< system, user and info/attributes
  std::map<std::string, std::unique_ptr<Frame>> dirs_;  ///< by directory ("" or ending in '/')
};

/// `content` converted as `conversion` says; `indexed_has_crlf` tells, when asked, whether the
/// version of the file in the index holds CR LF line endings. Returns false when nothing
/// changes (then `out` is untouched).
bool convertToGit(std::string_view content, const CheckinConversion& conversion,
                  const std::function<bool()>& indexed_has_crlf, std::string* out);

/// Whether `content` holds CR LF line endings in a text git would convert (for the indexed
/// version of a file).
bool hasTextCrlf(std::string_view content);

}  // namespace korvane::gitmonitor
