#include "copy/copyburn.h"

#include <algorithm>
#include <memory>

#include "kestrune/mmc.h"
#include "pellucor/burnmana_sao.h"
#include "pellucor/datasource.h"
#include "pellucor/datasource_clonefile.h"
#include "platform/sleep.h"

namespace mmc = kestrune::mmc;

namespace disccopy {

namespace {

constexpr unsigned long kCapacityReserve = 1024;
constexpr long kSessionStartAddress = -150;
constexpr unsigned long kFirstPollMs = 2000;
constexpr unsigned long kPollMs = 1000;

}  // namespace

const char* MessageText(int id) {
  switch (id) {
    case kMsgDeviceNotReady: return "Device not Ready,Please try again!";
    case kMsgCapacity: return "the Capacity of this disc is not enough! please retry!";
    case kMsgBurnFailed: return "Burn file is failed! please try again.";
    case kMsgBlankSource: return "the source disc is blank disc, copy abort!";
    case kMsgCopyOver: return "Copy disc over!";
    default: return "";
  }
}

int CopyWriteSpeed(int multiple, unsigned short writerMedium) {
  if (mmc::IsWritableDvdProfile(writerMedium)) return multiple * mmc::kDvdSpeedUnit;
  if (mmc::IsWritableCdProfile(writerMedium)) return multiple * mmc::kCdSpeedUnit;
  return 0;
}

int CheckSourceDisc(CDevCmdROM& source, bool& complete) {
  complete = true;
  if (source.TestUnitReady() != 0) return kMsgDeviceNotReady;
  DISC_INFO info;
  if (source.ReadDiscInfo(info) == 0) {
    const uint8_t status = info.DiscStatus();
    if (status == mmc::kDiscStatusBlank) return kMsgBlankSource;
    complete = status == mmc::kDiscStatusComplete;
  }
  return 0;
}

std::string CheckDvdTarget(unsigned short writerMedium, CD_TYPE sourceDiscType) {
  if (mmc::IsWritableCdProfile(writerMedium) || sourceDiscType == CD_DATA) return {};
  return std::string(CdTypeText(sourceDiscType)) + " can't be recorded to DVD disc!";
}

CapacityCheck CheckCapacity(DataSource& source, CDevCmdRW& writer) {
  CapacityCheck check;
  SessionInfo sessions;
  source.GetSessionInfo(sessions);
  if (sessions.GetSessionNum() == 0) return check;
  const long leadOut = sessions.back().GetLeadOutStartPosEx();
  if (leadOut == 0) return check;
  check.needed = static_cast<unsigned long>(leadOut);
  unsigned long capacity = 0;
  if (writer.GetBlackDiscCapacity(capacity) != 0) return check;
  check.capacity = capacity;
  // Computed as the drive's unsigned 32-bit numbers: a capacity below the reserve leaves no room.
  const uint32_t room = static_cast<uint32_t>(capacity) - static_cast<uint32_t>(kCapacityReserve);
  if (capacity < kCapacityReserve || static_cast<uint32_t>(leadOut) > room) {
    check.pass = false;
    writer.Eject(true);
  }
  return check;
}

CopyBurnJob::CopyBurnJob(Options options) : options_(std::move(options)) {}

CopyBurnJob::~CopyBurnJob() = default;

void CopyBurnJob::SetBurner(BurnMana_SAO* burner, int session) {
  std::lock_guard<std::mutex> lock(burnerMutex_);
  burner_ = burner;
  burnerSession_ = session;
}

void CopyBurnJob::Cancel() {
  cancelled_.store(true);
  {
    std::lock_guard<std::mutex> lock(burnerMutex_);
    if (burner_ != nullptr) burner_->BurnStop();
  }
  finished_.store(true);
}

CopyBurnJob::Progress CopyBurnJob::GetProgress() const {
  Progress progress;
  progress.sessions = sessions_.load();
  std::lock_guard<std::mutex> lock(burnerMutex_);
  if (burner_ == nullptr) return progress;
  progress.burning = true;
  progress.session = burnerSession_;
  progress.text = burner_->GetCurrBurnFile();
  // The engine counts the padding of the session's last block too; a bar stops at 100.
  progress.percent = std::min(burner_->GetBurnProgress(), 100);
  return progress;
}

CopyBurnJob::Result CopyBurnJob::Run() {
  Result result;
  auto finish = [&](int messageId) {
    result.messageId = cancelled_.load() ? 0 : messageId;
    result.cancelled = cancelled_.load();
    finished_.store(true);
    return result;
  };
  CDevCmdRW* writer = options_.writer;
  if (writer == nullptr) return finish(kMsgBurnFailed);
  const int speed = CopyWriteSpeed(options_.speedMultiple, writer->GetMediumType());

  std::unique_ptr<DataSource> source;
  if (options_.sourceIsDrive) {
    if (options_.sourceDrive == nullptr) return finish(kMsgBurnFailed);
    source = std::make_unique<DataSource_Device>(options_.sourceDrive);
  } else {
    source = std::make_unique<DataSource_CloneFile>(options_.imagePath);
  }
  const int sessions = source->GetSessionNum();
  sessions_.store(sessions);
  // A source without sessions has nothing to copy; saying "Copy disc over!" would be wrong.
  if (sessions == 0) return finish(kMsgBurnFailed);

  for (int n = 1; n <= sessions; ++n) {
    if (cancelled_.load()) return finish(0);
    writer->SetWriteSpeed(speed);
    const bool multiSession = !(n == sessions && options_.sourceComplete);
    auto burner = std::make_unique<BurnMana_SAO>(source.get(), writer, n, multiSession, kSessionStartAddress);
    const unsigned long begin = burner->BurnBegin();
    if (begin != 0) {
      result.failedSession = n;
      result.beginResult = begin;
      return finish(kMsgBurnFailed);
    }
    SetBurner(burner.get(), n);
    burner->Burn();
    // The writer starts at the latest two seconds after the generator; then look once a
    // second (and at once when the burn ends).
    if (!burner->WaitOver(kFirstPollMs)) {
      while (!burner->WaitOver(kPollMs)) {
      }
    }
    const unsigned long end = burner->BurnEnd();
    SetBurner(nullptr, 0);
    result.unreadableSectors += burner->GetUnreadableSectors();
    if (burner->IsFailed()) {
      result.failedSession = n;
      result.writeFailed = true;
      result.writeSense = burner->GetFailSense();
      return finish(kMsgBurnFailed);
    }
    if (end != 0) {
      result.failedSession = n;
      result.endResult = end;
      return finish(kMsgBurnFailed);
    }
    if (cancelled_.load()) return finish(0);
    result.sessionsWritten = n;
  }
  return finish(kMsgCopyOver);
}

}  // namespace disccopy
