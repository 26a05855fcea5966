#include "audio/ui/audio_commands.h"

#include <QComboBox>
#include <QFileDialog>
#include <cstdio>
#include <memory>
#include <thread>

#include "audio/audio_project.h"
#include "audio/ui/dlg_audio_cd.h"
#include "authoring/file_manager.h"
#include "burn/burn_job.h"
#include "controls/file_dialogs.h"
#include "copy/ui/erase_command.h"
#include "kestrune/devcmd.h"
#include "platform/sleep.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"

namespace audioui {

namespace {

constexpr const char* kProjectFilter = "TVD Files(*.tvd)|*.tvd||";
constexpr const char* kAudioProjectName = "AudioCD.tvd";
constexpr const char* kBurningTitle = "Burning...";

QString ChooseWithDialog(QWidget* parent, bool save, const QString& defaultName) {
  const QString filter = QtFilter(QString::fromLatin1(kProjectFilter));
  if (save) {
    QFileDialog dialog(parent, QString(), defaultName, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("tvd"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
  }
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter, nullptr,
                                      QFileDialog::DontUseNativeDialog);
}

ProjectFileChooser& Chooser() {
  static ProjectFileChooser chooser = ChooseWithDialog;
  return chooser;
}

CDlgAudioCD* AudioPage(CMP3CDDlg& window) {
  return dynamic_cast<CDlgAudioCD*>(window.GetPage(CMP3CDDlg::kModeAudioCD));
}

}  // namespace

void SetProjectFileChooser(ProjectFileChooser chooser) { Chooser() = chooser ? std::move(chooser) : ChooseWithDialog; }

QString ChooseProjectFile(QWidget* parent) { return Chooser()(parent, false, QString()); }

void BurnAudioCompilation(CMP3CDDlg& window) {
  CDlgAudioCD* page = AudioPage(window);
  if (page == nullptr) return;
  CDevCmdROM* drive = window.GetCurrentDevice();
  const burn::TargetCheck check = burn::CheckBurnTarget(drive, burn::kModeAudioCd);
  if (check == burn::TargetCheck::Refused) return;
  auto* writer = static_cast<CDevCmdRW*>(drive);
  // A rewritable disc that is not blank, erased because the user agreed, with the erase window;
  // the burn goes on only once the disc is blank and the drive ready again.
  if (check == burn::TargetCheck::EraseFirst && !erasecmd::EraseWriterDisc(window, true)) return;

  // The rows are read here, on the window's thread; the job saves them from its own.
  burn::BurnJob::Options options;
  options.writer = writer;
  options.saveProject = [tracks = page->TrackPaths()](const std::string& project) {
    CFileManager manager;
    return manager.SaveAudioProject(project, tracks);
  };
  options.speedMultiple = window.GetSelectedSpeed();
  options.speedListEntries = window.SpeedBox()->count();
  auto job = std::make_shared<burn::BurnJob>(std::move(options));

  window.SetIdle(false);
  std::thread worker([job, &window] {
    job->BurnThread();
    window.SetIdle(true);
  });
  window.SetBurnStatusSource([job] {
    const burn::BurnJob::Progress progress = job->GetProgress();
    return CMP3CDDlg::BurnStatus{QString::fromStdString(progress.text), progress.percent};
  });
  CDlgProgress1& dialog = window.GetProgress();
  dialog.SetTitle(QString::fromLatin1(kBurningTitle));
  dialog.SetOptions(true, false);
  window.StartBurnTimer();
  if (dialog.DoModal() == CDlgProgress1::kCancelled) {
    job->Cancel();
    window.SetIdle(true);
  }
  window.StopTimer(CMP3CDDlg::kBurnTimer);
  // The job ends its track and closes the disc before it returns.
  worker.join();
  window.SetBurnStatusSource(nullptr);
}

bool OpenAudioProject(CMP3CDDlg& window, const std::string& path) {
  std::vector<std::string> tracks;
  if (!audio::ReadAudioProject(path, tracks)) return false;
  window.SwitchMode(CMP3CDDlg::kModeAudioCD);
  CDlgAudioCD* page = AudioPage(window);
  return page != nullptr && page->LoadProject(path);
}

bool SaveAudioCompilation(CMP3CDDlg& window) {
  CDlgAudioCD* page = AudioPage(window);
  if (page == nullptr) return false;
  std::string path = page->GetProjectPath();
  if (path.empty()) {
    const QString chosen = Chooser()(&window, true, QString::fromLatin1(kAudioProjectName));
    if (chosen.isEmpty()) return false;
    path = chosen.toStdString();
  }
  if (page->SaveProject(path)) return true;
  shell::MessageFromTable(shell::IDS_WRITE_FILE_FAILED);
  return false;
}

namespace {

// The window's commands for the audio page, registered only where no other part of the
// program has registered them: the window's full commands call the functions above.
void OpenCommand(CMP3CDDlg& window) {
  const QString chosen = Chooser()(&window, false, QString());
  if (!chosen.isEmpty()) OpenAudioProject(window, chosen.toStdString());
}

void RegisterWhereAbsent(MainCommand command, CommandHandler handler) {
  if (FindMainCommand(command) == nullptr) RegisterMainCommand(command, std::move(handler));
}

const bool g_registered = [] {
  RegisterWhereAbsent(MainCommand::Burn, [](CMP3CDDlg& window) {
    if (window.GetMode() == CMP3CDDlg::kModeAudioCD) BurnAudioCompilation(window);
  });
  RegisterWhereAbsent(MainCommand::OpenProject, OpenCommand);
  RegisterWhereAbsent(MainCommand::SaveProject, [](CMP3CDDlg& window) {
    if (window.GetMode() == CMP3CDDlg::kModeAudioCD) SaveAudioCompilation(window);
  });
  return true;
}();

}  // namespace

}  // namespace audioui
