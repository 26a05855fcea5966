#pragma once
// Kestrune's drive objects: CDevCmdROM reads, CDevCmdRW (found with a dynamic cast) also
// writes. Every operation builds the real MMC command block and sends it through the drive's
// Transport. Results: 0 for success, non-zero otherwise; after a failed command the drive
// holds the sense data of that command (GetSenseData) and the command's name. Both are kept
// per calling thread: two threads using one drive each read the sense of their own command.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "kestrune/tocdata.h"
#include "kestrune/transport.h"

using CString = std::string;

// INQUIRY answer (standard data, 96 bytes); vendor, product and revision text from byte 8.
struct INQUIRYDATA {
  uint8_t data[96] = {};
  // "VENDOR  PRODUCT          REV " as the drive gives it (bytes 8 to 35).
  std::string IdentificationText() const;
};

// READ DISC INFORMATION answer, read through its named fields.
struct DISC_INFO {
  uint8_t data[40] = {};
  // Byte 2 bits 0-1: mmc::kDiscStatusBlank, ...Appendable or ...Complete.
  uint8_t DiscStatus() const { return data[2] & 0x03; }
  bool IsBlank() const { return DiscStatus() == 0; }
  bool IsComplete() const { return DiscStatus() == 2; }
  // Byte 3: the first track on the disc; byte 6: the last track of the last session
  // (low byte; 0 when the drive gives none).
  uint8_t FirstTrack() const { return data[3]; }
  uint8_t LastTrackOfLastSession() const { return data[6]; }
  // Bytes 20-23: the last possible lead-out start as 0, M, S, F (FFh FFh FFh: not given).
  const uint8_t* LastLeadOutStartMsf() const { return &data[20]; }
};

// READ TRACK INFORMATION answer, read (and, by the image pseudo drive, written) through its
// named big-endian fields.
struct TRACK_INFO {
  uint8_t data[36] = {};
  uint8_t TrackNumber() const { return data[2]; }
  uint8_t SessionNumber() const { return data[3]; }  // 0 when the drive gives none
  uint8_t Control() const { return data[5] & 0x0F; }  // the track's CONTROL nibble
  uint8_t DataMode() const { return data[6] & 0x0F; }  // 1 mode 1, 2 mode 2, Fh unknown
  bool NextWritableValid() const { return (data[7] & 0x01) != 0; }
  uint32_t TrackStart() const { return kestrune::get_be32(&data[8]); }
  uint32_t NextWritable() const { return kestrune::get_be32(&data[12]); }
  uint32_t FreeBlocks() const { return kestrune::get_be32(&data[16]); }
  uint32_t TrackSize() const { return kestrune::get_be32(&data[24]); }

  void SetAnswerLength(uint16_t bytes) { kestrune::set_be16(data, bytes); }
  void SetTrackNumber(uint8_t track) { data[2] = track; }
  void SetSessionNumber(uint8_t session) { data[3] = session; }
  void SetControl(uint8_t control) { data[5] = control & 0x0F; }
  void SetDataMode(uint8_t mode) { data[6] = mode; }
  void SetTrackStart(uint32_t lba) { kestrune::set_be32(&data[8], lba); }
  void SetTrackSize(uint32_t sectors) { kestrune::set_be32(&data[24], sectors); }
};

// Write parameters: a write type (1 track at once, 2 session at once) and eight bytes, read
// and written through their names. The drive turns them into mode page 05h
// (kestrune::EncodeWriteParameters).
struct WriteParam {
  enum Byte : int {
    kTrackModeByte = 0,         // mmc::kParamTrackMode*
    kLinkSizeByte = 1,
    kUnderrunProtectionByte = 3,  // non-zero: buffer-underrun protection on
    kMultiSessionByte = 4,      // non-zero: the session leaves the disc open for another
    kLinkSizeValidByte = 5,     // non-zero: the link size byte counts
    kDataBlockTypeByte = 6,     // mmc::kBlock* or mmc::kParamBlockMode2Form*
    kSessionFormatByte = 7,     // mmc::kSessionFormat*
  };
  uint32_t writeType = 0;
  uint8_t param[8] = {};

