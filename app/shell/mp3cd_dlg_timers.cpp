// The main window's timers: burn progress (1), erase progress (2), and the notices of the
// current drive's disc: a software drive's own, the kernel's device events for real drives,
// and a look at the drive now and then where neither comes.
#include <QApplication>
#include <algorithm>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QTimerEvent>

#include "kestrune/devcmd.h"
#include "kestrune/softdrive.h"
#include "platform/media_events.h"
#include "platform/sleep.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"

namespace {
constexpr int kBurnTimerMs = 50;
constexpr int kEraseTimerMs = 1000;
constexpr int kEraseBarHold = 98;
constexpr int kArrivalSettleMs = 2000;
}  // namespace

// Window timers keep the product's intervals; tests shrink them with the time scale.
int ScaledInterval(int ms) {
  const auto scaled = platform::Scaled(static_cast<unsigned long>(ms)).count() / 1000;
  return scaled < 1 ? 1 : static_cast<int>(scaled);
}

void CMP3CDDlg::StartBurnTimer() {
  if (!burnTimer_) burnTimer_ = startTimer(ScaledInterval(kBurnTimerMs));
}

void CMP3CDDlg::StartEraseTimer() {
  if (!eraseTimer_) eraseTimer_ = startTimer(ScaledInterval(kEraseTimerMs));
}

void CMP3CDDlg::StopTimer(int id) {
  int& timer = id == kBurnTimer ? burnTimer_ : eraseTimer_;
  if (timer) killTimer(timer);
  timer = 0;
}

void CMP3CDDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == burnTimer_ && burnTimer_) OnBurnTimer();
  else if (event->timerId() == eraseTimer_ && eraseTimer_) OnEraseTimer();
  else QDialog::timerEvent(event);
}

void CMP3CDDlg::OnBurnTimer() {
  if (!IsIdle()) {
    if (burnStatus_) {
      const BurnStatus status = burnStatus_();
      progress_->SetText(status.currentFile);
      progress_->SetPos(status.progress, 0);
    }
    return;
  }
  progress_->done(CDlgProgress1::kClosedByOwner);
  StopTimer(kBurnTimer);
}

void CMP3CDDlg::OnEraseTimer() {
  EraseStatus status;
  if (eraseStatus_) {
    status = eraseStatus_();
  } else {
    status.counted = eraseCounted_.load();
    status.counter = eraseCounter_.load();
    status.finished = status.counted && status.counter >= kCountedEraseEnd;
  }
  if (status.finished) {
    FinishErase();
    return;
  }
  // The bar shows the wipe's count, else the drive's figure, else it creeps on by one a tick;
  // it never goes back, and reaches 100 only when the erase is over.
  int pos = eProgress_->GetPos();
  if (status.counted) pos = std::max(pos, std::min(status.counter, kCountedEraseScale) * 100 / kCountedEraseScale);
  else if (status.percent >= 0) pos = std::max(pos, status.percent);
  else pos = pos + 1;
  eProgress_->SetPos(std::min(pos, kEraseBarHold));
}

void CMP3CDDlg::FinishErase() {
  eProgress_->SetPos(100);
  eProgress_->done(1);
  StopTimer(kEraseTimer);
  if (currentDevice_) currentDevice_->Eject(true);
}

namespace {

kestrune::soft::SoftDrive* SoftDriveOf(CDevCmdROM* drive) {
  return drive ? dynamic_cast<kestrune::soft::SoftDrive*>(&drive->GetTransport()) : nullptr;
}

bool IsMachineDrive(CDevCmdROM* drive) { return drive && drive->GetTransport().name().starts_with("/dev/"); }

}  // namespace

void CMP3CDDlg::StartMediaEvents() {
  mediaEvents_ = std::make_unique<platform::MediaEventSocket>();
  if (!mediaEvents_->IsOpen()) return;
  auto* notifier = new QSocketNotifier(mediaEvents_->Descriptor(), QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    for (const auto& notice : mediaEvents_->ReadNotices())
      if (!notice.ejectRequest) OnMediaNotice(notice.device);
  });
}

void CMP3CDDlg::WatchCurrentDrive() {
  kestrune::soft::SoftDrive* soft = SoftDriveOf(currentDevice_);
  if (soft == listenedDrive_) return;
  StopListening();
  if (!soft) return;
  // The drive may tell from a worker's thread: the notice is handed to the interface thread,
  // where the window is looked for again (it may have closed meanwhile).
  soft->SetMediaListener([window = QPointer<CMP3CDDlg>(this), name = soft->name()] {
    QMetaObject::invokeMethod(qApp, [window, name] {
      if (window) window->OnMediaNotice(name);
    }, Qt::QueuedConnection);
  });
  listenedDrive_ = soft;
}

void CMP3CDDlg::StopListening() {
  if (!listenedDrive_) return;
  // Only a drive still in the list: the list may have been rebuilt meanwhile.
  DevDeque& drives = DevDeque::Instance();
  for (int i = 0; i < drives.GetDevCount(); ++i) {
    CDevCmdROM* drive = drives.GetDequeItem(i);
    if (drive && &drive->GetTransport() == listenedDrive_) SoftDriveOf(drive)->SetMediaListener({});
  }
  listenedDrive_ = nullptr;
}

bool CMP3CDDlg::CurrentDriveSendsNotices() {
  if (SoftDriveOf(currentDevice_)) return true;
  return mediaEvents_ && mediaEvents_->IsOpen() && IsMachineDrive(currentDevice_);
}

// Only while no burn runs, outside the disc copy page, and for the drive shown. Long work
// always runs under a modal progress window: no look at the drive then, so that a worker's
// commands and their sense data are never interleaved with ours.
bool CMP3CDDlg::MayLookAtCurrentDrive() const {
  return currentDevice_ && IsIdle() && mode_ != kModeDiscCopy && currentDevice_->GetDeviceID() != 0 &&
         !QApplication::activeModalWidget();
}

void CMP3CDDlg::OnMediaNotice(const std::string& device) {
  if (!currentDevice_ || currentDevice_->GetTransport().name() != device || !MayLookAtCurrentDrive()) return;
  OnDeviceChange(currentDevice_->TestUnitReady() == 0);
}

void CMP3CDDlg::PollMedia() {
  // A drive that tells of its media itself is not asked.
  if (!MayLookAtCurrentDrive() || CurrentDriveSendsNotices()) {
    lastMediaReady_ = -1;
    watchedDevice_ = currentDevice_;
    return;
  }
  const int ready = currentDevice_->TestUnitReady() == 0 ? 1 : 0;
  const bool sameDrive = watchedDevice_ == currentDevice_;
  const int before = lastMediaReady_;
  watchedDevice_ = currentDevice_;
  lastMediaReady_ = ready;
  if (!sameDrive || before < 0 || before == ready) return;
  OnDeviceChange(ready == 1);
}

void CMP3CDDlg::OnDeviceChange(bool arrival) {
  auto refresh = [this] {
    RefreshPage();
    FillSpeedList();
  };
  if (!arrival) {
    refresh();
    return;
  }
  // A disc that has just arrived needs a moment before it answers well.
  QTimer::singleShot(ScaledInterval(kArrivalSettleMs), this, refresh);
}
