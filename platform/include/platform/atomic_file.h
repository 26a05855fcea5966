#pragma once
// Replacing a user's file safely: the new content is written to a fresh file beside the
// old one, flushed to the disk, and renamed over the old one only when it is whole. A full
// disk, a failed write or a crash leaves the old file as it was (and at worst a stray
// hidden ".NAME.*.part" beside it); no reader ever sees half a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace platform {

class AtomicFile {
 public:
  // Creates the temporary beside target (same folder, so the rename is atomic). A target
  // that is a symbolic link is replaced where the link points, and the link stays.
  explicit AtomicFile(const std::string& target);
  // Removes the temporary unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Target() const { return target_; }
  const std::string& TempPath() const { return temp_; }
  // The temporary's descriptor for writing (-1 when not open). Do not close it.
  int Descriptor() const { return fd_; }
  // A stdio stream on the temporary, made on first use; do not close it.
  std::FILE* Stream();
  // Writes every byte; false (and the file is marked failed) on a short write.
  bool Write(const void* bytes, size_t count);
  bool Write(std::span<const uint8_t> bytes) { return Write(bytes.data(), bytes.size()); }
  // Flushes the stream, syncs the data, closes and renames over the target. False when any
  // step failed or a write failed before; the target is then untouched.
  bool Commit();
  // Gives up: the temporary is removed now, the target untouched.
  void Abandon();
  // What went wrong, as the system says it ("No space left on device"); empty when nothing.
  const std::string& Error() const { return error_; }

 private:
  void Fail(int errorNumber);

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  bool failed_ = false;
  bool committed_ = false;
  std::string error_;
};

// The whole of bytes as the new content of target, through an AtomicFile. error (optional)
// receives the reason of a failure.
bool WriteFileAtomically(const std::string& target, std::span<const uint8_t> bytes, std::string* error = nullptr);

}  // namespace platform