  uint8_t TrackMode() const { return param[kTrackModeByte]; }
  uint8_t LinkSize() const { return param[kLinkSizeByte]; }
  bool UnderrunProtection() const { return param[kUnderrunProtectionByte] != 0; }
  bool MultiSession() const { return param[kMultiSessionByte] != 0; }
  bool LinkSizeValid() const { return param[kLinkSizeValidByte] != 0; }
  uint8_t DataBlockType() const { return param[kDataBlockTypeByte]; }
  uint8_t SessionFormat() const { return param[kSessionFormatByte]; }

  void SetTrackMode(uint8_t mode) { param[kTrackModeByte] = mode; }
  // A link size makes the link size byte count.
  void SetLinkSize(uint8_t size) {
    param[kLinkSizeByte] = size;
    param[kLinkSizeValidByte] = 1;
  }
  void SetUnderrunProtection(bool on) { param[kUnderrunProtectionByte] = on ? 1 : 0; }
  void SetMultiSession(bool open) { param[kMultiSessionByte] = open ? 1 : 0; }
  void SetDataBlockType(uint8_t type) { param[kDataBlockTypeByte] = type; }
  void SetSessionFormat(uint8_t format) { param[kSessionFormatByte] = format; }

  // A DVD track written as one piece (write type 2): the given track mode, buffer-underrun
  // protection on, 2048-byte mode 1 blocks.
  static WriteParam DvdSessionAtOnce(uint8_t trackMode) {
    WriteParam param;
    param.writeType = kestrune::mmc::kWriteTypeSao;
    param.SetTrackMode(trackMode);
    param.SetUnderrunProtection(true);
    param.SetDataBlockType(kestrune::mmc::kBlockMode1);
    return param;
  }
};
static_assert(sizeof(WriteParam) == 12);

enum BLANK_TYPE {
  BLANK_FULL = 0,
  BLANK_MINIMAL = 1,
  BLANK_TRACK = 2,
  BLANK_UNRESERVE = 3,
  BLANK_TAIL = 4,
  BLANK_UNCLOSE_SESSION = 5,
  BLANK_SESSION = 6,
};

// What kind of drive this is (GetDevType): readers cannot erase (0 and 2); 5, 8 and 9
// write DVD-RW in the restricted-overwrite-capable way.
enum DEV_TYPE {
  DEV_CDROM = 0,
  DEV_CDRW = 1,
  DEV_DVDROM = 2,
  DEV_COMBO = 3,        // DVD reader, CD writer
  DEV_DVDR = 4,
  DEV_DVDRW = 5,
  DEV_DVDPLUSR = 6,
  DEV_DVDPLUSRW = 7,
  DEV_DVDMULTI = 8,     // DVD+/-R/RW
  DEV_DVDRAM_MULTI = 9, // DVD+/-R/RW and DVD-RAM
};

// CD-TEXT as callers read it: an 8-byte head, then one 817-byte record per track number
// (0 is the disc), each six NUL-terminated texts.
struct FS_CDTEXT_INFO {
  struct Record {
    char title[160];
    char artist[160];
    char specialTitle[160];
    char composer[160];
    char songwriter[160];
    char isrc[9];
    char reserved[8];  // pads the record to its 817 bytes
  };
  uint8_t head[8] = {};
  Record track[100] = {};
};
static_assert(sizeof(FS_CDTEXT_INFO::Record) == 817);
static_assert(sizeof(FS_CDTEXT_INFO) == 8 + 817 * 100);

class CDevCmdROM {
 public:
  // deviceId is the letter index ('A' + id); 0 is the image-file pseudo drive.
  CDevCmdROM(std::unique_ptr<kestrune::Transport> transport, unsigned char deviceId);
  virtual ~CDevCmdROM();
  CDevCmdROM(const CDevCmdROM&) = delete;
  CDevCmdROM& operator=(const CDevCmdROM&) = delete;

  unsigned char GetDeviceID() const { return deviceId_; }
  int GetDevType();

  unsigned long Inquiry(INQUIRYDATA& data);
  unsigned long TestUnitReady();
  unsigned short GetMediumType();  // MEDIUM_TYPE: the current profile, 0 when none
  CD_TYPE GetDiscType();
  unsigned long ReadDiscInfo(DISC_INFO& info);
  // READ TOC/PMA/ATIP; the answer with its 4-byte header. ReadTocEx asks the same with the
  // old format field set as well (some drives honour only that).
  unsigned long ReadToc(uint8_t* buffer, unsigned long bytes, uint8_t format, uint8_t track);
  unsigned long ReadTocEx(uint8_t* buffer, unsigned long bytes, uint8_t format, uint8_t track);
  // addressType 0 = LBA, 1 = logical track number, 2 = session number.
  unsigned long ReadTrackInfo(TRACK_INFO& info, uint8_t addressType, unsigned long address);
  unsigned long ReadTrackInfoEx(TRACK_INFO& info, uint8_t addressType, unsigned long address);
  unsigned long GetSessionInfo(SessionInfo& sessions);

