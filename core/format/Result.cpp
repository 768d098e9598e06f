/*
 * Makes the Error values that a failed Result carries, choosing between the system's words and a
 * fixed text for the code.
 */
#include "cardfile/Result.h"

#include <system_error>

namespace cardfile {
namespace {

// The views point at string literals, so they stay valid after the return. A value that matches no
// case falls through to the text below the switch.
std::string_view CodeText(ErrorCode code) {
  switch (code) {
    case ErrorCode::kCannotOpen:
      return "Cannot open the file";
    case ErrorCode::kIsDirectory:
      return "Is a directory";
    case ErrorCode::kNotRegularFile:
      return "Not a regular file";
    case ErrorCode::kCannotRead:
      return "Cannot read the file";
    case ErrorCode::kCannotLock:
      return "Cannot lock the file";
    case ErrorCode::kCannotWrite:
      return "Cannot write the file";
    case ErrorCode::kCannotCreate:
      return "Cannot create the file";
    case ErrorCode::kFileExists:
      return "File exists";
    case ErrorCode::kDamagedFile:
      return "Damaged card file";
    case ErrorCode::kPositionTooLarge:
      return "File position too large";
    case ErrorCode::kClosed:
      return "The card file is closed";
    case ErrorCode::kNotInChain:
      return "No card of the chain there";
    case ErrorCode::kStopped:
      return "Stopped";
    case ErrorCode::kFileRemoved:
      return "The file was removed";
    case ErrorCode::kFileReplaced:
      return "The file was replaced";
    case ErrorCode::kFileChanged:
      return "The file changed under the follower";
  }
  return "Unknown error";
}

}  // namespace

// The code is kept whichever text is chosen: kCannotOpen with ENOENT reads "No such file or
// directory", and with 0 "Cannot open the file".
Error MakeError(ErrorCode code, std::string_view file, int system_error, std::string_view step) {
  // The category's words are strerror's, without its shared buffer.
  std::string text = system_error == 0 ? std::string(CodeText(code))
                                       : std::generic_category().message(system_error);
  // The file and step are copied, so the Error may outlive the views passed in.
  return {code, std::string(file), system_error, std::move(text), std::string(step)};
}

}  // namespace cardfile
