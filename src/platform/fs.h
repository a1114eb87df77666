// Thin POSIX file-system layer: the few operations the offload directory and
// the event log need, each reporting failure as a value.
//
// Texts and File objects returned are the caller's; a File closes its
// descriptor when it dies. The functions keep no state and may run on any
// thread at once; one File is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::fs {

// A point in wall-clock time.
struct FileTime {
  std::int64_t sec;
  std::uint32_t nsec;
};

// Creates a directory and every missing parent with the given permission
// bits (before the process umask). Returns whether the directory exists
// afterwards.
bool create_dir_all(const std::string& path, unsigned mode);

// Joins a directory and a file name with one separator (none added when the
// directory is empty or already ends in one).
[[nodiscard]] std::string join(std::string_view dir, std::string_view name);

// An open file descriptor, closed on destruction.
class File {
 public:
  File() = default;
  explicit File(int fd) noexcept : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const noexcept { return fd_ >= 0; }
  // Writes every byte, repeating writes interrupted by a signal; a write that
  // accepts no bytes is a failure.
  bool write_all(std::string_view bytes) noexcept;
  // Appends every byte with one write, for a file opened for appending, so
  // that the lines of concurrent appenders never mix. A write that takes
  // only part of the bytes (a full disk, a file-size limit) is taken back:
  // the file is cut to where they began, as long as nothing was appended
  // after them. Returns whether all the bytes were appended.
  bool append_whole(std::string_view bytes) noexcept;
  // Flushes data and metadata to the storage device.
  bool sync() noexcept;
  void close() noexcept;

 private:
  int fd_ = -1;
};

// Opens for writing, creating or truncating, with the given permission bits.
[[nodiscard]] File open_truncate(const std::string& path, unsigned mode);

// Creates a new file for writing with the given permission bits; not
// inherited by child processes. Never opens a file that exists, nor follows
// a symbolic link: a name that is taken (a file or a link) fails, and sets
// `taken` when given.
[[nodiscard]] File create_new(const std::string& path, unsigned mode, bool* taken = nullptr);

// Opens for appending, creating the file with the given permission bits
// when it is missing; not inherited by child processes. A symbolic link at
// the path is not followed: the open fails.
[[nodiscard]] File open_append(const std::string& path, unsigned mode);

// Renames, replacing any file at `to`.
bool rename(const std::string& from, const std::string& to);
// Deletes a file.
bool remove(const std::string& path);

// Reads a whole file; nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> read_file(const std::string& path);
// Reads a whole file that must be valid UTF-8.
[[nodiscard]] std::optional<std::string> read_text(const std::string& path);

// Returns a file's modification time, or nothing.
[[nodiscard]] std::optional<FileTime> modified(const std::string& path);
// Sets a file's modification time to now, leaving its access time.
bool touch_modified(const std::string& path);
// Sets a file's modification time, leaving its access time.
bool set_modified(const std::string& path, FileTime t);

}  // namespace hv::fs
