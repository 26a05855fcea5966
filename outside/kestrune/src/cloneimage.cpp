#include "kestrune/cloneimage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"

namespace kestrune::clone {

namespace {

// Fields of a track entry.
constexpr size_t kTrackStartField = 1;
constexpr size_t kTrackEndField = 9;
constexpr size_t kTrackSectorSizeField = 17;
// The full TOC answer begins with its data length (excluding the length field itself) and
// the first and last session numbers.
constexpr size_t kFullTocHeaderBytes = 4;

constexpr size_t kReadBufferBytes = 1 << 20;

}  // namespace

int32_t TrackEntry::SectorSize() const { return sectorSize == 0 ? mmc::kRawSectorSize : sectorSize; }

uint64_t TrackEntry::Sectors() const { return end > start ? (end - start) / static_cast<uint64_t>(SectorSize()) : 0; }

SessionInfo Header::Sessions() const {
  long length = static_cast<long>(get_be16(fullToc.data())) - 2;
  length = std::min<long>(length, static_cast<long>(kFullTocBytes - kFullTocHeaderBytes));
  if (length <= 0) return SessionInfo();
  return SessionInfo(fullToc.data() + kFullTocHeaderBytes, length);
}

std::vector<uint8_t> FullTocAnswer(const SessionInfo& sessions) {
  std::vector<uint8_t> answer(kFullTocHeaderBytes, 0);
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    for (int i = 0; i < session.size(); ++i) {
      answer.push_back(static_cast<uint8_t>(session.GetSessNo()));
      answer.insert(answer.end(), session[i].bytes, session[i].bytes + sizeof session[i].bytes);
    }
  }
  set_be16(answer.data(), static_cast<uint16_t>(answer.size() - 2));
  answer[2] = sessions.GetSessionNum() > 0 ? static_cast<uint8_t>(sessions.front().GetSessNo()) : 0;
  answer[3] = sessions.GetSessionNum() > 0 ? static_cast<uint8_t>(sessions.back().GetSessNo()) : 0;
  return answer;
}

std::string PartPath(const std::string& image, int part) {
  return part == 0 ? image : image + std::to_string(part);
}

std::vector<uint8_t> BuildHeader(const Header& header) {
  std::vector<uint8_t> bytes(kHeaderSize, 0);
  bytes[kDiscTypeOffset] = header.discType;
  bytes[kPartCountOffset] = header.partCount;
  std::memcpy(bytes.data() + kFullTocOffset, header.fullToc.data(), kFullTocBytes);
  const size_t sessionCount = std::min(header.sessions.size(), kSessionTableBytes / kEntryBytes);
  bytes[kSessionCountOffset] = static_cast<uint8_t>(sessionCount);
  bytes[kSessionCountOffset + 1] = 1;
  bytes[kSessionCountOffset + 2] = static_cast<uint8_t>(sessionCount);
  for (size_t i = 0; i < sessionCount; ++i) {
    uint8_t* entry = bytes.data() + kSessionTableOffset + i * kEntryBytes;
    const SessionEntry& s = header.sessions[i];
    entry[0] = s.number;
    entry[1] = s.trackCount;
    entry[2] = s.firstTrack;
    entry[3] = s.lastTrack;
  }
  for (int k = 0; k < kMaxTracks; ++k) {
    const TrackEntry& t = header.tracks[k];
    if (t.number == 0) continue;
    uint8_t* entry = bytes.data() + kTrackTableOffset + static_cast<size_t>(k) * kEntryBytes;
    entry[0] = t.number;
    set_le64(entry + kTrackStartField, t.start);
    set_le64(entry + kTrackEndField, t.end);
    set_le32(entry + kTrackSectorSizeField, static_cast<uint32_t>(t.sectorSize));
  }
  return bytes;
}

bool ReadHeader(const std::string& image, Header& header, std::string* error) {
  auto fail = [&](const char* reason) {
    if (error != nullptr) *error = reason;
    return false;
  };
  header = Header();
  if (image.empty()) return fail("no image path");
  std::FILE* file = std::fopen(image.c_str(), "rb");
  if (file == nullptr) return fail("cannot open the image");
  std::vector<uint8_t> bytes(kHeaderSize, 0);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (got < kHeaderSize) return fail("the file is too short for a clone image");
  header.discType = bytes[kDiscTypeOffset];
  header.partCount = bytes[kPartCountOffset];
  std::memcpy(header.fullToc.data(), bytes.data() + kFullTocOffset, kFullTocBytes);
  const int sessionCount = std::min<int>(bytes[kSessionCountOffset], kSessionTableBytes / kEntryBytes);
  for (int i = 0; i < sessionCount; ++i) {
    const uint8_t* entry = bytes.data() + kSessionTableOffset + static_cast<size_t>(i) * kEntryBytes;
    header.sessions.push_back({entry[0], entry[1], entry[2], entry[3]});
  }
  for (int k = 0; k < kMaxTracks; ++k) {
    const uint8_t* entry = bytes.data() + kTrackTableOffset + static_cast<size_t>(k) * kEntryBytes;
    TrackEntry& t = header.tracks[k];
    t.number = entry[0];
    t.start = get_le64(entry + kTrackStartField);
    t.end = get_le64(entry + kTrackEndField);
    t.sectorSize = static_cast<int32_t>(get_le32(entry + kTrackSectorSizeField));
    if (t.sectorSize != 0 && t.sectorSize != mmc::kRawSectorSize &&
        t.sectorSize != mmc::kUserDataSize) {
      return fail("the track table holds an unknown sector size");
    }
  }
  return CheckHeader(header, error);
}

