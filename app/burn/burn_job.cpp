#include "burn/burn_job.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "burn/burn_file.h"
#include "burn/image_tracks.h"
#include "copy/copyburn.h"
#include "kestrune/mmc.h"
#include "platform/tempfiles.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"

namespace mmc = kestrune::mmc;

namespace burn {

namespace {

constexpr int kDvdDefaultSpeed = mmc::kDvdSpeedUnit;
constexpr int kCdDefaultSpeed = 704;
// Sectors that hold nothing on a blank random-writable disc.
constexpr long kBlankProbeSectors[] = {16, 256, 512};
constexpr unsigned long kOverPollMs = 5000;

void Show(int id, unsigned style = shell::MB_OK | shell::MB_ICONINFORMATION) { shell::MessageFromTable(id, style); }

}  // namespace

bool CheckDeviceReady(CDevCmdROM* drive) {
  if (drive == nullptr) return false;
  if (drive->TestUnitReady() == 0) return true;
  Show(shell::IDS_DEVICE_NOT_READY);
  return false;
}

bool CanBurnDisc(CDevCmdRW* writer) {
  if (writer == nullptr) return false;
  switch (writer->GetMediumType()) {
    case mmc::kProfileNone:
    case mmc::kProfileCdRom:
    case mmc::kProfileDvdRom:
    case mmc::kProfileDdCdRom:
    case mmc::kProfileDdCdR:
    case mmc::kProfileDdCdRw: return false;
    case mmc::kProfileCdR:
    case mmc::kProfileDvdR:
    case mmc::kProfileDvdPlusR: return IsBlankDisc(writer);
    default: return true;
  }
}

BlankState ProbeBlankDisc(CDevCmdRW* writer) {
  if (writer == nullptr) return BlankState::NotBlank;
  if (writer->GetDeviceID() == 0) return BlankState::Blank;
  const unsigned short medium = writer->GetMediumType();
  if (medium == mmc::kProfileDvdPlusRw || medium == mmc::kProfileDvdRam) {
    // A DVD drive reads these with READ(10) (READ CD is for CDs); a sector that cannot be
    // read holds nothing written.
    std::vector<uint8_t> sector(mmc::kUserDataSize);
    for (long lba : kBlankProbeSectors) {
      std::fill(sector.begin(), sector.end(), 0);
      if (writer->ReadCD_10(sector.data(), mmc::kUserDataSize, 1, lba) != 0) continue;
      for (uint8_t byte : sector)
        if (byte != 0) return BlankState::NotBlank;
    }
    return BlankState::Blank;
  }
  DISC_INFO info;
  if (writer->ReadDiscInfo(info) != 0) return BlankState::Unknown;
  return info.IsBlank() ? BlankState::Blank : BlankState::NotBlank;
}

bool IsBlankDisc(CDevCmdRW* writer) {
  const BlankState state = ProbeBlankDisc(writer);
  if (state == BlankState::Unknown) Show(shell::IDS_READ_DISC_INFO_ERROR);
  return state == BlankState::Blank;
}

TargetCheck CheckBurnTarget(CDevCmdROM* drive, int mode) {
  auto* writer = dynamic_cast<CDevCmdRW*>(drive);
  if (writer == nullptr) {
    Show(shell::IDS_NOT_WRITER);
    return TargetCheck::Refused;
  }
  if (!CheckDeviceReady(writer)) {
    writer->Eject(true);
    return TargetCheck::Refused;
  }
  if (!CanBurnDisc(writer)) {
    Show(shell::IDS_DISC_CANNOT_BURN);
    writer->Eject(true);
    return TargetCheck::Refused;
  }
  if (mode == kModeAudioCd && !mmc::IsWritableCdProfile(writer->GetMediumType())) {
    Show(shell::IDS_AUDIO_CD_WRONG_DISC);
    return TargetCheck::Refused;
  }
  if (!IsBlankDisc(writer)) {
    if (shell::MessageFromTable(shell::IDS_ERASE_NOT_BLANK, shell::MB_OKCANCEL | shell::MB_ICONQUESTION) !=
        shell::IDOK)
      return TargetCheck::Refused;
    return TargetCheck::EraseFirst;
  }
  return TargetCheck::Ready;
}

int BurnWriteSpeed(unsigned short medium, int multiple, int speedListEntries, unsigned char deviceId) {
  if (mmc::WriteSpeedUnit(medium) == 0) return 0;
  if (speedListEntries >= 2 && deviceId != 0) return mmc::WriteSpeed(medium, multiple);
  return mmc::IsWritableDvdProfile(medium) ? kDvdDefaultSpeed : kCdDefaultSpeed;
}

BurnJob::BurnJob(Options options) : options_(std::move(options)) {}

BurnJob::~BurnJob() {
  if (!temporaryProject_.empty()) std::remove(temporaryProject_.c_str());
}

void BurnJob::Cancel() {
  cancelled_.store(true);
  mana_.BurnStop();
  {
    std::lock_guard<std::mutex> lock(sessionJobMutex_);
    if (sessionJob_ != nullptr) sessionJob_->Cancel();
  }
  idle_.store(true);
}

BurnJob::Progress BurnJob::GetProgress() const {
  Progress progress;
  progress.burning = burning_.load();
  progress.session = session_.load();
  progress.track = track_.load();
  progress.tracks = tracks_.load();
  progress.tracksDone = tracksDone_.load();
  progress.totalSectors = totalSectors_.load();
  progress.sectorsDone = sectorsBefore_.load();
  if (progress.burning) {
    progress.percent = static_cast<int>(mana_.GetBurnProgress());
    progress.text = mana_.GetCurrBurnFile();
    progress.sectorsDone += mana_.GetBurnedSectors();
  }
  std::lock_guard<std::mutex> lock(sessionJobMutex_);
  if (sessionJob_ != nullptr) {
    // A whole session is written at once: its tracks count as done when it ends.
    const auto copy = sessionJob_->GetProgress();
    progress.burning = copy.burning;
    progress.percent = copy.percent;
    progress.text = copy.text;
    progress.session = copy.session;
    progress.tracksDone = 0;
    progress.sectorsDone = 0;
    for (const SessionSpan& span : sessionSpans_) {
      if (span.session < copy.session) {
        progress.tracksDone += span.tracks;
        progress.sectorsDone += span.sectors;
      } else if (span.session == copy.session) {
        progress.sectorsDone += span.sectors * uint64_t(std::clamp(copy.percent, 0, 100)) / 100;
        progress.track = progress.tracksDone + 1;
      }
    }
  }
  return progress;
}

BurnJob::Result BurnJob::Finish(Result& result, Outcome outcome, int messageId) {
  // A disc that could not be closed is reported also after a cancel: what was written may
  // not be readable.
  if (cancelled_.load() && outcome != Outcome::Completed && result.endResult == 0) outcome = Outcome::Cancelled;
  result.outcome = outcome;
  if (outcome != Outcome::Cancelled && messageId != 0) Show(messageId);
  // The temporary project is our own scratch file: it goes on every way out.
  if (!temporaryProject_.empty()) {
    std::remove(temporaryProject_.c_str());
    temporaryProject_.clear();
  }
  burning_.store(false);
  idle_.store(true);
  return result;
}

BurnJob::Result BurnJob::BurnThread() {
  Result result;
  CDevCmdRW* writer = options_.writer;
  if (writer == nullptr) return Finish(result, Outcome::Failed, shell::IDS_BURN_FAILED);

  // The project, or the image file.
  const bool imageMode = !options_.imagePath.empty();
  std::string project = options_.projectPath;
  if (!imageMode && project.empty()) {
    project = platform::NewTempFileName("tvd");
    temporaryProject_ = project;
    if (!options_.saveProject || !options_.saveProject(project))
      return Finish(result, Outcome::Failed, shell::IDS_BURN_FAILED);
  }

  // The tracks are measured with the burn manager's own source, so that a data track's image,
  // laid out to measure it, is burned from that layout instead of being laid out again.
  BurnFile& source = mana_.GetSource();
  std::unique_ptr<CDevCmdRW> reader = NewImageFileDrive();
  if (imageMode) {
    // Only an existing file is an image to read (a new path would be an image to write).
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options_.imagePath, ec) || !reader->SetImageFile(options_.imagePath))
      return Finish(result, Outcome::InvalidImage, shell::IDS_INVALID_IMAGE);
    source.SetDevice(reader.get());
  } else {
    source.SetProject(project, options_.compilationFolder);
  }

  // Sum the lengths of all tracks.
  struct TrackRef {
    int session, track;
    uint32_t length;
    bool audio;
  };
  std::vector<TrackRef> tracks;
  uint64_t total = 0;
  for (int s = source.GetFirstSession(); s >= 1 && s <= source.GetLastSession(); ++s) {
    if (!source.OpenSession(s)) return Finish(result, Outcome::Failed, shell::IDS_BURN_FAILED);
    for (int t = source.GetFirstTrack(); t >= 1 && t <= source.GetLastTrack(); ++t) {
      // A track that cannot be opened cannot be burned either: say so now, before the disc
      // is touched.
      if (!source.OpenTrack(t)) {
        result.failedSession = s;
        result.failedTrack = t;
        source.CloseSession();
        return Finish(result, Outcome::Failed, shell::IDS_BURN_FAILED);
      }
      const uint32_t length = source.GetTrackLength();
      const bool audio = source.GetTrackKind() == kTrackAudio;
      total += length;
      source.CloseTrack();
      tracks.push_back({s, t, length, audio});
    }
    source.CloseSession();
  }
  result.totalSectors = total;
  totalSectors_.store(total);
  tracks_.store(static_cast<int>(tracks.size()));
  // Nothing to burn is no success.
  if (tracks.empty()) return Finish(result, Outcome::Failed, shell::IDS_BURN_FAILED);

  // What an image's tracks are: anything but one mode 1 data track is written raw, session
  // at once, so that it keeps its sector forms, pregaps and positions.
  const ImageTracks imageTracks = imageMode ? InspectImageTracks(*reader) : ImageTracks{};
  const bool sessionAtOnce = imageMode && NeedsSessionAtOnce(imageTracks);

  // A DVD takes one data track, written from its start (a reserved or formatted track at
  // address 0): a second track would land on the first, and CD audio sectors and mode 2
  // sectors are no DVD sectors. Such a source is refused before the disc is touched.
  if (mmc::IsWritableDvdProfile(writer->GetMediumType())) {
    const bool audio = std::any_of(tracks.begin(), tracks.end(), [](const TrackRef& t) { return t.audio; });
    if (audio) return Finish(result, Outcome::UnsuitableMedium, shell::IDS_AUDIO_CD_WRONG_DISC);
    if (imageTracks.mode2) {
      if (!cancelled_.load()) shell::MessageFromText(kMode2NeedsCdText);
      return Finish(result, Outcome::UnsuitableMedium, 0);
    }
    if (tracks.size() > 1) {
      if (!cancelled_.load())
        shell::MessageFromText(std::string(kDvdOneTrackText) + " (" + std::to_string(tracks.size()) + " tracks)");
      return Finish(result, Outcome::UnsuitableMedium, 0);
    }
  }

  // The blank disc must hold it with room to spare.
  unsigned long capacity = 0;
  if (writer->GetBlackDiscCapacity(capacity) != 0) return Finish(result, Outcome::CapacityUnknown, shell::IDS_BLANK_CAPACITY_ERROR);
  result.capacity = capacity;
  if (total + kCapacitySpare > capacity) {
    writer->Eject(true);
    return Finish(result, Outcome::CapacityTooSmall, shell::IDS_CAPACITY_NOT_ENOUGH);
  }

  const int speed = BurnWriteSpeed(writer->GetMediumType(), options_.speedMultiple, options_.speedListEntries,
                                   writer->GetDeviceID());
  result.speed = speed;

  if (sessionAtOnce) {
    std::vector<SessionSpan> spans;
    for (const TrackRef& ref : tracks) {
      if (spans.empty() || spans.back().session != ref.session) spans.push_back({ref.session, 0, 0});
      spans.back().tracks++;
      spans.back().sectors += ref.length;
    }
    return BurnSessionAtOnce(result, *reader, std::move(spans));
  }

  // Every track of every session in order.
  for (const TrackRef& ref : tracks) {
    if (cancelled_.load()) break;
    session_.store(ref.session);
    track_.store(ref.track);
    const bool prepared = imageMode ? mana_.BurnPrepare(ref.session, ref.track, reader.get(), writer)
                                    : mana_.BurnPrepare(project, ref.session, ref.track, writer,
                                                        options_.compilationFolder);
    if (!prepared) {
      result.failedSession = ref.session;
      result.failedTrack = ref.track;
      return Finish(result, Outcome::Failed, shell::IDS_BURN_FAILED);
    }
    if (&ref == &tracks.back() && !imageMode && options_.compilationFolderDone) options_.compilationFolderDone();
    writer->SetWriteSpeed(speed);
    const unsigned long begin = mana_.BurnBegin();
    if (begin != 0) {
      result.failedSession = ref.session;
      result.failedTrack = ref.track;
      result.beginResult = begin;
      return Finish(result, Outcome::Failed, shell::IDS_BURN_FAILED);
    }
    burning_.store(true);
    mana_.Burn();
    // A cancel that came while the track was being prepared (which clears the stop).
    if (cancelled_.load()) mana_.BurnStop();
    while (!mana_.WaitOver(kOverPollMs)) {
    }
    const unsigned long end = mana_.BurnEnd();
    burning_.store(false);
    result.unreadableSectors += mana_.GetUnreadableSectors();
    if (mana_.IsFailed()) {
      // The burn manager has shown its message once already.
      result.failedSession = ref.session;
      result.failedTrack = ref.track;
      result.writeFailed = true;
      result.writeSense = mana_.GetFailSense();
      result.sourceFailure = mana_.GetSourceFailure();
      return Finish(result, Outcome::Failed, 0);
    }
    if (end != 0) {
      // The cache never reached the disc, or the track or session is left open.
      const BurnMana::EndFailure failure = mana_.GetEndFailure();
      result.failedSession = ref.session;
      result.failedTrack = ref.track;
      result.endResult = end;
      result.endCommand = failure.command;
      result.endSense = failure.sense;
      return Finish(result, Outcome::Failed, shell::IDS_BURN_FAILED);
    }
    if (cancelled_.load()) break;
    sectorsBefore_ += ref.length;
    result.tracksWritten++;
    tracksDone_.store(result.tracksWritten);
  }
  if (cancelled_.load()) return Finish(result, Outcome::Cancelled, 0);
  return Finish(result, Outcome::Completed, 0);
}

