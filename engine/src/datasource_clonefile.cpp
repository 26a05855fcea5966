// The clone image file: writing it from a disc (GeneFile) and reading it as a disc source.
#include "pellucor/datasource_clonefile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "kestrune/bytes.h"
#include "platform/atomic_file.h"
#include "kestrune/mmc.h"

namespace mmc = kestrune::mmc;
namespace tvl = kestrune::clone;

namespace {

constexpr int kCdChunkSectors = 16;
constexpr int kDvdChunkSectors = 32;
constexpr int kCdReadRetries = 3;
constexpr unsigned long kFullTocAnswerBytes = 2048;
// Track information fields (big-endian).
// Raw sector fields: the header's mode byte and the first subheader's submode byte.
constexpr int kRawModeByte = 15;
constexpr int kRawSubmodeByte = 18;
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr int kMode1DataOffset = 16;
constexpr int kMode2DataOffset = 24;
constexpr uint8_t kDataTrackMode = 4;

bool IsCdMedium(unsigned short medium) { return medium == mmc::kProfileNone || mmc::IsCdProfile(medium); }

MODE_FORM ModeFormOfRawSector(const uint8_t* sector) {
  if (sector[kRawModeByte] != 2) return MODE1;
  return (sector[kRawSubmodeByte] & kSubmodeForm2) ? MODE2_FORM2 : MODE2_FORM1;
}

}  // namespace

DataSource_CloneFile::DataSource_CloneFile(const CString& path) : imagePath_(path) { GetFileInfo(); }

DataSource_CloneFile::~DataSource_CloneFile() = default;

bool DataSource_CloneFile::GetFileInfo() {
  sessions_.init();
  headerValid_ = tvl::ReadHeader(imagePath_, header_);
  stream_.SetImage(imagePath_, header_.partCount);
  if (!headerValid_) return false;
  sessions_ = header_.Sessions();
  return true;
}

// --- Writing the image ---------------------------------------------------------------------

unsigned long DataSource_CloneFile::GeneFile_GetUnreadable() const {
  std::lock_guard<std::mutex> lock(unreadableMutex_);
  unsigned long total = 0;
  for (const auto& range : unreadable_) total += static_cast<unsigned long>(range.count);
  return total;
}

std::vector<DataSource_CloneFile::UnreadableRange> DataSource_CloneFile::GeneFile_GetUnreadableRanges() const {
  std::lock_guard<std::mutex> lock(unreadableMutex_);
  return unreadable_;
}

void DataSource_CloneFile::NoteUnreadable(long address) {
  std::lock_guard<std::mutex> lock(unreadableMutex_);
  if (!unreadable_.empty() && unreadable_.back().first + unreadable_.back().count == address) {
    ++unreadable_.back().count;
  } else {
    unreadable_.push_back({address, 1});
  }
}