bool CheckHeader(const Header& header, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error != nullptr) *error = reason;
    return false;
  };
  const SessionInfo sessions = header.Sessions();
  int expected = 1;
  uint64_t totalSectors = 0;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& toc = sessions[s];
    const int first = toc.GetFirstTrackNo(), last = toc.GetLastTrackNo();
    if (first != expected || last < first || last > kMaxTracks)
      return fail("the tracks are not numbered from 1 on without gaps");
    for (int number = first; number <= last; ++number) {
      const TocData::_Data* tocEntry = toc.GetTrackData(number);
      const TrackEntry& entry = header.tracks[static_cast<size_t>(number - 1)];
      if (tocEntry == nullptr || entry.number != number)
        return fail("track " + std::to_string(number) + " is not stored");
      if (entry.start < kHeaderSize || entry.end < entry.start)
        return fail("track " + std::to_string(number) + " lies outside the sector data");
      const uint64_t sectors = entry.Sectors();
      const long start = tocEntry->GetStartPos();
      totalSectors += sectors;
      if (sectors > kMaxSectors || totalSectors > kMaxSectors || start < -static_cast<long>(mmc::kLeadInOffset) ||
          static_cast<uint64_t>(start + mmc::kLeadInOffset) + sectors > kMaxSectors)
        return fail("track " + std::to_string(number) + " claims more sectors than a disc holds");
    }
    expected = last + 1;
  }
  return true;
}

PartStream::PartStream(std::string image, int partCount) : image_(std::move(image)), partCount_(partCount) {}

PartStream::~PartStream() {
  if (file_ != nullptr) std::fclose(file_);
}

void PartStream::SetImage(const std::string& image, int partCount) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  openPart_ = -1;
  filePos_ = 0;
  image_ = image;
  partCount_ = partCount;
  scanned_ = false;
}

void PartStream::ScanParts() {
  scanned_ = true;
  partStarts_.clear();
  partSizes_.clear();
  uint64_t start = 0;
  for (int part = 0; part <= partCount_; ++part) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(PartPath(image_, part), ec);
    if (ec) break;
    partStarts_.push_back(start);
    partSizes_.push_back(size);
    start += size;
  }
}

uint64_t PartStream::Length() {
  if (!scanned_) ScanParts();
  return partStarts_.empty() ? 0 : partStarts_.back() + partSizes_.back();
}

void PartStream::Locate(uint64_t offset, int& part, uint64_t& inPart) {
  if (!scanned_) ScanParts();
  part = 0;
  inPart = offset;
  for (size_t i = 0; i < partStarts_.size(); ++i) {
    if (offset >= partStarts_[i]) {
      part = static_cast<int>(i);
      inPart = offset - partStarts_[i];
    }
    if (offset < partStarts_[i] + partSizes_[i]) break;
  }
}

bool PartStream::OpenPart(int part) {
  if (part == openPart_ && file_ != nullptr) return true;
  if (file_ != nullptr) std::fclose(file_);
  openPart_ = part;
  filePos_ = 0;
  file_ = std::fopen(PartPath(image_, part).c_str(), "rb");
  if (file_ == nullptr) return false;
  // Sectors are read one after another: a large buffer keeps that to few system calls.
  std::setvbuf(file_, nullptr, _IOFBF, kReadBufferBytes);
  return true;
}

size_t PartStream::Read(uint64_t offset, uint8_t* destination, size_t n) {
  std::memset(destination, 0, n);
  if (!scanned_) ScanParts();
  size_t done = 0;
  while (done < n) {
    int part = 0;
    uint64_t inPart = 0;
    Locate(offset + done, part, inPart);
    if (partSizes_.empty() || inPart >= partSizes_[part]) break;  // past the last part
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n - done, partSizes_[part] - inPart));
    if (!OpenPart(part)) break;
    if (filePos_ != inPart) {
      if (std::fseek(file_, static_cast<long>(inPart), SEEK_SET) != 0) break;
      filePos_ = inPart;
    }
    const size_t got = std::fread(destination + done, 1, chunk, file_);
    filePos_ += got;
    done += got;
    if (got < chunk) {
      filePos_ = UINT64_MAX;  // the position is no longer known
      break;
    }
  }
  return done;
}

}  // namespace kestrune::clone
