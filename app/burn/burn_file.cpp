#include "burn/burn_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "authoring/project_file.h"
#include "kestrune/mmc.h"
#include "platform/file.h"
#include "platform/numbers.h"

namespace mmc = kestrune::mmc;

namespace {

// Where the project file keeps its numbers.
constexpr long kDiscKindOffset = 4;
constexpr long kSessionCountOffset = 256;
constexpr long kFirstSessionOffset = 257;
constexpr long kLastSessionOffset = 258;
// Session record: 1 number of tracks, 2 first track, 3 last track.
constexpr int kSessionTrackCount = 1;
constexpr int kSessionFirstTrack = 2;
constexpr int kSessionLastTrack = 3;
// Track record: the track number, then its kind; the body follows the 64-byte head.
constexpr long kTrackKindByte = 1;
// An audio track's body ends with a 64-byte block after its path.
constexpr long kAudioBodyTail = 64;

// READ TRACK INFORMATION: track start and track size (big-endian).
constexpr uint8_t kTrackInfoByTrackNumber = 1;

using File = platform::UniqueFile;

File OpenProject(const std::string& path) {
  if (path.empty()) return nullptr;
  return File(std::fopen(path.c_str(), "rb"));
}

// The byte at offset, or -1 past the end or on a read error.
int ByteAt(std::FILE* f, long offset) {
  if (offset < 0 || std::fseek(f, offset, SEEK_SET) != 0) return -1;
  int c = std::fgetc(f);
  return c == EOF ? -1 : c;
}

bool ReadAt(std::FILE* f, long offset, uint8_t* out, size_t bytes) {
  if (offset < 0 || std::fseek(f, offset, SEEK_SET) != 0) return false;
  return std::fread(out, 1, bytes, f) == bytes;
}

long FileSize(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  return std::ftell(f);
}

uint32_t RoundUpToProjectTrack(uint32_t sectors) {
  const uint64_t rounded =
      (uint64_t(sectors) + burn::kProjectTrackRounding - 1) / burn::kProjectTrackRounding * burn::kProjectTrackRounding;
  return uint32_t(rounded);
}

}  // namespace

BurnFile::BurnFile() = default;

BurnFile::~BurnFile() { decoder_.DecodeClose(); }

void BurnFile::SetDevice(CDevCmdROM* drive) {
  CloseTrack();
  CloseSession();
  projectMode_ = false;
  projectPath_.clear();
  tempFolder_.clear();
  drive_ = drive;
  trackLength_ = 0;
  SetCurrText(burn::kProcessingText);
  sessions_.init();
  // The full TOC first, as the disc holds it; a drive that has none (a DVD) answers its
  // plain TOC instead.
  if (drive_ != nullptr && drive_->GetSessionInfo(sessions_) != 0) sessions_.init();
  sourceIsCd_ = drive_ == nullptr || mmc::IsCdProfile(drive_->GetMediumType());
}

void BurnFile::SetProject(const CString& projectPath, const CString& tempFolder) {
  CloseTrack();
  CloseSession();
  projectMode_ = true;
  drive_ = nullptr;
  sessions_.init();
  trackLength_ = 0;
  projectPath_ = projectPath;
  tempFolder_ = tempFolder;
  SetCurrText(burn::kProcessingText);
}

int BurnFile::ProjectByte(long offset) const {
  File f = OpenProject(projectPath_);
  return f ? ByteAt(f.get(), offset) : -1;
}

int BurnFile::GetDiscKind() const {
  if (!projectMode_) return 0;
  const int kind = ProjectByte(kDiscKindOffset);
  return kind >= 1 && kind <= 3 ? kind : 0;
}

int BurnFile::GetSessionNum() const {
  if (!projectMode_) return sessions_.GetSessionNum();
  return std::max(ProjectByte(kSessionCountOffset), 0);
}

int BurnFile::GetFirstSession() const {
  if (!projectMode_) return 1;
  return std::max(ProjectByte(kFirstSessionOffset), 0);
}

int BurnFile::GetLastSession() const {
  if (!projectMode_) return sessions_.GetSessionNum();
  return std::max(ProjectByte(kLastSessionOffset), 0);
}

bool BurnFile::OpenSession(int session) {
  CloseSession();
  if (projectMode_) return OpenProjectSession(session);
  // Only a session the disc holds: asking the TOC for any other would find nothing.
  if (session < 1 || session > sessions_.GetSessionNum()) return false;
  openSession_ = session;
  return DriveSession() != nullptr ? true : (openSession_ = 0, false);
}