unsigned long DataSource_CloneFile::GeneFile(CDevCmdROM* drive, int sectorSize) {
  genePos_.store(0);
  partNumber_ = 0;
  {
    std::lock_guard<std::mutex> lock(unreadableMutex_);
    unreadable_.clear();
  }
  if (drive == nullptr) return kGeneNoDrive;
  if (drive->TestUnitReady() != 0) return kGeneNotReady;
  if (imagePath_.empty()) return kGeneEmptyPath;
  const bool isCd = IsCdMedium(drive->GetMediumType());
  if (sectorSize != (isCd ? mmc::kRawSectorSize : mmc::kUserDataSize)) return kGeneBadSectorSize;

  tvl::Header header;
  header.discType = static_cast<uint8_t>(drive->GetDiscType());
  // The image and its parts are written beside their names and renamed into place only when
  // the whole disc has been read: a failed or cancelled clone leaves an older image as it was.
  Outputs outputs;
  outputs.push_back(std::make_unique<platform::AtomicFile>(imagePath_));
  std::FILE* file = outputs.front()->IsOpen() ? outputs.front()->Stream() : nullptr;
  if (file == nullptr) return kGeneCannotCreate;
  auto failWith = [](unsigned long result) { return result; };  // the temporaries go with outputs

  std::vector<uint8_t> toc(kFullTocAnswerBytes, 0);
  const bool fullToc = drive->ReadToc(toc.data(), kFullTocAnswerBytes, mmc::kTocFormatFullToc, 0) == 0 ||
                       drive->ReadTocEx(toc.data(), kFullTocAnswerBytes, mmc::kTocFormatFullToc, 0) == 0;
  SessionInfo sessions;
  const bool sessionsRead = drive->GetSessionInfo(sessions) == 0;
  if (!fullToc) {
    // DVD drives give no full TOC; the image keeps the same sessions in that form instead.
    if (!sessionsRead || sessions.GetSessionNum() == 0) return failWith(kGeneNoToc);
    const std::vector<uint8_t> answer = tvl::FullTocAnswer(sessions);
    std::fill(toc.begin(), toc.end(), 0);
    std::copy_n(answer.begin(), std::min(answer.size(), toc.size()), toc.begin());
  }
  std::memcpy(header.fullToc.data(), toc.data(), tvl::kFullTocBytes);

  if (!sessionsRead) return failWith(kGeneNoSessionInfo);
  if (sessions.GetSessionNum() == 0) return failWith(kGeneNoSession);
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    header.sessions.push_back({static_cast<uint8_t>(s + 1), static_cast<uint8_t>(session.GetTrackNum()),
                               static_cast<uint8_t>(session.GetFirstTrackNo()),
                               static_cast<uint8_t>(session.GetLastTrackNo())});
  }

  // The track table: where each track's sectors will lie in the stream.
  uint64_t offset = tvl::kHeaderSize;
  int entry = 0;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    for (int t = session.GetFirstTrackNo(); t <= session.GetLastTrackNo() && t > 0; ++t) {
      if (session.GetTrackData(t) == nullptr) return failWith(kGeneTrackNotInToc);
      TRACK_INFO info;
      if (drive->ReadTrackInfoEx(info, 1, static_cast<unsigned long>(t)) != 0) return failWith(kGeneNoTrackInfo);
      if (entry >= tvl::kMaxTracks) continue;
      tvl::TrackEntry& track = header.tracks[entry++];
      track.number = static_cast<uint8_t>(t);
      track.start = offset;
      offset += static_cast<uint64_t>(info.TrackSize()) * static_cast<uint64_t>(sectorSize);
      track.end = offset;
      track.sectorSize = sectorSize;
    }
  }
  const std::vector<uint8_t> headerBytes = tvl::BuildHeader(header);
  if (std::fwrite(headerBytes.data(), 1, headerBytes.size(), file) != headerBytes.size()) {
    return failWith(kGeneCannotCreate);
  }
  uint64_t fileSize = headerBytes.size();

  // The sectors, track by track, in disc order.
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    for (int t = session.GetFirstTrackNo(); t <= session.GetLastTrackNo() && t > 0; ++t) {
      const TocData::_Data* tocEntry = session.GetTrackData(t);
      if (tocEntry == nullptr) return failWith(kGeneTrackNotInTocData);
      TRACK_INFO info;
      if (drive->ReadTrackInfoEx(info, 1, static_cast<unsigned long>(t)) != 0) return failWith(kGeneNoTrackInfo);
      const long start = static_cast<long>(info.TrackStart());
      const long count = static_cast<long>(info.TrackSize());
      const unsigned long result =
          WriteSectors(drive, start, count, isCd, tocEntry->is_data_track(), sectorSize, outputs, fileSize);
      if (result != kGeneOk) return failWith(result);
    }
  }

  // The part count goes in last, so that an unfinished image never names parts it lacks.
  std::FILE* base = outputs.front()->Stream();
  const bool written = std::fseek(base, tvl::kPartCountOffset, SEEK_SET) == 0 && std::fputc(partNumber_, base) != EOF;
  if (!written) return kGeneCannotCreatePart;
  // The parts first, the base file last: until the base is renamed, the old image's base
  // names what it had.
  for (size_t i = 1; i < outputs.size(); ++i)
    if (!outputs[i]->Commit()) return kGeneCannotCreatePart;
  if (!outputs.front()->Commit()) return kGeneCannotCreatePart;
  // Parts of an older, longer image are no part of this one.
  for (int part = partNumber_ + 1;; ++part) {
    std::error_code ec;
    if (!std::filesystem::remove(tvl::PartPath(imagePath_, part), ec)) break;
  }
  GetFileInfo();
  return kGeneOk;
}

