// Loadable modules: shared objects opened at run time, with their symbols looked up by name.
#pragma once

#include <memory>
#include <string>

#include <yarvel/core/error.h>

namespace yarvel {

class Module {
 public:
  /// Whether this platform can load modules at all.
  static bool supported();
  /// Whether `path` is a regular file (after symbolic links): the loader would wait forever on a
  /// FIFO and read a device such as /dev/zero without end. Fails naming it: FileError::NotFound
  /// when it cannot be looked at (missing, a dangling link), FileError::Failed when it is there
  /// but not a regular file.
  [[nodiscard]] static bool check_file(const std::string& path, YError* error);
  /// Opens the shared object at `path` with lazy symbol binding and local symbol scope. Fails
  /// (FileError::Failed) with check_file's error or the loader's message.
  static std::unique_ptr<Module> open(const std::string& path, YError* error);
  /// Unloads the module.
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  /// The address of the exported symbol `name`, or null when there is none.
  void* symbol(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  Module(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

}  // namespace yarvel
