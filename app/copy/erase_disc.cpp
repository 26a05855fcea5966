#include "copy/erase_disc.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "burn/burn_job.h"
#include "kestrune/mmc.h"
#include "platform/sleep.h"
#include "shell/core/string_table.h"

namespace mmc = kestrune::mmc;

namespace disccopy {

namespace {

constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscqBecomingReady = 0x01;
constexpr uint8_t kAscqFormatInProgress = 0x04;
// A write the drive refused because it was still busy is tried again this often.
constexpr int kWriteAttempts = 5;
constexpr unsigned long kWriteRetryMs = 100;

// The DVD-RAM write parameters: session at once, and the bytes 05 00 00 01 / 00 00 08 00
// (track mode 5, buffer-underrun protection, mode 1 blocks).
WriteParam DvdRamWriteParam() {
  constexpr uint32_t kSessionAtOnce = 2;
  constexpr uint8_t kTrackMode = 0x05, kBlockMode1 = 0x08;
  WriteParam param;
  param.writeType = kSessionAtOnce;
  param.SetTrackMode(kTrackMode);
  param.SetUnderrunProtection(true);
  param.SetDataBlockType(kBlockMode1);
  return param;
}

bool DriveIsBusy(const SenseData_tag& sense) {
  return sense.key == mmc::kSenseNotReady && sense.asc == mmc::kAscNotReady &&
         (sense.ascq == kAscqBecomingReady || sense.ascq == kAscqFormatInProgress ||
          sense.ascq == mmc::kAscqOperationInProgress || sense.ascq == mmc::kAscqLongWriteInProgress);
}

std::string SenseText(const CDevCmdROM& drive) {
  const SenseData_tag sense = drive.GetSenseData();
  char text[64];
  std::snprintf(text, sizeof text, " (sense %X/%02X/%02X)", sense.key, sense.asc, sense.ascq);
  return text;
}

}  // namespace

ReadyWait WaitUntilReady(CDevCmdROM& drive, const ReadyLimits& limits, const std::function<bool()>& cancelled,
                         const std::function<void(int percent)>& progress) {
  // Time is counted in polls: the time since the drive last moved, and whether it ever said
  // how far it had come.
  unsigned long still = 0, withoutMedium = 0;
  bool indicated = false;
  int last = -1;
  for (;;) {
    if (cancelled && cancelled()) return ReadyWait::Cancelled;
    if (drive.TestUnitReady() == 0) {
      if (progress) progress(100);
      return ReadyWait::Ready;
    }
    const SenseData_tag sense = drive.GetSenseData();
    uint16_t done = 0;
    if (drive.GetProgressIndication(done)) {
      indicated = true;
      if (int(done) != last) {
        last = done;
        still = 0;
        if (progress) progress(int(uint32_t(done) * 100 / 0x10000));
      }
    }
    if (sense.key == mmc::kSenseNotReady && sense.asc == kAscMediumNotPresent) {
      if (withoutMedium >= limits.noMediumMs) return ReadyWait::NoMedium;
      withoutMedium += limits.pollMs;
    } else {
      withoutMedium = 0;
    }
    if (still >= (indicated ? limits.stallMs : limits.withoutProgressMs)) return ReadyWait::Stalled;
    platform::Sleep(limits.pollMs);
    still += limits.pollMs;
  }
}

std::string EraseMessage(EraseJob::Outcome outcome) {
  switch (outcome) {
    case EraseJob::Outcome::Erased: return {};
    case EraseJob::Outcome::DeviceCannotErase: return shell::LoadString(shell::IDS_DEVICE_CANNOT_ERASE);
    case EraseJob::Outcome::NotReady: return shell::LoadString(shell::IDS_DEVICE_NOT_READY);
    case EraseJob::Outcome::DiscCannotErase: return shell::LoadString(shell::IDS_DISC_CANNOT_ERASE);
    case EraseJob::Outcome::DvdRamParamFailed: return shell::LoadString(shell::IDS_ERASE_DVDRAM_FAILED);
    case EraseJob::Outcome::Failed: return shell::LoadString(shell::IDS_ERASE_ERROR);
    case EraseJob::Outcome::DriveStalled: return kDriveStalledText;
  }
  return {};
}

EraseJob::EraseJob(Options options) : options_(std::move(options)) {}

EraseJob::Method EraseJob::MethodFor(unsigned short medium) {
  switch (medium) {
    case mmc::kProfileCdRw:
    case mmc::kProfileDvdRwRestricted:
    case mmc::kProfileDvdRwSequential:
    case mmc::kProfileDvdRwDl: return Method::Blank;
    case mmc::kProfileDvdPlusRw: return Method::FormatAndWipe;
    case mmc::kProfileDvdRam: return Method::Wipe;
    default: return Method::None;
  }
}

EraseJob::Progress EraseJob::GetProgress() const {
  Progress progress;
  progress.method = static_cast<Method>(method_.load());
  progress.counted = counted_.load();
  progress.wipeCount = wipeCount_.load();
  progress.indicated = indicated_.load();
  progress.percent = percent_.load();
  progress.finished = finished_.load();
  return progress;
}

EraseJob::Result EraseJob::Finish(Result& result, Outcome outcome) {
  result.outcome = outcome;
  switch (outcome) {
    case Outcome::Erased: result.messageId = 0; break;
    case Outcome::DeviceCannotErase: result.messageId = shell::IDS_DEVICE_CANNOT_ERASE; break;
    case Outcome::NotReady: result.messageId = shell::IDS_DEVICE_NOT_READY; break;
    case Outcome::DiscCannotErase: result.messageId = shell::IDS_DISC_CANNOT_ERASE; break;
    case Outcome::DvdRamParamFailed: result.messageId = shell::IDS_ERASE_DVDRAM_FAILED; break;
    case Outcome::Failed: result.messageId = shell::IDS_ERASE_ERROR; break;
    case Outcome::DriveStalled: result.messageId = 0; break;
  }
  result.message = EraseMessage(outcome);
  if (outcome == Outcome::Erased) percent_.store(100);
  finished_.store(true);
  return result;
}

void EraseJob::NoteFailure(Result& result, const char* what) {
  result.detail = std::string(what) + " failed" + SenseText(*options_.writer);
}

// Wait for the drive after a long command; false (with the outcome noted in detail) when it
// does not become ready.
bool EraseJob::Wait(Result& result) {
  const ReadyWait wait = WaitUntilReady(*options_.writer, options_.limits, {}, [this](int percent) {
    indicated_.store(true);
    if (!counted_.load()) percent_.store(percent);
  });
  if (wait == ReadyWait::Ready) return true;
  result.detail = wait == ReadyWait::NoMedium ? "the disc is gone from the drive" : "the drive is still busy";
  return false;
}

EraseJob::Outcome EraseJob::Wipe(Result& result) {
  CDevCmdRW& writer = *options_.writer;
  wipeCount_.store(0);
  counted_.store(true);
  percent_.store(0);
  const std::vector<uint8_t> zeros(size_t(kWipeBlock) * mmc::kUserDataSize, 0);
  for (int start = 0; start < kWipeSectors; start += kWipeBlock) {
    unsigned long rc = 0;
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
      rc = writer.Write(start, zeros.data(), static_cast<unsigned long>(zeros.size()), kWipeBlock);
      if (rc == 0 || !DriveIsBusy(writer.GetSenseData())) break;
      ++result.failedWrites;
      platform::Sleep(kWriteRetryMs);
    }
    if (rc != 0) {
      // A wipe that could not write leaves the old file system readable: the disc is not erased.
      ++result.failedWrites;
      NoteFailure(result, ("WRITE at sector " + std::to_string(start)).c_str());
      return Outcome::Failed;
    }
    wipeCount_.fetch_add(kWipeBlock);
    percent_.store(std::min(100, wipeCount_.load() * 100 / (kWipeSectors - kWipeBlock)));
  }
  if (writer.SynCache() != 0) {
    NoteFailure(result, "SYNCHRONIZE CACHE");
    return Outcome::Failed;
  }
  if (!Wait(result)) return Outcome::DriveStalled;
  // A formatted disc may have nothing to close; a refusal of the close is no failure.
  if (writer.CloseSession(0) != 0 && writer.GetSenseData().key != mmc::kSenseIllegalRequest) {
    NoteFailure(result, "CLOSE TRACK/SESSION");
    return Outcome::Failed;
  }
  if (!Wait(result)) return Outcome::DriveStalled;
  wipeCount_.fetch_add(1);
  return Outcome::Erased;
}

