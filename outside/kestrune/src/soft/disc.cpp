// The disc model: media facts, track geometry and the address-to-store map.
#include <algorithm>
#include <cstring>

#include "kestrune/mmc.h"
#include "kestrune/softdisc.h"

namespace kestrune::soft {

namespace {
struct KindFacts {
  MediumKind kind;
  const char* name;
  uint16_t profile;
  bool cd, writable, rewritable, randomWritable;
  int32_t capacity;
};
constexpr KindFacts kKinds[] = {
    {MediumKind::CdRom, "cdrom", mmc::kProfileCdRom, true, false, false, false, kCd80Capacity},
    {MediumKind::CdR, "cdr", mmc::kProfileCdR, true, true, false, false, kCd80Capacity},
    {MediumKind::CdRw, "cdrw", mmc::kProfileCdRw, true, true, true, false, kCd80Capacity},
    {MediumKind::DvdRom, "dvdrom", mmc::kProfileDvdRom, false, false, false, false, kDvdSingleLayerCapacity},
    {MediumKind::DvdR, "dvdr", mmc::kProfileDvdR, false, true, false, false, kDvdSingleLayerCapacity},
    {MediumKind::DvdRwSequential, "dvdrw", mmc::kProfileDvdRwSequential, false, true, true, false, kDvdSingleLayerCapacity},
    {MediumKind::DvdRwRestricted, "dvdrwro", mmc::kProfileDvdRwRestricted, false, true, true, true, kDvdSingleLayerCapacity},
    {MediumKind::DvdPlusR, "dvdplusr", mmc::kProfileDvdPlusR, false, true, false, false, kDvdSingleLayerCapacity},
    {MediumKind::DvdPlusRw, "dvdplusrw", mmc::kProfileDvdPlusRw, false, true, true, true, kDvdSingleLayerCapacity},
    {MediumKind::DvdRam, "dvdram", mmc::kProfileDvdRam, false, true, true, true, kDvdSingleLayerCapacity},
};
const KindFacts& Facts(MediumKind kind) {
  for (const auto& f : kKinds)
    if (f.kind == kind) return f;
  return kKinds[0];
}
}  // namespace

uint16_t ProfileOf(MediumKind kind) { return Facts(kind).profile; }
bool IsCd(MediumKind kind) { return Facts(kind).cd; }
bool IsWritable(MediumKind kind) { return Facts(kind).writable; }
bool IsRewritable(MediumKind kind) { return Facts(kind).rewritable; }
bool IsRandomWritable(MediumKind kind) { return Facts(kind).randomWritable; }
int32_t CapacityOf(MediumKind kind) { return Facts(kind).capacity; }
const char* KindName(MediumKind kind) { return Facts(kind).name; }
bool KindFromName(const std::string& name, MediumKind& kind) {
  for (const auto& f : kKinds)
    if (name == f.name) {
      kind = f.kind;
      return true;
    }
  return false;
}

bool IsDataMode(TrackMode mode) { return mode != TrackMode::Audio; }
bool IsMode2(TrackMode mode) {
  return mode == TrackMode::Mode2Form1 || mode == TrackMode::Mode2Form2 || mode == TrackMode::Mode2Mixed;
}

int BlockSize(BlockFormat format) {
  switch (format) {
    case BlockFormat::User2048: return mmc::kUserDataSize;
    case BlockFormat::Mode2_2336: return mmc::kMode2FormlessSize;
    case BlockFormat::Raw2352: return mmc::kRawSectorSize;
  }
  return mmc::kRawSectorSize;
}

uint8_t Track::Control() const {
  uint8_t control = IsDataMode(mode) ? 0x04 : 0x00;
  if (copyPermitted) control |= 0x02;
  if (preEmphasis && !IsDataMode(mode)) control |= 0x01;
  return control;
}

Disc::Disc(MediumKind k) : kind(k), capacity(CapacityOf(k)) {}

int Disc::FirstTrackOfSession(int session) const {
  for (const auto& t : tracks)
    if (t.session == session) return t.number;
  return 0;
}

int Disc::LastTrackOfSession(int session) const {
  int last = 0;
  for (const auto& t : tracks)
    if (t.session == session) last = t.number;
  return last;
}

const Track* Disc::FindTrack(int number) const {
  // Numbers rise by one from the first track's, which is 1 except on a partial image.
  if (tracks.empty()) return nullptr;
  const int index = number - tracks.front().number;
  if (number < 1 || index < 0 || index >= int(tracks.size())) return nullptr;
  return &tracks[size_t(index)];
}

const Track* Disc::NextTrack(const Track& track) const {
  const Track* next = &track + 1;
  if (tracks.empty() || &track < tracks.data() || next >= tracks.data() + tracks.size()) return nullptr;
  return next;
}

const Track* Disc::TrackAt(int32_t lba) const {
  const Track* found = nullptr;
  for (const auto& t : tracks) {
    if (t.pregapStart > lba) break;
    found = &t;
  }
  if (found && lba >= TrackEnd(*found) && lba >= found->start) return nullptr;
  return found;
}

int32_t Disc::TrackEnd(const Track& track) const {
  if (track.open) return track.start + track.written;
  const Track* next = NextTrack(track);
  if (track.reserved && !next) return track.start + track.reservedSize;
  if (next && next->session == track.session) return next->start;
  for (const auto& s : sessions)
    if (s.number == track.session && s.closed) return s.leadOut;
  return track.start + track.written;
}

int32_t Disc::RecordedEnd() const {
  if (tracks.empty()) return 0;
  const Track& last = tracks.back();
  const Session* session = sessions.empty() ? nullptr : &sessions.back();
  if (session && session->closed) return session->leadOut;
  return TrackEnd(last);
}

int32_t Disc::NextWritableAddress() const {
  if (status == DiscStatus::Complete || !IsWritable(kind)) return -1;
  if (tracks.empty()) return 0;
  const Session& session = sessions.back();
  if (session.closed) {
    if (!IsCd()) return session.leadOut;
    return session.leadOut +
           (sessions.size() == 1 ? mmc::kFirstSessionLeadInOut : mmc::kLaterSessionLeadInOut);
  }
  const Track& last = tracks.back();
  if (last.open) return last.start + last.written;
  // A closed track in an open session: the next track starts after its pregap.
  return TrackEnd(last) + (IsCd() ? mmc::kLeadInOffset : 0);
}

int32_t Disc::FreeBlocks() const {
  const int32_t nwa = NextWritableAddress();
  if (nwa < 0) return 0;
  return std::max<int32_t>(0, capacity - nwa);
}

const Extent* Disc::ExtentAt(int32_t lba, int64_t& storeIndex, int32_t& run) const {
  auto it = std::upper_bound(extents.begin(), extents.end(), lba,
                             [](int32_t a, const Extent& e) { return a < e.lba; });
  if (it != extents.begin()) {
    const Extent& e = *(it - 1);
    if (lba < e.lba + e.count) {
      storeIndex = e.storeIndex + (lba - e.lba);
      run = e.lba + e.count - lba;
      return &e;
    }
  }
  run = it == extents.end() ? INT32_MAX : it->lba - lba;
  storeIndex = -1;
  return nullptr;
}

void Disc::MapExtent(Extent extent) {
  if (extent.count <= 0) return;
  const int32_t begin = extent.lba, end = extent.lba + extent.count;
  std::vector<Extent> result;
  for (const auto& e : extents) {
    const int32_t eEnd = e.lba + e.count;
    if (eEnd <= begin || e.lba >= end) {
      result.push_back(e);
      continue;
    }
    if (e.lba < begin) result.push_back({e.lba, begin - e.lba, e.store, e.storeIndex});
    if (eEnd > end) result.push_back({end, eEnd - end, e.store, e.storeIndex + (end - e.lba)});
  }
  // Grow the previous extent when the new one continues it in the same store.
  result.push_back(std::move(extent));
  std::sort(result.begin(), result.end(), [](const Extent& a, const Extent& b) { return a.lba < b.lba; });
  std::vector<Extent> merged;
  for (auto& e : result) {
    if (!merged.empty()) {
      Extent& prev = merged.back();
      if (prev.store == e.store && prev.lba + prev.count == e.lba && prev.storeIndex + prev.count == e.storeIndex) {
        prev.count += e.count;
        continue;
      }
    }
    merged.push_back(std::move(e));
  }
  extents = std::move(merged);
}

}  // namespace kestrune::soft

