#include "shell/burn_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "audio/ui/audio_commands.h"
#include "burn/burn_job.h"
#include "copy/ui/erase_command.h"
#include "kestrune/devcmd.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/dlg_progress.h"
#include "shell/file_choice.h"
#include "shell/mp3cd_dlg.h"

namespace {

using D = CMP3CDDlg;

constexpr const char* kIsoFilter = "ISO files(*.iso)|*.iso||";
constexpr const char* kIsoDefaultName = "DataCD.iso";
constexpr const char* kBurningTitle = "Burning...";
constexpr const char* kCannotWriteImage = "The image file cannot be written: %s";
// Time left is told once this share of the burn is written (a guess from less is noise).
constexpr uint64_t kEstimateAfterPermille = 10;

std::atomic<bool> g_burning{false};

std::string Format(const char* format, const std::string& text) {
  std::string out(format);
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, text);
  return out;
}

std::string Upper(const std::string& text) { return QString::fromStdString(text).toUpper().toStdString(); }

// The output image is written beside the chosen file and takes its name only once complete, so
// that a refused, failed or cancelled burn leaves whatever was there.
std::string PartialImageName(const std::string& chosen) {
  std::string partial = chosen + ".XXXXXX";
  const int fd = ::mkstemp(partial.data());
  if (fd < 0) return {};
  ::close(fd);
  // The image-file writer takes a path that does not exist yet as a new image to write.
  ::unlink(partial.c_str());
  return partial;
}

struct ImageTarget {
  std::string path;     // the file the user chose
  std::string partial;  // written during the burn
  bool active() const { return !path.empty(); }
};

// Step 6: the "[Image File]" target of the data page. False when the burn is not to go on.
bool ChooseImageTarget(CMP3CDDlg& window, CDevCmdROM* drive, CTaskPage* page, ImageTarget& target) {
  const QString chosen = shell::ChooseSaveFile(&window, QString::fromLatin1(kIsoFilter),
                                               QString::fromLatin1(kIsoDefaultName), QStringLiteral("iso"));
  if (chosen.isEmpty()) return false;
  const std::string path = chosen.toStdString();
  if (page && page->HoldsImageFile()) {
    std::error_code ec;
    const bool same = Upper(page->GetImagePath()) == Upper(path) ||
                      std::filesystem::weakly_canonical(page->GetImagePath(), ec) ==
                          std::filesystem::weakly_canonical(path, ec);
    if (same) {
      shell::MessageFromTable(shell::IDS_SAME_AS_IMAGE_FILE);
      return false;
    }
  }
  target.path = path;
  target.partial = PartialImageName(path);
  if (target.partial.empty() || !drive->SetImageFile(target.partial)) {
    if (!target.partial.empty()) ::unlink(target.partial.c_str());
    shell::MessageFromText(Format(kCannotWriteImage, path + (target.partial.empty() ? "" : ": " + drive->GetImageError())));
    target = {};
    return false;
  }
  return true;
}

// Keeps events flowing (questions the worker asks are answered) without letting the user act,
// until the worker has ended.
void WaitForWorker(const std::atomic<bool>& ended) {
  while (!ended.load()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    QThread::msleep(2);
  }
}

}  // namespace

