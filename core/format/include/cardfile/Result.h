// What the library's newer APIs hand back: a value, or the error that kept
// it from being made. The reader, the repair, the writer and the tool's
// commands all speak it; none of them prints or ends the process.
//
//   cardfile::Result<cardfile::CardReader> opened = cardfile::CardReader::Open(name);
//   if (!opened) return Report(opened.error());  // code, file, errno text, step
//
// Result<void> is the outcome of a step that makes no value: done, or the
// error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cardfile/Export.h"

namespace cardfile {

enum class ErrorCode {
  kCannotOpen,        // the system refused to open the name
  kIsDirectory,       // the name leads to a directory
  kNotRegularFile,    // a device, a FIFO or a socket, refused
  kCannotRead,        // a read of the open file failed
  kCannotLock,        // the header card's lock was refused
  kCannotWrite,       // a write failed
  kCannotCreate,      // a new file could not be made
  kFileExists,        // a new file was asked for, and the name is taken
  kDamagedFile,       // the file's header card or chain will not take the change
  kPositionTooLarge,  // a card would end past the largest position a link can hold
  kClosed,            // the writer's file was closed, or the writer moved away
  // A follower's (cardfile/CardFollower.h):
  kNotInChain,    // a position to start at that is no card of the chain
  kStopped,       // asked to stop
  kFileRemoved,   // no file has the name any more
  kFileReplaced,  // another file has taken the name
  kFileChanged,   // cards handed back are no longer as they were: written over, cut back
};

struct CARDFILE_EXPORT Error {
  ErrorCode code = ErrorCode::kCannotOpen;
  std::string file;      // the name as the caller gave it
  int system_error = 0;  // the errno value; 0 where the system was not asked
  std::string text;      // the system's words for it, as strerror gives them, or the code's
  std::string step;      // which step of an operation failed; empty where it says nothing
};

// The one way to make an Error. The text is the system's words for
// system_error, or, when that is 0, the code's own ("Not a regular file").
CARDFILE_EXPORT Error MakeError(ErrorCode code, std::string_view file, int system_error,
                                std::string_view step = {});

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok(); otherwise they throw std::bad_variant_access.
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Only when !ok().
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when !ok(); otherwise it throws std::bad_optional_access.
  const Error& error() const { return error_.value(); }

 private:
  std::optional<Error> error_;
};

}  // namespace cardfile