  // Sector reads: (buffer, bytes, sector count, start LBA).
  unsigned long ReadCD_10(void* buffer, unsigned long bytes, unsigned long sectors, long lba);       // READ(10), 2048-byte user data
  unsigned long ReadCD_Data(void* buffer, unsigned long bytes, unsigned long sectors, long lba);     // READ CD, user data only
  unsigned long ReadCD_All(void* buffer, unsigned long bytes, unsigned long sectors, long lba);      // READ CD, raw 2352 bytes
  unsigned long ReadCD_AudioTrack(void* buffer, unsigned long bytes, unsigned long sectors, long lba); // READ CD, CD-DA

  unsigned long GetCDText(FS_CDTEXT_INFO& text);
  // READ SUB-CHANNEL: the media catalog number (13 digits) and a track's ISRC (12 characters);
  // 0 with an empty text when the disc carries none.
  unsigned long ReadMediaCatalog(std::string& catalog);
  unsigned long ReadTrackIsrc(int track, std::string& isrc);
  // 0 none, 1 ISO 9660, 2 UDF, 3 both, looking from lba on.
  int JudgeFileSystem(long lba);

  unsigned long GetConfig(uint8_t* buffer, unsigned long bytes);
  // Mode page: buffer[0] holds the page code on entry; the page (without the mode header) comes back.
  unsigned long GetParamPage(uint8_t* buffer, unsigned long bytes, SenseData_tag* sense = nullptr);
  // MODE SENSE(10) with its 8-byte header.
  unsigned long ModeSense(uint8_t page, uint8_t* buffer, unsigned long bytes);
  unsigned long ModeSelect(const uint8_t* buffer, unsigned long bytes);

  unsigned long Lock(bool lock);        // PREVENT/ALLOW MEDIUM REMOVAL
  // Exclusive use of the drive while it is written: within the process, against other runs
  // of Torvik and other programs (the transport's claim), with the tray locked (PREVENT
  // MEDIUM REMOVAL) until LockVolumn(false) or the object goes. Non-zero when the drive is in
  // use or its disc mounted; GetClaimProblem says so.
  unsigned long LockVolumn(bool lock);
  std::string GetClaimProblem() const;
  unsigned long Eject(bool open);       // true opens the tray, false loads it
  unsigned long SetReadSpeed(int kbPerSecond);

  // The pseudo drive (id 0) only: bind to an image file; false with a reason (GetImageError).
  // An existing file is read as the disc it holds; a path that does not exist yet becomes a
  // blank DVD-RAM whose burn writes that file as a plain image.
  virtual bool SetImageFile(const CString& path);
  CString GetImageError() const { return imageError_; }

  // The sense of the last command this thread sent to the drive (empty after a success); a
  // thread that sent none reads the drive's last (a caller that waited for a worker).
  SenseData_tag GetSenseData() const;
  // The progress indication of the last failed command's sense of this thread (bytes 15 to
  // 17, given while a long operation such as BLANK or FORMAT UNIT runs): true with the part
  // done, in 65536ths, when the drive gave one.
  bool GetProgressIndication(uint16_t& done) const;
  // Name of the last failed command ("READ CD", ...) of this thread, for messages.
  std::string GetLastCommandName() const;
  kestrune::Transport& GetTransport() { return *transport_; }

