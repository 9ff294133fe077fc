#pragma once
// Errors are values: a message, with context added as a short lower-case prefix.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace korvane {

/// An error message. Context is prefixed: Wrap("load x", e) gives "load x: <cause>".
struct Error {
  std::string message;
  /// Set for an error whose cause is "no such file or directory" (or a missing parent).
  bool not_found = false;

  Error() = default;
  explicit Error(std::string msg, bool is_not_found = false)
      : message(std::move(msg)), not_found(is_not_found) {}

  /// The error with "prefix: " in front of its message; keeps not_found.
  Error Wrap(const std::string& prefix) const { return Error(prefix + ": " + message, not_found); }
};

/// A value or an error; true when it holds the value. `E` is the error's type.
template <typename T, typename E = Error>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

/// Success or an error, for steps that give nothing back: true means success, as for every
/// Expected. `return {};` succeeds.
template <typename E>
class Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace korvane
