#pragma once
// Recording from a wave input device: straight onto the CD-R or CD-RW in the writer as one
// audio track, while it is recorded (the input fills a BufMana ring of 2,352-byte sectors, a
// writer thread writes them 16 at a time at the next writable address), or into a temporary
// WAV file for a test recording.
//
// The interface thread starts a recording, polls it (Poll) and stops it (Stop); the input
// device's thread and the writer thread report through atomics. The chosen input device is
// opened for each recording and closed at its end. Everything the device delivered before
// Stop reaches the disc; a disc that runs full or a write the drive refuses ends the
// recording with the track closed (the session too when the disc is full or "Close Disc" was
// asked), so what was recorded stays playable.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/devcmd.h"
#include "pellucor/bufmana.h"
#include "platform/file.h"
#include "platform/wave.h"

namespace audio {

// Sectors kept free before the end of the disc.
inline constexpr long kRecordReserveSectors = 12800;
// One second of sound: 75 sectors of 2,352 bytes.
inline constexpr int kSectorsPerSecond = 75;
inline constexpr int kRecordSectorsPerWrite = 16;
inline constexpr long kRecordRingBytes = 12240000;

// Where a recording may go on the writer's disc.
struct RecordSpace {
  long usableEnd = 0;    // the last usable address: capacity less 12,800
  long free = 0;         // usable end less the next writable address
  int trackNumber = 0;   // the disc's last track of its last session (the track recorded)
  int UsedPercent() const { return usableEnd <= 0 ? 0 : int((usableEnd - free) * 100 / usableEnd); }
};

// The disc check before the window opens and at Record: 0 when recording may start, or the
// string-table number to show (1 drive not ready, the tray is opened; 51 not a CD-R or CD-RW;
// 39 disc information unreadable; 52 disc closed; 60 capacity unknown; 56 no room).
int CheckRecordDisc(CDevCmdRW& writer, RecordSpace& space);

// The capacity in a "last possible lead-out start" (L, M, S, F), as a sector address.
long LeadOutAddress(const uint8_t* lmsf);

// The time box's text for a count of recorded sectors: minute, second and frame of
// sectors + 150, as "%d:%d:%d" (disc) or "%02d:%02d:%02d" (test recording).
std::string RecordTimeText(long sectors, bool twoDigits);

class MicRecorder {
 public:
  enum class State {
    Idle,
    Recording,
    DiscFull,     // the disc ran full: Stop closes track and session ("The disc space is full, already closed disc!")
    WriteFailed,  // the drive refused a write: Stop closes the track ("Burn file is failed! please try again.")
    InputFailed,  // the input device failed while recording
  };

  MicRecorder();
  ~MicRecorder();
  MicRecorder(const MicRecorder&) = delete;
  MicRecorder& operator=(const MicRecorder&) = delete;

  // Record onto the disc in writer from the named input device. 0 on success, else a
  // string-table number (the disc check's, or 0 with error set for the input device:
  // its text is in GetError).
  int StartDisc(CDevCmdRW& writer, const std::string& inputDevice, bool closeDisc);
  // Record into a new WAV file at path (a header with fixed sizes, then the sound).
  int StartTest(const std::string& wavPath, const std::string& inputDevice);
  // End the recording: the input stops, what it delivered is written, and on disc the track
  // is closed (and the session when asked or the disc is full), the tray opened and closed.
  // Answers whether finishing the disc went without a failed command.
  bool Stop();
  State Poll() const;

  bool IsRecording() const { return state_ != State::Idle; }
  bool IsTest() const { return test_; }
  long GetElapsed() const { return elapsed_.load(); }  // sectors recorded (delivered)
  long GetWritten() const { return written_.load(); }  // sectors written to the disc
  const RecordSpace& GetSpace() const { return space_; }
  long GetFree() const { return free_.load(); }
  int GetUsedPercent() const;
  uint32_t GetBuffersDelivered() const { return buffersDelivered_.load(); }
  // Why the input device could not be opened or started.
  const std::string& GetError() const { return error_; }
  // The message texts these states and starts call for.
  static constexpr const char* kInputOpenError = "waveInOpen error! please try again";
  static constexpr const char* kInputAddError = "waveInAddBuffer error! please try again";
  static constexpr const char* kInputStartError = "waveInStart error! please try again";

 private:
  bool OpenInput(const std::string& device);
  void OnInput(uint8_t* buffer, size_t bytes);
  void PutSectors(const uint8_t* bytes, size_t count);
  void WriteThread();
  bool FinishDisc();

  CDevCmdRW* writer_ = nullptr;
  bool test_ = false;
  bool closeDisc_ = false;
  RecordSpace space_;
  WriteParam writeParam_;
  State state_ = State::Idle;
  std::string error_;
  std::unique_ptr<platform::WaveDevice> input_;
  std::vector<std::vector<uint8_t>> buffers_;
  BufMana ring_;
  platform::UniqueFile wav_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> inputEnded_{false};
  std::atomic<long> elapsed_{0};
  std::atomic<long> produced_{0};  // sectors put into the ring
  std::atomic<long> written_{0};
  std::atomic<long> free_{0};
  std::atomic<long> nextWritable_{0};
  std::atomic<int> trouble_{0};  // a State the writer or the input ran into
  std::atomic<uint32_t> buffersDelivered_{0};
  std::thread writer_thread_;
};

}  // namespace audio