 protected:
  // Send one command and keep its sense and name; answers 0 or non-zero. wholeTransfer: the
  // buffer must be filled (sector reads and writes): a short transfer (the transport's
  // residual) is a failed command, never data taken as read.
  unsigned long Execute(const char* name, std::span<const uint8_t> cdb, kestrune::Direction direction,
                        std::span<uint8_t> buffer, std::chrono::milliseconds timeout, bool wholeTransfer = false);
  // Keep a command's outcome for the calling thread (and as the drive's last): its sense
  // (cleared on success) and, when it failed, its name.
  void KeepOutcome(const std::string& name, const SenseData_tag& sense, bool failed,
                   const uint8_t* keySpecific = nullptr);
  void SetImageError(const std::string& error) { imageError_ = error; }
  // Read a variable-length answer: its header first, then the whole answer as long as the
  // answer's own length field says (at most bytes). The buffer is cleared first and stays
  // clear past the valid answer; validBytes receives the valid length. The allocation
  // length goes big-endian into cdb[allocOffset..+1].
  unsigned long ReadAnswer(const char* name, std::span<uint8_t> cdb, size_t allocOffset,
                           uint8_t* buffer, unsigned long bytes, unsigned long headerBytes,
                           unsigned long (*answerLength)(const uint8_t* header),
                           std::chrono::milliseconds timeout, unsigned long* validBytes = nullptr);
  // Refuse a request before it reaches the drive (a buffer too small for the sectors asked):
  // the sense becomes 5/24/00 and the command's name is kept.
  unsigned long Refuse(const char* name);

 private:
  unsigned long ReadSubChannelCode(uint8_t format, int track, std::string& code);
  // After READ CD for raw sectors: when the drive refused the command, build the sectors from
  // READ(10) user data; when it gave data sectors with a binary header or no EDC/ECC, rebuild
  // them from their user data.
  unsigned long RepairRawSectors(unsigned long rc, std::span<uint8_t> raw, long lba);

 private:
  std::unique_ptr<kestrune::Transport> transport_;
  unsigned char deviceId_;
  std::mutex commandMutex_;  // one command at a time reaches the transport
  mutable std::mutex senseMutex_;
  // The outcome of the last command of each thread that used the drive lately, and the
  // drive's last of any thread.
  struct Outcome {
    std::thread::id thread;
    SenseData_tag sense;
    std::string command;
    uint8_t keySpecific[3] = {};  // sense bytes 15 to 17
  };
  std::vector<Outcome> outcomes_;
  Outcome last_;
  const Outcome& OutcomeOfThisThread() const;
  std::string imageError_;
  bool volumeLocked_ = false;
  std::string claimProblem_;  // guarded by senseMutex_
};

class CDevCmdRW : public CDevCmdROM {
 public:
  using CDevCmdROM::CDevCmdROM;

  unsigned long SetWriteParam(WriteParam param);
  unsigned long SetWriteSpeed(int kbPerSecond);
  unsigned long GetNextWriteAdd(unsigned long& address);
  unsigned long ReserveTrack(unsigned long sectors);
  unsigned long SendCueSheet(const uint8_t* cue, unsigned long bytes);
  unsigned long Write(long lba, const void* buffer, unsigned long bytes, unsigned long sectors);
  unsigned long SynCache();
  unsigned long CloseTrack(int track);
  unsigned long CloseSession();
  unsigned long CloseSession(unsigned char closeFunction);
  unsigned long FormatUnit();
  unsigned long Blank(BLANK_TYPE type);
  unsigned long GetBlackDiscCapacity(unsigned long& sectors);
};

// A fresh image-file pseudo drive (letter index 0) of the caller's own, outside the drive list:
// the burn command reads image files with one (SetImageFile, then read it as a disc).
std::unique_ptr<CDevCmdRW> NewImageFileDrive();

// The process-wide drive list: drives found through SG_IO, then the configured software
// drives, then the image-file pseudo drive (letter index 0).
class DevDeque {
 public:
  static DevDeque& Instance();

  // Build the list (once at start; again after a configuration change). Drives that cannot
  // be opened are left out with their reasons (GetProblems).
  void Init();
  // Build the list from explicit software drive descriptions instead of the settings
  // ("writer:cdr:/path/disc", "reader:/path/image.iso"); realDrives adds the SG_IO drives too.
  bool InitWith(const std::vector<std::string>& softDriveDescriptions, bool realDrives, std::string& error);
  void Clear();

  int GetDevCount() const;
  CDevCmdROM* GetDequeItem(int index) const;
  CDevCmdROM* GetDevice(unsigned char letterIndex) const;
  const std::vector<std::string>& GetProblems() const { return problems_; }

 private:
  DevDeque() = default;
  std::vector<std::unique_ptr<CDevCmdROM>> drives_;
  std::vector<std::string> problems_;
};