EraseJob::Result EraseJob::Run() {
  Result result;
  CDevCmdRW* writer = options_.writer;
  if (writer == nullptr || writer->GetDeviceID() == 0) return Finish(result, Outcome::DeviceCannotErase);
  const int type = writer->GetDevType();
  if (type == DEV_CDROM || type == DEV_DVDROM) return Finish(result, Outcome::DeviceCannotErase);
  if (writer->TestUnitReady() != 0) return Finish(result, Outcome::NotReady);

  result.medium = writer->GetMediumType();
  result.method = MethodFor(result.medium);
  method_.store(static_cast<int>(result.method));
  switch (result.method) {
    case Method::None: return Finish(result, Outcome::DiscCannotErase);
    case Method::Blank:
      if (writer->Blank(options_.full ? BLANK_FULL : BLANK_MINIMAL) != 0) {
        NoteFailure(result, "BLANK");
        return Finish(result, Outcome::Failed);
      }
      if (!Wait(result)) return Finish(result, Outcome::DriveStalled);
      break;
    case Method::FormatAndWipe:
      if (writer->FormatUnit() != 0) {
        NoteFailure(result, "FORMAT UNIT");
        return Finish(result, Outcome::Failed);
      }
      if (!Wait(result)) return Finish(result, Outcome::DriveStalled);
      if (const Outcome wiped = Wipe(result); wiped != Outcome::Erased) return Finish(result, wiped);
      break;
    case Method::Wipe:
      if (writer->SetWriteParam(DvdRamWriteParam()) != 0) {
        NoteFailure(result, "MODE SELECT");
        return Finish(result, Outcome::DvdRamParamFailed);
      }
      if (const Outcome wiped = Wipe(result); wiped != Outcome::Erased) return Finish(result, wiped);
      break;
  }
  // The disc must now read as blank; anything else is no erase.
  if (burn::ProbeBlankDisc(writer) != burn::BlankState::Blank) {
    result.detail = "the disc does not read as blank afterwards";
    return Finish(result, Outcome::Failed);
  }
  return Finish(result, Outcome::Erased);
}

}  // namespace disccopy