namespace shell {

bool BurnRuns() { return g_burning.load(); }

bool EraseBeforeBurn(CMP3CDDlg& window, CDevCmdRW* writer) {
  // The erase runs on the window's current drive, which is the writer the burn checked.
  (void)writer;
  return erasecmd::EraseWriterDisc(window, true);
}

QString BurnStatusText(const QString& currentFile, uint64_t sectorsDone, uint64_t totalSectors, double seconds) {
  if (totalSectors == 0 || sectorsDone * 1000 < totalSectors * kEstimateAfterPermille || seconds <= 0)
    return currentFile;
  const double left = seconds * static_cast<double>(totalSectors - std::min(sectorsDone, totalSectors)) /
                      static_cast<double>(sectorsDone);
  const long total = static_cast<long>(left + 0.5);
  const QString time = total >= 3600 ? QString::asprintf("%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60)
                                     : QString::asprintf("%ld:%02ld", total / 60, total % 60);
  return QStringLiteral("%1 (%2 left)").arg(currentFile, time);
}

void OnBurn(CMP3CDDlg& window) {
  if (g_burning.load() || !window.IsIdle()) return;
  const int mode = window.GetMode();
  if (mode == D::kModeDiscCopy) {
    if (CTaskPage* page = window.GetPage(mode)) page->Burn(window.GetSelectedSpeed());
    return;
  }
  // The audio CD page burns its tracks itself.
  if (mode == D::kModeAudioCD) {
    audioui::BurnAudioCompilation(window);
    return;
  }
  if (mode != D::kModeMp3 && mode != D::kModeData) return;
  CDevCmdROM* drive = window.GetCurrentDevice();
  if (window.DriveBox()->count() == 0 || drive == nullptr) {
    MessageFromTable(IDS_NO_DEVICE);
    return;
  }
  auto* writer = dynamic_cast<CDevCmdRW*>(drive);
  if (writer == nullptr) {
    MessageFromTable(IDS_NOT_WRITER);
    return;
  }
  CTaskPage* page = window.GetPage(mode);
  if (page == nullptr) return;

  // The data page's "[Image File]": the image file is chosen and bound first, so that the
  // checks find the image-file writer ready and blank.
  ImageTarget image;
  const bool imageEntry = mode == D::kModeData && drive->GetDeviceID() == 0 &&
                          window.DriveBox()->currentText() == QString::fromLatin1(D::kImageFileEntry);
  if (imageEntry && !ChooseImageTarget(window, drive, page, image)) return;
  auto dropPartial = [&] {
    if (image.active()) ::unlink(image.partial.c_str());
  };

  switch (burn::CheckBurnTarget(drive, mode)) {
    case burn::TargetCheck::Ready: break;
    case burn::TargetCheck::Refused: dropPartial(); return;
    case burn::TargetCheck::EraseFirst:
      if (!EraseBeforeBurn(window, writer)) {
        dropPartial();
        return;
      }
      break;
  }

  burn::BurnJob::Options options;
  options.writer = writer;
  options.speedMultiple = window.GetSelectedSpeed();
  options.speedListEntries = window.SpeedBox()->isEnabled() ? window.SpeedBox()->count() : 0;
  if (mode == D::kModeData && page->HoldsImageFile()) {
    options.imagePath = page->GetImagePath();
  } else {
    options.saveProject = page->ProjectSaver();
    options.compilationFolder = page->GetCompilationFolder();
    if (!options.saveProject) {
      dropPartial();
      MessageFromTable(IDS_BURN_FAILED);
      return;
    }
  }

  // The burn's worker; the window waits for it behind the progress window.
  g_burning.store(true);
  auto job = std::make_unique<burn::BurnJob>(options);
  std::atomic<bool> ended{false};
  burn::BurnJob::Result result;
  window.SetIdle(false);
  const auto started = std::chrono::steady_clock::now();
  std::thread worker([&] {
    result = job->BurnThread();
    ended.store(true);
    window.SetIdle(true);
  });
  window.SetBurnStatusSource([&job, started] {
    const burn::BurnJob::Progress progress = job->GetProgress();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    CMP3CDDlg::BurnStatus status;
    status.currentFile = BurnStatusText(QString::fromStdString(progress.text), progress.sectorsDone,
                                        progress.totalSectors, seconds);
    status.progress = progress.totalSectors == 0
                          ? 0
                          : static_cast<int>(std::min<uint64_t>(100, progress.sectorsDone * 100 / progress.totalSectors));
    return status;
  });
  CDlgProgress1& dialog = window.GetProgress();
  dialog.SetOptions(true, false);
  dialog.SetTitle(QString::fromLatin1(kBurningTitle));
  window.StartBurnTimer();
  const int closed = dialog.DoModal();
  if (closed == CDlgProgress1::kCancelled) job->Cancel();
  window.StopTimer(D::kBurnTimer);
  // Whatever closed the window, the worker ends before anything else happens.
  WaitForWorker(ended);
  worker.join();
  window.SetBurnStatusSource({});
  window.SetIdle(true);

  if (image.active()) {
    if (result.outcome == burn::BurnJob::Outcome::Completed && std::rename(image.partial.c_str(), image.path.c_str()) == 0) {
      ::chmod(image.path.c_str(), 0644);
    } else {
      if (result.outcome == burn::BurnJob::Outcome::Completed) MessageFromText(Format(kCannotWriteImage, image.path));
      dropPartial();
    }
  }
  job.reset();
  g_burning.store(false);
}

}  // namespace shell

namespace {
MainCommandRegistration burnRegistration(MainCommand::Burn, [](CMP3CDDlg& window) { shell::OnBurn(window); });
}  // namespace
