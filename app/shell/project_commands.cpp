// The window's Open and Save-project commands: projects (tvd) by their kind, and on the data
// page image files, which that page shows in place of a compilation.
#include <QAbstractButton>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "audio/ui/audio_commands.h"
#include "authoring/playlist.h"
#include "authoring/project_file.h"
#include "kestrune/devcmd.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/file_choice.h"
#include "shell/mp3cd_dlg.h"
#include "shell/project_commands.h"

namespace {

using D = CMP3CDDlg;

// The data page offers projects and image files (the cue sheets of .bin images among them).
constexpr const char* kDataOpenFilter =
    "TVD Files(*.tvd); Iso files(*.iso); Img Files(*.img); Cue Files(*.cue); Bin Files(*.bin); Nrg Files(*.nrg); "
    "VCD Files(*.vcd)|*.tvd; *.iso; *.img; *.cue; *.bin; *.nrg; *.vcd|"
    "TVD Files(*.tvd)|*.tvd|"
    "Iso files(*.iso); Img Files(*.img); Cue Files(*.cue); Bin Files(*.bin); Nrg Files(*.nrg); VCD Files(*.vcd)|"
    "*.iso; *.img; *.cue; *.bin; *.nrg; *.vcd|"
    "All image files(*.*)|*.*||";
constexpr const char* kProjectFilter = "TVD Files(*.tvd)|*.tvd||";
constexpr const char* kNotAProject = "This is not a TVD project file: %s";
constexpr const char* kCannotRead = "The project could not be read: %s";
constexpr const char* kCannotSave = "The project could not be saved: %s";
constexpr const char* kNothingToSave = "The data page shows an image file: there is no compilation to save.";

std::string Format(const char* format, const std::string& text) {
  std::string out(format);
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, text);
  return out;
}

bool IsCompilationMode(int mode) { return mode == D::kModeAudioCD || mode == D::kModeMp3 || mode == D::kModeData; }

// The task button that shows a mode (and highlights its task).
int TaskButtonOf(int mode) {
  switch (mode) {
    case D::kModeAudioCD: return D::IDC_AUDIOCD;
    case D::kModeMp3: return D::IDC_DO3ZU;
    default: return D::IDC_DATACD;
  }
}

void ShowTask(CMP3CDDlg& window, int mode) {
  if (window.GetMode() == mode) return;
  if (auto* button = qobject_cast<QAbstractButton*>(window.Control(TaskButtonOf(mode)))) button->click();
}

}  // namespace

namespace shell {

int ModeOfProject(const std::string& path) {
  auto info = authoring::ReadProjectInfo(path, authoring::kProjectLabelBytes);
  if (!info) return -1;
  switch (info->kind) {
    case authoring::kProjectAudio: return D::kModeAudioCD;
    case authoring::kProjectData: return IsMp3Project(path) ? D::kModeMp3 : D::kModeData;
    case kProjectMp3Kind: return D::kModeMp3;
    default: return -1;
  }
}

bool IsMp3Project(const std::string& path) {
  auto info = authoring::ReadProjectInfo(path, authoring::kProjectLabelBytes);
  if (!info || info->kind != authoring::kProjectData) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  const long payload = static_cast<long>(authoring::kProjectHeaderLength + authoring::kPayloadLengthOffset + 4);
  if (std::fseek(file.get(), payload, SEEK_SET) != 0) return false;
  std::vector<uint8_t> records(info->payloadLength);
  records.resize(std::fread(records.data(), 1, records.size(), file.get()));
  // An MP3 disc's project lists the playlist made for it in the disc's root.
  const std::string playlist = std::string("\\") + authoring::kPlaylistName;
  size_t offset = 0;
  while (offset < records.size()) {
    auto record = authoring::ParseTreeRecord(records, offset);
    if (!record) break;
    if (record->kind == authoring::kRecordFile && record->b == playlist) return true;
  }
  return false;
}

void OnOpen(CMP3CDDlg& window) {
  const int mode = window.GetMode();
  // The data and MP3 pages choose with the window's dialog; elsewhere a project is chosen as
  // the audio CD page chooses it.
  const bool dataPages = mode == D::kModeMp3 || mode == D::kModeData;
  const QString chosen =
      dataPages ? ChooseOpenFile(&window, QString::fromLatin1(mode == D::kModeData ? kDataOpenFilter : kProjectFilter))
                : audioui::ChooseProjectFile(&window);
  if (chosen.isEmpty()) return;
  const std::string path = chosen.toStdString();
  if (mode == D::kModeData && QFileInfo(chosen).suffix().toUpper() != QStringLiteral("TVD")) {
    // An image file: a fresh image reader must take it.
    std::unique_ptr<CDevCmdRW> reader = NewImageFileDrive();
    CTaskPage* page = window.GetPage(D::kModeData);
    if (!reader || !reader->SetImageFile(path) || !page || !page->ShowImage(path)) MessageFromTable(IDS_INVALID_IMAGE);
    return;
  }
  const int target = ModeOfProject(path);
  if (target < 0) {
    MessageFromText(Format(kNotAProject, path));
    return;
  }
  if (target == D::kModeAudioCD) {
    audioui::OpenAudioProject(window, path);
    return;
  }
  ShowTask(window, target);
  CTaskPage* page = window.GetPage(target);
  if (!page) return;
  if (!page->LoadProject(path)) MessageFromText(Format(kCannotRead, path));
}

bool SaveCurrentProject(CMP3CDDlg& window) {
  const int mode = window.GetMode();
  if (mode == D::kModeAudioCD) return audioui::SaveAudioCompilation(window);
  CTaskPage* page = IsCompilationMode(mode) ? window.GetPage(mode) : nullptr;
  if (!page) return false;
  if (page->HoldsImageFile()) {
    MessageFromText(kNothingToSave);
    return false;
  }
  std::string path = page->GetProjectPath();
  if (path.empty()) {
    const char* name = mode == D::kModeAudioCD ? "AudioCD.tvd" : mode == D::kModeMp3 ? "Do3ZU.tvd" : "DataCD.tvd";
    path = ChooseSaveFile(&window, QString::fromLatin1(kProjectFilter), QString::fromLatin1(name), QStringLiteral("tvd"))
               .toStdString();
    if (path.empty()) return false;
  }
  if (!page->SaveProject(path)) {
    MessageFromText(Format(kCannotSave, path));
    return false;
  }
  return true;
}

}  // namespace shell

namespace {
MainCommandRegistration openRegistration(MainCommand::OpenProject, [](CMP3CDDlg& window) { shell::OnOpen(window); });
MainCommandRegistration saveRegistration(MainCommand::SaveProject,
                                         [](CMP3CDDlg& window) { shell::SaveCurrentProject(window); });
}  // namespace
