#pragma once
// BurnMana_SAO: copies one session of a disc source onto a blank or appendable medium in one
// uninterrupted write (session at once). BurnBegin prepares the drive for the medium in it,
// lays the session out as generators and (on CD) a cue sheet, and sets up the ring;
// BurnEnd closes the track or session as the medium requires.
#include <array>
#include <cstdint>
#include <vector>

#include "pellucor/burnmanabase.h"

// The cue sheet of a session-at-once write: 8-byte SEND CUE SHEET entries.
class CueSheet {
 public:
  using Entry = std::array<uint8_t, 8>;
  // CTL/ADR of a track's entries.
  static constexpr uint8_t kAudioCtlAdr = 0x01;
  static constexpr uint8_t kDataCtlAdr = 0x41;
  static constexpr uint8_t kLeadInTno = 0x00;
  static constexpr uint8_t kLeadOutTno = 0xAA;
  // Data forms: a track's own entries, and the lead-in and lead-out entries after it.
  static constexpr uint8_t kFormAudio = 0x00;
  static constexpr uint8_t kFormMode1 = 0x11;
  static constexpr uint8_t kFormMode2 = 0x21;
  static constexpr uint8_t kLeadFormAudio = 0x01;
  static constexpr uint8_t kLeadFormMode1 = 0x14;
  static constexpr uint8_t kLeadFormMode2 = 0x34;

  void reserve(size_t entries) { entries_.reserve(entries); }
  void clear() { entries_.clear(); }
  // An entry whose time is the absolute time of address (from -150 on).
  void add(uint8_t ctlAdr, uint8_t tno, uint8_t index, uint8_t dataForm, long address);
  // An entry at 00:00:00 (the lead-in).
  void addAtZero(uint8_t ctlAdr, uint8_t tno, uint8_t index, uint8_t dataForm);
  size_t size() const { return entries_.size(); }
  const Entry& operator[](size_t i) const { return entries_[i]; }
  const uint8_t* data() const { return entries_.empty() ? nullptr : entries_.front().data(); }
  unsigned long bytes() const { return static_cast<unsigned long>(entries_.size() * sizeof(Entry)); }

 private:
  std::vector<Entry> entries_;
};

class BurnMana_SAO : public BurnManaBase {
 public:
  // BurnBegin results.
  static constexpr unsigned long kBeginOk = 0;
  static constexpr unsigned long kBeginNotReady = 257;
  static constexpr unsigned long kBeginFailed = 258;
  static constexpr unsigned long kBeginUnsupported = 259;

  BurnMana_SAO(DataSource* source, CDevCmdRW* writer, int session, bool multiSession, long startAddress);
  ~BurnMana_SAO() override;

  // Waits for the burn's threads, clears the generators, flushes and closes the track or
  // session as the medium requires. 0, or 258 when a closing command failed.
  unsigned long BurnEnd() override;
  // 0 on success, 257 drive not ready, 258 preparation or layout failed, 259 medium not supported.
  unsigned long BurnBegin() override;

  const CueSheet& GetCueSheet() const { return cueSheet_; }
  // The write parameters BurnBegin sent.
  const WriteParam& GetWriteParam() const { return writeParam_; }
  int GetMediumType() const { return mediumType_; }
  bool IsCdMedium() const;

 private:
  bool GetDataGene();
  unsigned long BurnBegin_CDRW();
  unsigned long BurnBegin_DVDMinusRW();
  unsigned long BurnBegin_DVDPlusRW();
  unsigned long BurnBegin_DVDRAM();
  // The write parameters for the medium (and on CD for the first track's mode and form).
  WriteParam MakeWriteParam(unsigned char firstTrackMode, MODE_FORM firstTrackForm);
  bool SendWriteParam(unsigned char firstTrackMode, MODE_FORM firstTrackForm);
  // The first track of the session being written: its mode and form (false when it cannot be opened).
  bool ReadFirstTrackMode(unsigned char& mode, MODE_FORM& form);
  bool IsDriveOrCloneSource() const;

  CueSheet cueSheet_;
  WriteParam writeParam_;
};
