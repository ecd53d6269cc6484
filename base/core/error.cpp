/*
 * Turns errno values into a FileError code plus a message of the form "WHAT: REASON", and lets
 * callers put context in front of an error's message.
 */
#include <yarvel/core/error.h>

#include <cerrno>
#include <cstring>

namespace yarvel {

// Adds no separator, so `prefix` must end with its own; a null `error` is left alone.
void prefix_error(YError* error, std::string_view prefix) {
  if (error) error->message.insert(0, prefix);
}

std::string errno_text(int err) { return std::strerror(err); }

bool set_error_from_errno(YError* error, int err, std::string_view what) {
  FileError code = FileError::Failed;
  switch (err) {
    case ENOENT: code = FileError::NotFound; break;
    case EEXIST: code = FileError::Exists; break;
    case EACCES: case EPERM: case EROFS: code = FileError::Access; break;
    case EISDIR: code = FileError::IsDirectory; break;
    case ENOTDIR: code = FileError::NotDirectory; break;
    case EFBIG: case EOVERFLOW: code = FileError::TooLarge; break;
    // EIO, for one, stays Failed, and only the message tells the reason.
    default: break;
  }
  std::string message(what);
  message += ": ";
  message += errno_text(err);
  return set_error(error, code, std::move(message));
}

}  // namespace yarvel
