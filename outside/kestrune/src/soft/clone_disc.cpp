// A clone image (tvl) loaded as a reading drive's disc: sessions and tracks from the stored
// full TOC and track table, sectors straight from the image's stream of files.
#include <memory>
#include <mutex>

#include "drive_internal.h"
#include "kestrune/cloneimage.h"

namespace kestrune::soft {

namespace {

constexpr uint8_t kControlCopyPermitted = 0x02;
constexpr uint8_t kControlPreEmphasis = 0x01;
constexpr int kRawModeByte = 15;

// The image's stream, shared by the tracks' stores; the drive reads one command at a time,
// the lock keeps that true for anyone else holding a store.
struct SharedStream {
  std::mutex mutex;
  clone::PartStream stream;
};

class CloneTrackStore : public SectorStore {
 public:
  CloneTrackStore(std::shared_ptr<SharedStream> shared, const clone::TrackEntry& entry)
      : shared_(std::move(shared)),
        format_(entry.SectorSize() == mmc::kUserDataSize ? BlockFormat::User2048 : BlockFormat::Raw2352),
        start_(entry.start),
        blocks_(static_cast<int64_t>(entry.Sectors())) {}
  BlockFormat format() const override { return format_; }
  int64_t blockCount() const override { return blocks_; }
  bool read(int64_t index, uint32_t count, uint8_t* out) override {
    if (index < 0 || index + count > blocks_) return false;
    const uint64_t size = static_cast<uint64_t>(BlockSize(format_));
    const size_t bytes = static_cast<size_t>(size * count);
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->stream.Read(start_ + static_cast<uint64_t>(index) * size, out, bytes) == bytes;
  }

 private:
  std::shared_ptr<SharedStream> shared_;
  BlockFormat format_;
  uint64_t start_;
  int64_t blocks_;
};

const clone::TrackEntry* EntryFor(const clone::Header& header, int track) {
  // Entry k normally holds track k + 1; a table numbered otherwise is searched.
  if (track >= 1 && track <= clone::kMaxTracks && header.tracks[track - 1].number == track) {
    return &header.tracks[track - 1];
  }
  for (const auto& entry : header.tracks)
    if (entry.number == track) return &entry;
  return nullptr;
}

}  // namespace

bool IsCloneImagePath(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& ch : tail) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return tail == ".tvl";
}

std::unique_ptr<Disc> DiscFromCloneImage(const std::string& path, std::string& error) {
  clone::Header header;
  std::string reason;
  if (!clone::ReadHeader(path, header, &reason)) {
    error = "not a clone image: " + path + " (" + reason + ")";
    return nullptr;
  }
  const SessionInfo sessions = header.Sessions();
  if (sessions.GetSessionNum() == 0) {
    error = "not a clone image: " + path + " (no sessions)";
    return nullptr;
  }
  auto shared = std::make_shared<SharedStream>();
  shared->stream.SetImage(path, header.partCount);

  // The medium follows the stored sectors: raw CD sectors or DVD user data.
  bool cd = true;
  for (const auto& entry : header.tracks)
    if (entry.number != 0) {
      cd = entry.SectorSize() == mmc::kRawSectorSize;
      break;
    }
  auto disc = std::make_unique<Disc>(cd ? MediumKind::CdRom : MediumKind::DvdRom);
  int32_t end = 0;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& toc = sessions[s];
    Session session;
    session.number = s + 1;
    session.discType = toc.GetDiscType();
    session.leadOut = static_cast<int32_t>(toc.GetLeadOutStartPosEx());
    session.closed = true;
    for (int number = toc.GetFirstTrackNo(); number >= 1 && number <= toc.GetLastTrackNo(); ++number) {
      const TocData::_Data* tocEntry = toc.GetTrackData(number);
      const clone::TrackEntry* entry = EntryFor(header, number);
      if (tocEntry == nullptr || entry == nullptr) {
        error = "not a clone image: " + path + " (track " + std::to_string(number) + " is not stored)";
        return nullptr;
      }
      Track track;
      track.number = number;
      track.session = session.number;
      track.start = static_cast<int32_t>(tocEntry->GetStartPos());
      const bool firstOfLaterSession = cd && s > 0 && number == toc.GetFirstTrackNo();
      track.pregapStart = firstOfLaterSession ? track.start - mmc::kLeadInOffset : track.start;
      const uint8_t control = (*tocEntry)[0] & 0x0F;
      track.copyPermitted = control & kControlCopyPermitted;
      track.preEmphasis = control & kControlPreEmphasis;
      auto store = std::make_shared<CloneTrackStore>(shared, *entry);
      if (tocEntry->is_audio_track()) {
        track.mode = TrackMode::Audio;
      } else if (!cd) {
        track.mode = TrackMode::Mode1;
      } else {
        uint8_t first[mmc::kRawSectorSize] = {};
        const bool read = store->blockCount() > 0 && store->read(0, 1, first);
        // A mode 2 track may hold both forms: each sector says its own in its subheader.
        track.mode = read && first[kRawModeByte] == 2 ? TrackMode::Mode2Mixed : TrackMode::Mode1;
      }
      if (store->blockCount() > 0) {
        disc->MapExtent({track.start, static_cast<int32_t>(store->blockCount()), store, 0});
        end = std::max<int32_t>(end, track.start + static_cast<int32_t>(store->blockCount()));
      }
      disc->tracks.push_back(track);
    }
    if (session.leadOut == 0) session.leadOut = end;
    disc->sessions.push_back(session);
  }
  if (disc->tracks.empty()) {
    error = "not a clone image: " + path + " (no tracks)";
    return nullptr;
  }
  disc->status = DiscStatus::Complete;
  disc->capacity = std::max(disc->sessions.back().leadOut, end);
  return disc;
}

}  // namespace kestrune::soft
