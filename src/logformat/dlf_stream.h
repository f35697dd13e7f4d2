// The job's DLF stream: holds whole datasets and hands them to the kernel with
// write(2) on an O_APPEND descriptor, when asked to flush or when the next
// dataset no longer fits. A process killed at any moment therefore leaves only
// whole datasets in the file. Every failed open, write, flush or close is told
// through the stream's WriteTrouble (once per episode) and counted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "logformat/write_trouble.h"

namespace kmard {

// What reached the file through the stream since the process started.
struct DlfStreamStats {
  uint64_t written = 0;        // datasets in the file
  uint64_t fullWritten = 0;    // of them full datasets
  uint64_t lost = 0;           // datasets dropped with a failed write
  int64_t lastWrittenMs = -1;  // wall-clock ms of the newest dataset that reached the file; -1 none
};

class DlfStream {
 public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;

  DlfStream() = default;
  ~DlfStream() { Close(); }
  DlfStream(const DlfStream&) = delete;
  DlfStream& operator=(const DlfStream&) = delete;

  // Opens path for appending, creating it when missing. False when it does not
  // open (errno set). A durable stream also makes what the file holds already
  // (the header) and the file's entry in its folder durable.
  bool Open(const char* path, size_t capacity = kDefaultCapacity);

  // Durable: every flush ends with fdatasync, so that what was flushed survives
  // a power cut; each costs a write to the device (see kmard.conf(5), DurableSync).
  void SetDurable(bool durable) { durable_ = durable; }
  // The job process's log, for the stream's troubles and the lines of what
  // writes to it; none: nothing is logged.
  void SetLog(Logger* log) {
    log_ = log;
    trouble_.SetLog(log);
  }
  Logger* log() const { return log_; }
  bool IsOpen() const { return fd_ >= 0; }

  // File size plus the bytes held. Returns -1 when no file is open.
  int64_t Position() const { return fd_ >= 0 ? static_cast<int64_t>(fileSize_ + used_) : -1; }
  size_t Held() const { return used_; }

  // Takes one whole dataset (full: it holds every variable). False when no
  // file is open or a write failed; after a failed write the file is cut back
  // to its last whole dataset and the datasets held are dropped.
  bool Append(const void* data, size_t length, bool full = false);

  // Writes what is held. False as for Append.
  bool Flush();

  // Flushes and closes. False when no file was open, or the flush or the close failed.
  bool Close();

  const DlfStreamStats& Stats() const { return stats_; }
  WriteTrouble& Trouble() { return trouble_; }
  const WriteTrouble& Trouble() const { return trouble_; }

 private:
  bool WriteOut(const uint8_t* data, size_t length, const char* operation);
  bool SyncData();
  void SyncFolder();
  void Written(uint64_t datasets, uint64_t full, int64_t newestMs, bool worked = true);

  int fd_ = -1;
  bool durable_ = false;
  std::string path_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  uint64_t fileSize_ = 0;  // as of the last open or write
  // The datasets held in the buffer.
  uint64_t heldDatasets_ = 0;
  uint64_t heldFull_ = 0;
  int64_t heldNewestMs_ = -1;
  DlfStreamStats stats_;
  WriteTrouble trouble_;
  Logger* log_ = nullptr;
};

}  // namespace kmard