unsigned long DataSource_CloneFile::WriteSectors(CDevCmdROM* drive, long start, long count, bool isCd,
                                                 bool dataTrack, int sectorSize, Outputs& outputs,
                                                 uint64_t& fileSize) {
  const int chunkSectors = isCd ? kCdChunkSectors : kDvdChunkSectors;
  std::vector<uint8_t> buffer(static_cast<size_t>(kDvdChunkSectors) * mmc::kRawSectorSize);
  auto read = [&](uint8_t* into, long address, long sectors, int retries) {
    const unsigned long bytes = static_cast<unsigned long>(sectors) * static_cast<unsigned long>(sectorSize);
    std::memset(into, 0, bytes);
    if (!isCd) return drive->ReadCD_10(into, bytes, static_cast<unsigned long>(sectors), address);
    unsigned long result = 1;
    for (int attempt = 0; attempt <= retries && result != 0; ++attempt) {
      result = dataTrack ? drive->ReadCD_All(into, bytes, static_cast<unsigned long>(sectors), address)
                         : drive->ReadCD_AudioTrack(into, bytes, static_cast<unsigned long>(sectors), address);
    }
    if (result != 0) std::memset(into, 0, bytes);
    return result;
  };

  const long end = start + count;
  for (long address = start; address < end;) {
    if (geneStop_.load()) return kGeneStopped;
    const long sectors = (end - address > chunkSectors) ? chunkSectors : 1;
    const size_t bytes = static_cast<size_t>(sectors) * static_cast<size_t>(sectorSize);
    if (read(buffer.data(), address, sectors, kCdReadRetries) != 0) {
      // Keep what can be read of a failed chunk: sector by sector (once each), so that only
      // the bad sectors stay zero; they are counted for the caller.
      for (long i = 0; i < sectors; ++i) {
        if (sectors == 1 || read(buffer.data() + i * sectorSize, address + i, 1, 0) != 0) NoteUnreadable(address + i);
      }
    }
    if (fileSize + bytes > partSizeLimit_) {
      ++partNumber_;
      outputs.push_back(std::make_unique<platform::AtomicFile>(tvl::PartPath(imagePath_, partNumber_)));
      if (!outputs.back()->IsOpen()) return kGeneCannotCreatePart;
      fileSize = 0;
    }
    if (!outputs.back()->Write(buffer.data(), bytes)) return kGeneCannotCreatePart;
    fileSize += bytes;
    address += sectors;
    genePos_.store(address);
  }
  return kGeneOk;
}

// --- Reading the image ---------------------------------------------------------------------

const tvl::TrackEntry* DataSource_CloneFile::TrackEntryOf(int track) const {
  if (track < 1 || track > tvl::kMaxTracks) return nullptr;
  return &header_.tracks[track - 1];
}

const TocData* DataSource_CloneFile::OpenSessionToc() const {
  if (openSession_ < 1 || openSession_ > sessions_.GetSessionNum()) return nullptr;
  return &sessions_[openSession_ - 1];
}

bool DataSource_CloneFile::OpenSession(int session) {
  if (session < 1 || session > sessions_.GetSessionNum()) return false;
  openSession_ = session;
  return true;
}

bool DataSource_CloneFile::OpenTrack(int track) {
  trackStart_ = 0;
  trackLength_ = 0;
  readAddress_ = 0;
  const TocData* toc = OpenSessionToc();
  const tvl::TrackEntry* entry = TrackEntryOf(track);
  if (toc == nullptr || entry == nullptr) return false;
  const TocData::_Data* tocEntry = toc->GetTrackData(track);
  if (tocEntry == nullptr) return false;
  openTrack_ = track;
  trackStart_ = tocEntry->GetStartPos();
  readAddress_ = trackStart_;
  trackLength_ = static_cast<unsigned long>(entry->Sectors());
  modeForm_ = ReadModeForm(track);
  readPosition_ = entry->start;
  return true;
}

int DataSource_CloneFile::GetFirstTrackNo(int session) {
  if (session < 1 || session > sessions_.GetSessionNum()) return 0;
  return sessions_[session - 1].GetFirstTrackNo();
}