BurnJob::Result BurnJob::BurnSessionAtOnce(Result& result, CDevCmdROM& reader, std::vector<SessionSpan> sessions) {
  result.sessionAtOnce = true;
  disccopy::CopyBurnJob::Options options;
  options.writer = options_.writer;
  options.sourceDrive = &reader;
  options.sourceIsDrive = true;
  options.sourceComplete = true;  // an image is a finished disc: its last session is closed
  options.speedMultiple = options_.speedMultiple;
  disccopy::CopyBurnJob job(options);
  {
    std::lock_guard<std::mutex> lock(sessionJobMutex_);
    sessionSpans_ = std::move(sessions);
    sessionJob_ = &job;
    // A cancel that came before the job could be reached.
    if (cancelled_.load()) job.Cancel();
  }
  burning_.store(true);
  const disccopy::CopyBurnJob::Result copy = job.Run();
  burning_.store(false);
  int tracksWritten = 0;
  uint64_t sectorsWritten = 0;
  {
    std::lock_guard<std::mutex> lock(sessionJobMutex_);
    sessionJob_ = nullptr;
    for (const SessionSpan& span : sessionSpans_) {
      if (span.session > copy.sessionsWritten) break;
      tracksWritten += span.tracks;
      sectorsWritten += span.sectors;
    }
  }
  result.tracksWritten = tracksWritten;
  tracksDone_.store(tracksWritten);
  sectorsBefore_.store(sectorsWritten);
  result.unreadableSectors += copy.unreadableSectors;
  result.failedSession = copy.failedSession;
  result.beginResult = copy.beginResult;
  result.endResult = copy.endResult;
  result.writeFailed = copy.writeFailed;
  result.writeSense = copy.writeSense;
  if (copy.messageId == disccopy::kMsgCopyOver) {
    // As after the track-at-once burn's last session: the finished disc comes out.
    options_.writer->Eject(true);
    return Finish(result, Outcome::Completed, 0);
  }
  return Finish(result, Outcome::Failed, shell::IDS_BURN_FAILED);
}

}  // namespace burn