bool BurnFile::OpenProjectSession(int session) {
  File f = OpenProject(projectPath_);
  if (!f) return false;
  const int first = ByteAt(f.get(), kFirstSessionOffset);
  const int last = ByteAt(f.get(), kLastSessionOffset);
  if (first < 0 || last < 0 || session < first || session > last) return false;
  uint8_t head[4];
  if (!ReadAt(f.get(), 0, head, sizeof(head))) return false;
  // The session records start one block after the header; the first byte equal to the
  // session number begins its record.
  const long start = long(platform::ReadLE32(head)) + long(authoring::kProjectBlockLength);
  if (std::fseek(f.get(), start, SEEK_SET) != 0) return false;
  for (long at = start;; ++at) {
    const int c = std::fgetc(f.get());
    if (c == EOF) return false;
    if (c == session) {
      sessionRecordPos_ = at;
      openSession_ = session;
      return true;
    }
  }
}

void BurnFile::CloseSession() {
  openSession_ = 0;
  sessionRecordPos_ = 0;
}

const TocData* BurnFile::DriveSession() const {
  for (int i = 0; i < sessions_.GetSessionNum(); ++i)
    if (sessions_[i].GetSessNo() == openSession_) return &sessions_[i];
  return nullptr;
}

int BurnFile::SessionRecordByte(int index) const {
  if (openSession_ == 0) return 0;
  return std::max(ProjectByte(sessionRecordPos_ + index), 0);
}

int BurnFile::GetTrackNum() const {
  if (projectMode_) return SessionRecordByte(kSessionTrackCount);
  const TocData* session = DriveSession();
  return session != nullptr ? session->GetTrackNum() : 0;
}

int BurnFile::GetFirstTrack() const {
  if (projectMode_) return SessionRecordByte(kSessionFirstTrack);
  const TocData* session = DriveSession();
  return session != nullptr ? session->GetFirstTrackNo() : 0;
}

int BurnFile::GetLastTrack() const {
  if (projectMode_) return SessionRecordByte(kSessionLastTrack);
  const TocData* session = DriveSession();
  return session != nullptr ? session->GetLastTrackNo() : 0;
}

bool BurnFile::OpenTrack(int track) {
  CloseTrack();
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    readFailure_.clear();
  }
  if (openSession_ == 0 || track < GetFirstTrack() || track > GetLastTrack() || track < 1) return false;
  return projectMode_ ? OpenProjectTrack(track) : OpenDriveTrack(track);
}

