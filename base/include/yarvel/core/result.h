// Status and Result<T>: how the C++ API reports failure. A function that can fail returns one of
// them, and the compiler warns when a caller drops it; a caller that really does not care says so
// with ignore(). Success costs no allocation: a Status is one pointer, null on success, and a
// Result<T> holds either its T or the YError in place.
#pragma once

#include <yarvel/core/api.h>
YARVEL_API_BEGIN

#include <yarvel/core/error.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace yarvel {

/// Success, or the YError of a failure.
class [[nodiscard]] Status {
 public:
  /// Success.
  Status() = default;
  /// Failure with `error`.
  Status(YError error) : error_(std::make_unique<YError>(std::move(error))) {}

  ///@{
  /// Copies and moves carry the failure, if any.
  Status(const Status& other) : error_(other.error_ ? std::make_unique<YError>(*other.error_) : nullptr) {}
  Status(Status&&) noexcept = default;
  Status& operator=(const Status& other) {
    if (this != &other) error_ = other.error_ ? std::make_unique<YError>(*other.error_) : nullptr;
    return *this;
  }
  Status& operator=(Status&&) noexcept = default;
  ///@}

  /// True on success.
  bool ok() const { return !error_; }
  /// The same as ok(), for `if (!status)`.
  explicit operator bool() const { return ok(); }
  /// The failure; on success an empty YError (domain Failed, code 0, no message).
  const YError& error() const& { return error_ ? *error_ : no_error(); }
  /// The failure, moved out; on success an empty YError.
  YError error() && { return error_ ? std::move(*error_) : YError{}; }
  /// Drops the status on purpose: the caller has nothing to do on failure.
  void ignore() const {}

 private:
  static const YError& no_error() {
    static const YError empty;
    return empty;
  }
  std::unique_ptr<YError> error_;
};

/// A T on success, or the YError of a failure.
template <typename T>
class [[nodiscard]] Result {
 public:
  /// Success with `value`.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  /// Failure with `error`.
  Result(YError error) : state_(std::in_place_index<1>, std::move(error)) {}
  /// Failure carried over from a failed Status (a success Status here is a caller's mistake and
  /// reads as a failure with an empty error).
  Result(Status status) : state_(std::in_place_index<1>, std::move(status).error()) {}

  /// True when a value is held.
  bool ok() const { return state_.index() == 0; }
  /// The same as ok(), so that a Result reads like the optional it replaces.
  explicit operator bool() const { return ok(); }
  /// The failure; on success an empty YError.
  const YError& error() const& {
    static const YError empty;
    return ok() ? empty : std::get<1>(state_);
  }
  /// The failure, moved out; on success an empty YError.
  YError error() && { return ok() ? YError{} : std::get<1>(std::move(state_)); }
  ///@{
  /// Success or the failure, without the value.
  Status status() const& { return ok() ? Status() : Status(std::get<1>(state_)); }
  Status status() && { return ok() ? Status() : Status(std::get<1>(std::move(state_))); }
  ///@}

  ///@{
  /// The value; only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  ///@}
  ///@{
  /// The value when ok(), else `fallback`.
  T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }
  T value_or(T fallback) && { return ok() ? std::get<0>(std::move(state_)) : std::move(fallback); }
  ///@}

  ///@{
  /// The value, as value() gives it; only when ok().
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  ///@}

  /// Drops the result on purpose.
  void ignore() const {}

 private:
  std::variant<T, YError> state_;
};

/// Hands a Status to code that reports through a YError* out-parameter: copies a failure into
/// *error (when error is non-null) and returns ok().
inline bool forward_error(const Status& status, YError* error) {
  if (!status.ok() && error) *error = status.error();
  return status.ok();
}

/// The same for a Result: the value on success, else nullopt with *error filled.
template <typename T>
std::optional<T> forward_error(Result<T> result, YError* error) {
  if (result.ok()) return std::move(result).value();
  if (error) *error = std::move(result).error();
  return std::nullopt;
}

/// Runs `call(YError*)`, a call that reports through an out-parameter and returns false on
/// failure, and gives its outcome as a Status.
template <typename Call>
Status capture_status(Call&& call) {
  YError error;
  if (call(&error)) return {};
  return error;
}

/// Runs `call(YError*)`, a call that returns an optional that is empty on failure, and gives
/// its outcome as a Result.
template <typename Call>
auto capture_result(Call&& call) -> Result<typename decltype(call(nullptr))::value_type> {
  YError error;
  auto value = call(&error);
  if (!value) return error;
  return std::move(*value);
}

}  // namespace yarvel

YARVEL_API_END
