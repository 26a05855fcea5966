#pragma once
// CAuEncode: turns CD audio into a file, either a range of audio sectors read from a drive
// (to WAV or MP3, chosen by the target's ending) or the samples of a CD-audio WAV file (to
// MP3). Encode blocks its caller until the conversion ends; the caller runs it on a thread
// of its own, polls GetEncodeProgress and may call EncodeStop from another thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sorvanel/bufmanaex.h"

class CDevCmdROM;
using CString = std::string;

class CAuEncode {
 public:
  CAuEncode();
  virtual ~CAuEncode();
  CAuEncode(const CAuEncode&) = delete;
  CAuEncode& operator=(const CAuEncode&) = delete;

  // Drive form: sectors [startSector, endSector) of the drive to target (".wav" or ".mp3" in
  // any case). True when a conversion was run (also when it was stopped); false when the
  // arguments are refused, the target cannot be created or the conversion failed (see
  // GetEncodeError). The target is written beside and renamed into place only when whole: a
  // failed or stopped conversion leaves a file that was there as it was.
  bool Encode(CDevCmdROM* drive, unsigned long startSector, unsigned long endSector, const CString& target);
  // File form: the samples of a 44,100 Hz, 2-channel, 16-bit PCM WAV file to an MP3 file.
  // False when either path is empty, the source cannot be opened or is not CD audio, or the
  // conversion failed (also a source that becomes shorter or cannot be read while it is
  // encoded: the reader stops and the error names the source).
  bool Encode(const CString& sourceWav, const CString& targetMp3);

  void EncodeStop();
  // Percent done of the current conversion, 0 to 100.
  int GetEncodeProgress() const { return progress_.load(); }

  // How the drive form reads its sectors: by default one READ CD for CD-DA a run, a failed
  // read leaving silence. A ripper that reads more carefully gives its own reader (called on
  // the reading thread, in order; the block holds sectors x 2,352 bytes).
  using SectorReader = std::function<void(uint8_t* block, unsigned long sectors, unsigned long lba)>;
  void SetSectorReader(SectorReader reader) { sectorReader_ = std::move(reader); }
  // Bytes written in front of the first MP3 frame (a tag); none by default.
  void SetLeadingBytes(std::vector<uint8_t> bytes) { leadingBytes_ = std::move(bytes); }
  // Why the last Encode answered false or wrote nothing (read it after Encode returned);
  // empty after a clean conversion.
  CString GetEncodeError() const;

  // Where the sample data of a CD-audio WAV file lies; false (with a reason) for a file that
  // is not one.
  static bool FindWaveData(const CString& path, uint64_t& dataOffset, uint64_t& dataLength, CString& reason);

 private:
  void EncodeMp3();
  void EncodeWav();
  static unsigned ReadFunc(CAuEncode* self);
  static unsigned ReadFunc_Wave(CAuEncode* self);
  void RunMp3WithReader(unsigned (*reader)(CAuEncode*));
  bool ReadSectors(uint8_t* block, unsigned long current, unsigned long end, unsigned long& count);
  void SetError(const CString& error);
  void ReaderFailed(const CString& reason);

  CString targetPath_;
  CString sourcePath_;
  CDevCmdROM* drive_ = nullptr;
  uint32_t startSector_ = 0;
  uint32_t sectorCount_ = 0;
  std::atomic<bool> stop_{false};
  BufManaEx ring_;
  std::atomic<int> progress_{0};

  uint64_t sourceDataOffset_ = 0;  // file form: where the sample data starts
  std::thread reader_;
  std::atomic<bool> failed_{false};
  CString error_;
  // The reader thread could not give every sample (readError_ says why; written before the flag).
  std::atomic<bool> readFailed_{false};
  CString readError_;
  SectorReader sectorReader_;
  std::vector<uint8_t> leadingBytes_;
};