bool BurnFile::OpenProjectTrack(int track) {
  File f = OpenProject(projectPath_);
  if (!f) return false;
  const long size = FileSize(f.get());
  // Walk the track records behind the session record.
  long at = sessionRecordPos_ + long(authoring::kProjectBlockLength);
  for (;;) {
    const int number = ByteAt(f.get(), at);
    if (number < 0) return false;
    if (number == track) break;
    const int kind = ByteAt(f.get(), at + kTrackKindByte);
    if (kind < 0) return false;
    at += long(authoring::kProjectBlockLength);
    uint8_t length[4];
    if (!ReadAt(f.get(), at, length, sizeof(length))) return false;
    // Audio: the path and a closing block; data: the compilation's records.
    const long body = long(platform::ReadLE32(length));
    at += long(sizeof(length)) + body + (kind == authoring::kTrackAudio ? kAudioBodyTail : 0);
    if (at >= size) return false;
  }
  trackPos_ = at;
  openTrack_ = track;
  firstRead_ = true;
  trackKindCache_ = ProjectTrackKind();
  if (trackKindCache_ == burn::kTrackAudio) {
    uint8_t length[4];
    const long pathAt = at + long(authoring::kProjectBlockLength);
    if (!ReadAt(f.get(), pathAt, length, sizeof(length))) return CloseTrack(), false;
    const uint32_t pathLength = platform::ReadLE32(length);
    if (long(pathLength) > size - pathAt) return CloseTrack(), false;
    std::string path(pathLength, '\0');
    if (!ReadAt(f.get(), pathAt + long(sizeof(length)), reinterpret_cast<uint8_t*>(path.data()), pathLength))
      return CloseTrack(), false;
    SetCurrText(path);
    audioPath_ = path;
    decoder_.DecodeClose();
    decoder_.Init(path);
  } else if (trackKindCache_ == burn::kTrackData) {
    DataLayoutKey key{projectPath_, tempFolder_, at};
    struct stat st;
    if (::stat(projectPath_.c_str(), &st) == 0) {
      key.projectSize = int64_t(st.st_size);
      key.projectTime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    dataTextTaken_ = false;
    if (!(dataFresh_ && key == dataKey_)) {
      dataFresh_ = false;
      if (!dataFile_.Create(projectPath_, 1, 1, tempFolder_)) {
        error_ = dataFile_.GetError();
        CloseTrack();
        return false;
      }
      dataKey_ = key;
      dataFresh_ = true;
    }
  }
  return true;
}

bool BurnFile::OpenDriveTrack(int track) {
  if (drive_ == nullptr) return false;
  TRACK_INFO info;
  // A track the drive cannot describe has no start and no length to read.
  if (drive_->ReadTrackInfoEx(info, kTrackInfoByTrackNumber, unsigned(track)) != 0) return false;
  trackPos_ = long(info.TrackStart());
  trackLength_ = info.TrackSize();
  openTrack_ = track;
  firstRead_ = true;
  trackKindCache_ = GetTrackKind();
  return true;
}

void BurnFile::CloseTrack() {
  if (projectMode_ && trackKindCache_ == burn::kTrackAudio) decoder_.DecodeClose();
  openTrack_ = 0;
  trackPos_ = 0;
  trackLength_ = 0;
  trackKindCache_ = burn::kTrackNone;
}

int BurnFile::ProjectTrackKind() const {
  if (openTrack_ == 0) return burn::kTrackNone;
  const int kind = ProjectByte(trackPos_ + kTrackKindByte);
  return kind == burn::kTrackAudio || kind == burn::kTrackData ? kind : burn::kTrackNone;
}

int BurnFile::GetTrackKind() {
  if (openTrack_ == 0) return burn::kTrackNone;
  if (projectMode_) return firstRead_ ? ProjectTrackKind() : trackKindCache_;
  const TocData::_Data* entry = nullptr;
  if (const TocData* session = DriveSession()) entry = session->GetTrackData(openTrack_);
  for (int i = 0; entry == nullptr && i < sessions_.GetSessionNum(); ++i) entry = sessions_[i].GetTrackData(openTrack_);
  if (entry == nullptr) return burn::kTrackNone;
  return entry->is_data_track() ? burn::kTrackData : burn::kTrackAudio;
}

uint32_t BurnFile::GetTrackLength() {
  if (openTrack_ == 0) return 0;
  if (!projectMode_) return trackLength_;
  switch (GetTrackKind()) {
    case burn::kTrackAudio: return RoundUpToProjectTrack(decoder_.GetSectorLength());
    case burn::kTrackData: return RoundUpToProjectTrack(dataFile_.GetSectorCount());
    default: return 0;
  }
}

unsigned long BurnFile::GetData(uint8_t* destination, unsigned long length) {
  if (destination == nullptr || openTrack_ == 0) return 1;
  if (!projectMode_) {
    if (drive_ == nullptr) return 1;
    unsigned long rc;
    // Audio sectors are read whole as CD-DA; a data read would give only 2048 of their bytes.
    if (trackKindCache_ == burn::kTrackAudio) {
      rc = drive_->ReadCD_AudioTrack(destination, length, 1, trackPos_);
      trackPos_ += 1;
    } else {
      const unsigned long sectors = std::max<unsigned long>(length / mmc::kUserDataSize, 1);
      // READ CD is a CD command: a DVD's sectors come through READ(10).
      rc = sourceIsCd_ ? drive_->ReadCD_Data(destination, length, sectors, trackPos_)
                       : drive_->ReadCD_10(destination, length, sectors, trackPos_);
      trackPos_ += long(sectors);
    }
    return rc;
  }
  if (firstRead_) {
    trackKindCache_ = ProjectTrackKind();
    firstRead_ = false;
  }
  if (trackKindCache_ == burn::kTrackAudio) {
    const uint32_t rc = decoder_.GetData(destination, int(length));
    if (rc != 0) NoteReadFailure(audioPath_ + ": " + decoder_.GetErrorText());
    return rc;
  }
  if (trackKindCache_ == burn::kTrackData) {
    // Once a sector is delivered the layout is used up: the next open lays it out afresh.
    dataFresh_ = false;
    if (!dataTextTaken_ || dataFile_.GetFileChanges() != dataFileChanges_) {
      dataTextTaken_ = true;
      dataFileChanges_ = dataFile_.GetFileChanges();
      SetCurrText(dataFile_.GetCurrentFile());
    }
    const int rc = dataFile_.ReadSector(destination, uint32_t(length));
    if (rc != 0) NoteReadFailure(dataFile_.GetReadFailure());
    return unsigned(rc);
  }
  return 1;
}

std::string BurnFile::GetReadFailure() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return readFailure_;
}

void BurnFile::NoteReadFailure(const std::string& failure) {
  std::lock_guard<std::mutex> lock(textMutex_);
  if (readFailure_.empty()) readFailure_ = failure.empty() ? "a source file could not be read" : failure;
}

CString BurnFile::GetCurrText() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return currText_;
}

void BurnFile::SetCurrText(const CString& text) {
  std::lock_guard<std::mutex> lock(textMutex_);
  currText_ = text;
  textChanges_.fetch_add(1);
}