int DataSource_CloneFile::GetLastTrackNo(int session) {
  if (session < 1 || session > sessions_.GetSessionNum()) return 0;
  return sessions_[session - 1].GetLastTrackNo();
}

CD_TYPE DataSource_CloneFile::GetDiscType() {
  if (!headerValid_ || sessions_.GetSessionNum() == 0) return CD_UNKNOWN;
  return static_cast<CD_TYPE>(header_.discType);
}

int DataSource_CloneFile::GetSessionNum() { return sessions_.GetSessionNum(); }

int DataSource_CloneFile::GetTrackNum() {
  const TocData* toc = OpenSessionToc();
  return toc == nullptr ? 0 : toc->GetTrackNum();
}

unsigned char DataSource_CloneFile::GetTrackMode() {
  const TocData* toc = OpenSessionToc();
  const TocData::_Data* entry = toc == nullptr ? nullptr : toc->GetTrackData(openTrack_);
  return (entry != nullptr && entry->is_data_track()) ? kDataTrackMode : 0;
}

MODE_FORM DataSource_CloneFile::ReadModeForm(int track) {
  const TocData* toc = OpenSessionToc();
  const TocData::_Data* tocEntry = toc == nullptr ? nullptr : toc->GetTrackData(track);
  if (tocEntry == nullptr || tocEntry->is_audio_track()) return MODE1;
  const tvl::TrackEntry* entry = TrackEntryOf(track);
  if (entry == nullptr) return MODE_UNKNOWN;
  uint8_t sector[mmc::kRawSectorSize];
  if (stream_.Read(entry->start, sector, sizeof sector) == 0) return MODE_UNKNOWN;
  return ModeFormOfRawSector(sector);
}

MODE_FORM DataSource_CloneFile::GetTrackModeForm() { return ReadModeForm(openTrack_); }

long DataSource_CloneFile::GetTrackLength() { return static_cast<long>(trackLength_); }

unsigned long DataSource_CloneFile::GetTrackStartAdd() {
  const TocData* toc = OpenSessionToc();
  const TocData::_Data* entry = toc == nullptr ? nullptr : toc->GetTrackData(openTrack_);
  return entry == nullptr ? 0 : static_cast<unsigned long>(entry->GetStartPos());
}

long DataSource_CloneFile::GetSectorData(uint8_t* destination, int length) {
  if (destination == nullptr) return 1;
  if (length > 0) std::memset(destination, 0, static_cast<size_t>(length));
  const tvl::TrackEntry* entry = TrackEntryOf(openTrack_);
  const int stored = entry == nullptr ? mmc::kRawSectorSize : entry->SectorSize();
  uint8_t sector[mmc::kRawSectorSize] = {};
  const size_t want = static_cast<size_t>(std::min(stored, mmc::kRawSectorSize));
  const size_t got = stream_.Read(readPosition_, sector, want);
  if (length == mmc::kRawSectorSize) {
    if (stored == mmc::kRawSectorSize) {
      std::memcpy(destination, sector, mmc::kRawSectorSize);
    } else {
      const int at = (modeForm_ == MODE2_FORM1 || modeForm_ == MODE2_FORM2) ? kMode2DataOffset : kMode1DataOffset;
      std::memcpy(destination + at, sector, mmc::kUserDataSize);
    }
  } else if (length == mmc::kUserDataSize) {
    if (stored == mmc::kRawSectorSize) {
      const int at = sector[kRawModeByte] == 2 ? kMode2DataOffset : kMode1DataOffset;
      std::memcpy(destination, sector + at, mmc::kUserDataSize);
    } else {
      std::memcpy(destination, sector, mmc::kUserDataSize);
    }
  }
  ++readAddress_;
  readPosition_ += static_cast<uint64_t>(stored);
  // An image cut short delivers zeros; the caller learns that the sector was not there.
  return got == want ? 0 : 1;
}

void DataSource_CloneFile::GetSessionInfo(SessionInfo& out) { out = sessions_; }

DataSource* DataSource_CloneFile::CloneSource() {
  auto* copy = new DataSource_CloneFile(imagePath_);
  copy->partSizeLimit_ = partSizeLimit_;
  return copy;
}
