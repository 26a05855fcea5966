#pragma once
// The disc model every part shares: one TocData per session holding that session's
// full-TOC entries, and SessionInfo holding the sessions in order.
#include <cstdint>
#include <deque>
#include <vector>

enum CD_TYPE {
  CD_AUDIO = 0,
  CD_DATA = 1,
  CD_MIXMODE = 2,
  CD_EXTRA = 3,
  CD_ROMXA = 4,
  CD_MULTISESSION = 5,
  CD_UNKNOWN = 6,
};

// The text the disc copy page shows for a disc type ("DATA disc", ...).
const char* CdTypeText(CD_TYPE type);

enum MODE_FORM {
  MODE1 = 0,
  MODE2_FORM1 = 1,
  MODE2_FORM2 = 2,
  MODE_UNKNOWN = 4,
};

// Address of a start time: the rule of the full TOC (FF:FF:FF is no address, 00:00:00 is 0,
// times from 90:00:00 on are negative lead-in addresses; a non-zero hour adds 405000 a step).
long TimeToAddress(uint8_t minutes, uint8_t seconds, uint8_t frames, uint8_t hour = 0);
// The reverse, for cue sheets: minutes, seconds, frames of an address from -150 (or of a
// lead-in address from -45150 to -151); any other address gives 00:00:00.
void AddressToTime(long address, uint8_t& minutes, uint8_t& seconds, uint8_t& frames);

inline constexpr long kNoAddress = 0xFFFFFF;

class TocData {
 public:
  // One full-TOC descriptor without its session byte.
  struct _Data {
    uint8_t bytes[10] = {};
    _Data() = default;
    _Data(const _Data&) = default;
    _Data& operator=(const _Data&) = default;
    uint8_t& operator[](int i) { return bytes[i]; }
    const uint8_t& operator[](int i) const { return bytes[i]; }
    int GetTrackIndex() const { return bytes[2]; }
    bool is_data_track() const { return (bytes[0] & 0x04) != 0; }
    bool is_audio_track() const { return !is_data_track(); }
    // The low nibble of byte 6 is the point's hour (PHOUR) where a disc needs one (DVD,
    // double-density CD); it is 0 on a CD.
    long GetStartPos() const { return TimeToAddress(bytes[7], bytes[8], bytes[9], bytes[6] & 0x0F); }
  };

  explicit TocData(int sessionNo = 1) : session_(sessionNo) {}
  TocData(const TocData&) = default;
  TocData& operator=(const TocData&) = default;

  int GetSessNo() const { return session_; }
  int size() const { return static_cast<int>(entries_.size()); }
  _Data& operator[](int i) { return entries_[i]; }
  const _Data& operator[](int i) const { return entries_[i]; }
  // Checked access: throws std::out_of_range("invalid vector<T> subscript").
  _Data& at(int i);
  const _Data& at(int i) const;
  void add(const _Data& entry) { entries_.push_back(entry); }
  void init() { entries_.clear(); }
  bool operator==(const TocData& other) const { return session_ == other.session_; }
  bool operator==(int sessionNo) const { return session_ == sessionNo; }

  // First and last track number of the session (A0/A1 points, else the track entries); 0 when none.
  int GetFirstTrackNo() const;
  int GetLastTrackNo() const;
  int GetTrackNum() const;
  bool GetTrackData(int track, _Data& out) const;
  const _Data* GetTrackData(int track) const;
  // Where the session's lead-out starts (A2 point); 0 when the session has none.
  long GetLeadOutStartPosEx() const;
  // The session's disc type byte (PSEC of A0); 20h is CD-ROM XA.
  uint8_t GetDiscType() const;

 private:
  int session_;
  std::vector<_Data> entries_;
};

class SessionInfo {
 public:
  SessionInfo() = default;
  // Parse a READ TOC format 2 answer after its 4-byte header; length is the answer's
  // data-length field minus 2. Damaged or short input gives fewer (or no) sessions.
  SessionInfo(const uint8_t* fullToc, long length);
  SessionInfo(const SessionInfo&) = default;
  SessionInfo& operator=(const SessionInfo&) = default;

  int GetSessionNum() const { return static_cast<int>(sessions_.size()); }
  // Checked: throws std::out_of_range("invalid deque<T> subscript").
  TocData& operator[](int i);
  const TocData& operator[](int i) const;
  TocData& front() { return sessions_.front(); }
  TocData& back() { return sessions_.back(); }
  const TocData& front() const { return sessions_.front(); }
  const TocData& back() const { return sessions_.back(); }
  void push(const TocData& session) { sessions_.push_back(session); }
  void init() { sessions_.clear(); }

 private:
  std::deque<TocData> sessions_;
};

// Sense data of the last command: key, ASC, ASCQ.
struct SenseData_tag {
  uint32_t word = 0;
  uint8_t key = 0;   // byte 4
  uint8_t asc = 0;   // byte 5
  uint8_t ascq = 0;  // byte 6
  uint8_t extra[3] = {};
  uint8_t filler[2] = {};

  SenseData_tag() = default;
  // Bytes 7, 8, 9 first, then key, ASC, ASCQ.
  SenseData_tag(uint8_t b7, uint8_t b8, uint8_t b9, uint8_t k, uint8_t a, uint8_t q)
      : key(k), asc(a), ascq(q), extra{b7, b8, b9} {}
  bool operator==(const SenseData_tag& o) const { return key == o.key && asc == o.asc && ascq == o.ascq; }
  bool operator!=(const SenseData_tag& o) const { return !(*this == o); }
  // Compare with a raw fixed-format sense buffer (key in byte 2, ASC 12, ASCQ 13).
  bool operator==(const uint8_t* raw) const {
    return key == (raw[2] & 0x0F) && asc == raw[12] && ascq == raw[13];
  }
  bool operator!=(const uint8_t* raw) const { return !(*this == raw); }
  bool Is(uint8_t k, uint8_t a, uint8_t q) const { return key == k && asc == a && ascq == q; }
};
static_assert(sizeof(SenseData_tag) == 12);
