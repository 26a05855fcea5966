#pragma once
// Disc sources: a CD or DVD presented session by session and track by track, one sector at a
// time. DataSource_Device reads the disc in a drive; the clone image file is the other kind.
//
// Calling order: OpenSession, OpenTrack for a track of that session, GetSectorData for each
// sector in turn, CloseTrack, CloseSession. Failures are answers (false, 0, 4 or non-zero),
// never exceptions.
#include <cstdint>
#include <vector>

#include "kestrune/devcmd.h"
#include "kestrune/tocdata.h"

// "Current sector : %d" with this number: what a disc source says it is doing.
CString CurrentSectorText(long sector);

class DataSource {
 public:
  DataSource();
  virtual ~DataSource();

  virtual bool OpenSession(int session) = 0;
  virtual bool OpenTrack(int track) = 0;
  virtual void CloseSession() = 0;
  virtual void CloseTrack() = 0;
  virtual int GetFirstTrackNo(int session) = 0;
  virtual int GetLastTrackNo(int session) = 0;
  virtual CD_TYPE GetDiscType() = 0;
  virtual int GetSessionNum() = 0;
  virtual int GetTrackNum() = 0;
  // The open track's CONTROL nibble: below 4 audio, 4 and above data.
  virtual unsigned char GetTrackMode() = 0;
  virtual MODE_FORM GetTrackModeForm() = 0;
  virtual long GetTrackLength() = 0;
  // The next sector of the open track into destination (length bytes); 0 on success.
  virtual long GetSectorData(uint8_t* destination, int length) = 0;
  virtual void GetSessionInfo(SessionInfo& out) = 0;
  virtual void SetStartAdd(long address) = 0;
  // A new, independent source over the same disc or file; the caller owns it.
  virtual DataSource* CloneSource() = 0;
  virtual unsigned long GetTrackStartAdd() = 0;
  // "Current sector : %d" with the read address.
  virtual CString GetCurrBurnFile();
  // The number GetCurrBurnFile's text shows, so that a caller may keep the number and make
  // the text only when someone reads it; a source with another text answers false.
  virtual bool GetCurrSector(int32_t& sector);
  // True when GetSectorData writes every one of its length bytes whatever it answers (zeros
  // where it has no data, also when the read fails).
  virtual bool FillsWholeSector() const { return false; }

 protected:
  int32_t trackStart_;     // address of the open track's first sector
  uint32_t trackLength_;   // sectors in the open track
  int32_t readAddress_;    // address of the next sector GetSectorData delivers
  int32_t openSession_;    // 1-based, chosen by OpenSession
  int32_t openTrack_;      // chosen by OpenTrack
  SessionInfo sessions_;   // the disc's table of contents, one TocData per session
};

// The disc in a reading drive. The drive is borrowed, never owned.
class DataSource_Device : public DataSource {
 public:
  explicit DataSource_Device(CDevCmdROM* drive);
  ~DataSource_Device() override;

  bool OpenSession(int session) override;
  bool OpenTrack(int track) override;
  void CloseSession() override;
  void CloseTrack() override;
  int GetFirstTrackNo(int session) override;
  int GetLastTrackNo(int session) override;
  CD_TYPE GetDiscType() override;
  int GetSessionNum() override;
  int GetTrackNum() override;
  unsigned char GetTrackMode() override;
  MODE_FORM GetTrackModeForm() override;
  long GetTrackLength() override;
  long GetSectorData(uint8_t* destination, int length) override;
  bool FillsWholeSector() const override { return true; }
  void GetSessionInfo(SessionInfo& out) override;
  void SetStartAdd(long address) override;
  DataSource* CloneSource() override;
  unsigned long GetTrackStartAdd() override;

 private:
  // Read one sector at address into work (2048 bytes off a CD, else 2352); the drive's result.
  unsigned long ReadOne(uint8_t* work, int32_t address, bool audio);
  // Sectors read ahead in one command; a run that fails is read again one sector at a time,
  // so an unreadable sector is found and answered as a single read would answer it.
  static constexpr int32_t kReadAhead = 32;

  CDevCmdROM* drive_;
  TRACK_INFO trackInfo_;   // READ TRACK INFORMATION of the open track, as the drive gives it
  bool notCd_;             // the medium is not a CD: sectors are 2048-byte user data
  std::vector<uint8_t> ahead_;   // sectors read ahead: [aheadFirst_, aheadFirst_ + aheadCount_)
  int32_t aheadFirst_ = 0;
  int32_t aheadCount_ = 0;
  int32_t singleUntil_ = 0;      // below this address (after a failed run) read one at a time
};
