// A recording file opened for writing: unbuffered, so every Write is one system write and a
// process killed mid-recording leaves the file complete up to its last written tag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace skyvane::recorder {

class OutFile {
 public:
  // Creates (or truncates) `path` write-only with mode 0644.
  static Result<OutFile> Create(const std::filesystem::path& path);
  // Creates `path` only if it does not exist yet.
  static Result<OutFile> CreateNew(const std::filesystem::path& path);
  // True when a Create/CreateNew error says the file existed.
  static bool Exists(const Error& err);

  OutFile() = default;
  ~OutFile();
  OutFile(OutFile&& o) noexcept;
  OutFile& operator=(OutFile&& o) noexcept;

  // Writes all of `data`; errors read "write <path>: <reason>".
  Result<void> Write(std::string_view data);
  // Overwrites bytes at `offset` (already written ones); the write position stays.
  Result<void> WriteAt(std::string_view data, std::int64_t offset);
  // Flushes the file to stable storage.
  Result<void> Sync();
  // Closing twice is harmless.
  Result<void> Close();

  bool IsOpen() const { return fd_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  OutFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// "<op> <path>: <reason>" for a failed system call (reason from errno, lower-case first letter).
Error PathError(std::string_view op, const std::filesystem::path& path, int err);

}  // namespace skyvane::recorder
