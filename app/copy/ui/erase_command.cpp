#include "copy/ui/erase_command.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <thread>

#include "burn/burn_job.h"
#include "copy/erase_disc.h"
#include "kestrune/devcmd.h"
#include "platform/sleep.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"
#include "shell/task_page.h"

namespace erasecmd {

namespace {

constexpr unsigned long kEventSliceMs = 20;

void ShowResult(const disccopy::EraseJob::Result& result) {
  if (result.messageId != 0) shell::MessageFromTable(result.messageId);
  else shell::MessageFromText(result.message);
}

MainCommandRegistration registration(MainCommand::Erase, [](CMP3CDDlg& window) { EraseWriterDisc(window, false); });

}  // namespace

bool RunOffInterfaceThread(const std::function<bool()>& work) {
  std::atomic<bool> done{false};
  bool answer = false;
  std::thread worker([&] {
    answer = work();
    done.store(true);
  });
  while (!done.load()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(kEventSliceMs));
    platform::Sleep(kEventSliceMs);
  }
  worker.join();
  return answer;
}

bool EraseWriterDisc(CMP3CDDlg& window, bool byBurn) {
  CDevCmdROM* drive = window.GetCurrentDevice();
  if (drive == nullptr) return false;
  auto* writer = dynamic_cast<CDevCmdRW*>(drive);
  const int type = writer ? writer->GetDevType() : DEV_CDROM;
  if (writer == nullptr || writer->GetDeviceID() == 0 || type == DEV_CDROM || type == DEV_DVDROM) {
    shell::MessageFromTable(shell::IDS_DEVICE_CANNOT_ERASE);
    return false;
  }
  if (!burn::CheckDeviceReady(writer)) return false;
  if (!byBurn &&
      shell::MessageFromTable(shell::IDS_CONFIRM_ERASE, shell::MB_OKCANCEL | shell::MB_ICONQUESTION) != shell::IDOK)
    return false;
  if (disccopy::EraseJob::MethodFor(writer->GetMediumType()) == disccopy::EraseJob::Method::None) {
    shell::MessageFromTable(shell::IDS_DISC_CANNOT_ERASE);
    return false;
  }

  disccopy::EraseJob::Options options;
  options.writer = writer;
  disccopy::EraseJob job(options);
  disccopy::EraseJob::Result result;
  std::thread worker([&] { result = job.Run(); });
  window.SetEraseStatusSource([&job] {
    const auto progress = job.GetProgress();
    CMP3CDDlg::EraseStatus status;
    status.finished = progress.finished;
    status.counted = progress.counted;
    status.counter = progress.wipeCount;
    status.percent = progress.indicated ? progress.percent : -1;
    return status;
  });
  window.StartEraseTimer();
  window.GetEProgress().DoModal();
  window.StopTimer(CMP3CDDlg::kEraseTimer);
  window.SetEraseStatusSource(nullptr);
  worker.join();
  if (result.outcome != disccopy::EraseJob::Outcome::Erased) {
    ShowResult(result);
    return false;
  }
  if (!byBurn) return true;
  // The erase window opened the tray: load the disc again and wait until the drive has read it.
  const bool ready = RunOffInterfaceThread([writer] {
    writer->Eject(false);
    return disccopy::WaitUntilReady(*writer, disccopy::ReadyLimits{}) == disccopy::ReadyWait::Ready;
  });
  if (!ready) {
    shell::MessageFromTable(shell::IDS_DEVICE_NOT_READY);
    return false;
  }
  return true;
}

}  // namespace erasecmd
