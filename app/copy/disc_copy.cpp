#include "copy/disc_copy.h"

#include <cstdio>
#include <filesystem>

#include "burn/burn_job.h"
#include "kestrune/cloneimage.h"
#include "kestrune/mmc.h"
#include "pellucor/datasource.h"
#include "pellucor/datasource_clonefile.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"

namespace mmc = kestrune::mmc;

namespace disccopy {

std::string DiscTypeName(int discType) {
  static const char* const kNames[] = {"AUDIO disc",   "DATA disc",         "MIXMODE disc", "CDEXTRA disc",
                                       "CDROMXA disc", "MULTISESSION disc", "UNKNOWN disc"};
  if (discType < 0 || discType >= int(std::size(kNames))) return {};
  return kNames[discType];
}

std::vector<TrackRow> TrackRows(DataSource& source) {
  std::vector<TrackRow> rows;
  SessionInfo sessions;
  source.GetSessionInfo(sessions);
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    const int first = session.GetFirstTrackNo(), last = session.GetLastTrackNo();
    for (int t = first; t <= last && t > 0; ++t) {
      const TocData::_Data* entry = session.GetTrackData(t);
      if (entry == nullptr) continue;
      TrackRow row;
      row.session = "Session " + std::to_string(s + 1);
      row.track = std::to_string(t);
      if (entry->is_audio_track()) {
        row.type = "AUDIO";
      } else {
        row.type = "DATA";
        if (source.OpenSession(s + 1) && source.OpenTrack(t)) {
          const MODE_FORM form = source.GetTrackModeForm();
          if (form == 0) row.type += "(Mode1)";
          else if (form == 1 || form == 2) row.type += "(Mode2)";
          source.CloseTrack();
        }
      }
      row.start = std::to_string(entry->GetStartPos());
      long end = 0;
      if (const TocData::_Data* next = t < last ? session.GetTrackData(t + 1) : nullptr) {
        end = next->GetStartPos() - 1;
      } else {
        const long leadOut = session.GetLeadOutStartPosEx();
        end = leadOut - 1;
        if (leadOut == 0 && s + 1 < sessions.GetSessionNum()) {
          if (const TocData::_Data* following = sessions[s + 1].GetTrackData(t + 1)) end = following->GetStartPos() - 1;
        }
      }
      row.end = std::to_string(end);
      rows.push_back(row);
    }
  }
  return rows;
}

TempImageSize TempImageSizeOf(CDevCmdROM& source) {
  TempImageSize size;
  const unsigned short medium = source.GetMediumType();
  size.sectorSize = mmc::IsCdProfile(medium) ? mmc::kRawSectorSize : mmc::kUserDataSize;
  SessionInfo sessions;
  if (source.GetSessionInfo(sessions) != 0 || sessions.GetSessionNum() == 0) return size;
  const long leadOut = sessions.back().GetLeadOutStartPosEx();
  if (leadOut <= 0) return size;
  size.sectors = uint64_t(leadOut);
  size.bytes = size.sectors * uint64_t(size.sectorSize);
  return size;
}

std::string CheckTempSpace(const std::string& path, uint64_t bytes) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const auto space = std::filesystem::space(folder, ec);
  if (ec) return {};
  // What this user may write (a root-reserved share of the volume is no room for the image).
  const uint64_t free = space.available;
  if (bytes < free) return {};
  char text[200];
  std::snprintf(text, sizeof text,
                "Current hard disc free space is only %.2f M, but the temp file size is %.2f M, please select another!",
                double(free / 1024 / 1024), double(bytes / 1024 / 1024));
  return text;
}

void DeleteTempFiles(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
  for (int part = 1;; ++part) {
    if (!std::filesystem::remove(kestrune::clone::PartPath(path, part), ec)) break;
  }
}

TempImageJob::TempImageJob(CDevCmdROM& source, std::string path, int sectorSize)
    : source_(source), path_(std::move(path)), sectorSize_(sectorSize),
      clone_(std::make_unique<DataSource_CloneFile>(path_)) {}

TempImageJob::~TempImageJob() = default;

unsigned long TempImageJob::Run() {
  const unsigned long result = clone_->GeneFile(&source_, sectorSize_);
  finished_.store(true);
  return result;
}

void TempImageJob::Cancel() {
  cancelled_.store(true);
  clone_->GeneFile_Stop();
}

int64_t TempImageJob::GetPos() const { return clone_->GeneFile_GetPos(); }

unsigned long TempImageJob::GetUnreadable() const { return clone_->GeneFile_GetUnreadable(); }

PrepareResult PrepareTargetDisc(CDevCmdROM* drive, const std::function<bool(CDevCmdRW& writer)>& erase) {
  auto* writer = dynamic_cast<CDevCmdRW*>(drive);
  if (writer == nullptr) {
    shell::MessageFromTable(shell::IDS_NOT_WRITER);
    return PrepareResult::Failed;
  }
  if (writer->TestUnitReady() != 0) {
    shell::MessageFromTable(shell::IDS_DEVICE_NOT_READY);
    return PrepareResult::Failed;
  }
  if (!burn::CanBurnDisc(writer)) {
    shell::MessageFromTable(shell::IDS_DISC_CANNOT_BURN);
    writer->Eject(true);
    return PrepareResult::Failed;
  }
  if (burn::IsBlankDisc(writer)) return PrepareResult::Ready;
  const int answer = shell::MessageFromTable(shell::IDS_ERASE_NOT_BLANK, shell::MB_YESNOCANCEL | shell::MB_ICONQUESTION);
  if (answer == shell::IDCANCEL) return PrepareResult::Cancelled;
  if (answer != shell::IDYES) return PrepareResult::Declined;
  // An erase that did not leave a blank disc is no preparation.
  if (!erase || !erase(*writer)) return PrepareResult::Failed;
  return burn::ProbeBlankDisc(writer) == burn::BlankState::Blank ? PrepareResult::Ready : PrepareResult::Failed;
}

}  // namespace disccopy