namespace kestrune::soft {

void Disc::AttachRecorded(std::shared_ptr<WritableStore> store) {
  recorded = std::move(store);
  if (!recorded) return;
  // The recorded store lies under every address; stores already mapped stay on top.
  const std::vector<Extent> existing = std::move(extents);
  extents.clear();
  MapExtent({-RecordedBase(), int32_t(RecordedBlocks()), recorded, 0});
  for (const auto& e : existing)
    if (e.store != recorded) MapExtent(e);
}

void Disc::MakeBlank() {
  status = DiscStatus::Blank;
  formatted = false;
  sessions.clear();
  tracks.clear();
  catalog.clear();
  cdTextPacks.clear();
  extents.clear();
  if (recorded) {
    recorded->clear();
    AttachRecorded(recorded);
  }
}

void Disc::MakeFormatted() {
  status = DiscStatus::Complete;
  formatted = true;
  sessions.assign(1, Session{1, 0x00, capacity, true});
  Track t;
  t.mode = TrackMode::Mode1;
  tracks.assign(1, t);
}

}  // namespace kestrune::soft

namespace kestrune::soft {

std::unique_ptr<Disc> BlankDisc(MediumKind kind) {
  auto disc = std::make_unique<Disc>(kind);
  disc->AttachRecorded(std::make_shared<MemoryWritableStore>(
      disc->IsCd() ? BlockFormat::Raw2352 : BlockFormat::User2048, disc->RecordedBlocks()));
  if (kind == MediumKind::DvdRam || kind == MediumKind::DvdPlusRw) disc->MakeFormatted();
  return disc;
}

}  // namespace kestrune::soft
