#include "audio/ui/dlg_cd_rip.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QTimer>
#include <cstdio>

#include "audio/ui/dlg_audio_play.h"
#include "controls/file_dialogs.h"
#include "controls/list_ctrl_ex.h"
#include "kestrune/devcmd.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"

namespace {

constexpr int kPlayerHeight = 20;
constexpr int kSaveTimerMs = 100;
constexpr int kHighestTrack = 99;
const QColor kListText(162, 246, 166);
const QColor kListBackground(0, 0, 0);

QString BrowseFolder(QWidget* parent) { return CBrowseDirDialog::Browse(parent, QStringLiteral("Save to")); }

}  // namespace

CDlgCDRip::CDlgCDRip(QWidget* parent)
    : QWidget(parent),
      list_(new CListCtrlEx(this)),
      playerFrame_(new QWidget(this)),
      player_(new CDlgAudioPlay(playerFrame_)),
      progress_(std::make_unique<CDlgProgress1>(this)),
      saveTimer_(new QTimer(this)),
      chooseFolder_(BrowseFolder) {
  setObjectName(QStringLiteral("CDlgCDRip"));
  list_->setObjectName(QString::number(IDC_LIST));
  list_->InsertColumn(kColIndex, QStringLiteral("TRACK INDEX"), 180);
  list_->InsertColumn(kColTitle, QStringLiteral("TITLE"), 100);
  list_->InsertColumn(kColTimes, QStringLiteral("TIMES"), 90);
  list_->InsertColumn(kColStart, QStringLiteral("START POS"), 90);
  list_->InsertColumn(kColEnd, QStringLiteral("END POS"), 90);
  list_->SetColors(kListText, kListBackground);
  list_->SetTitleColumn(kColTitle);
  // An edit that leaves nothing restores the default title.
  list_->SetTitleRule([this](int row, const QString& edited) {
    return edited.isEmpty() ? QString::fromStdString(audio::DefaultTrackTitle(list_->GetItemText(row, kColIndex).toInt()))
                            : edited;
  });
  playerFrame_->setObjectName(QString::number(IDC_PLAYER_FRAME));
  player_->show();
  saveTimer_->setInterval(ScaledInterval(kSaveTimerMs));
  connect(saveTimer_, &QTimer::timeout, this, &CDlgCDRip::OnSaveTimer);
  shell::ApplySkinColor(this);
  LayOut();
}

CDlgCDRip::~CDlgCDRip() {
  if (ripper_) ripper_->Stop();
  done_.store(true);
  if (saveThread_.joinable()) saveThread_.join();
}

void CDlgCDRip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void CDlgCDRip::LayOut() {
  const QRect area = rect();
  const int listHeight = std::max(0, area.height() - kPlayerHeight);
  list_->setGeometry(0, 0, area.width(), listHeight);
  playerFrame_->setGeometry(0, listHeight, area.width(), kPlayerHeight);
  player_->setGeometry(playerFrame_->rect());
}

void CDlgCDRip::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CDlgCDRip::StopPlayback() { player_->Stop(); }

// The player walks the list as it shows: its rows, its selection.
static CDlgAudioPlay::TrackList PlayerList(CListCtrlEx* list) {
  CDlgAudioPlay::TrackList rows;
  rows.rowCount = [list] { return list->GetItemCount(); };
  rows.selectedRow = [list] { return list->GetSelectedRow(); };
  rows.selectRow = [list](int row) {
    list->clearSelection();
    list->SelectRow(row);
  };
  rows.row = [list](int row) {
    return CDlgAudioPlay::Row{list->GetItemText(row, CDlgCDRip::kColIndex), list->GetItemText(row, CDlgCDRip::kColStart),
                              list->GetItemText(row, CDlgCDRip::kColEnd)};
  };
  return rows;
}

uint32_t CDlgCDRip::StartPos(int track) const { return track >= 1 && track <= kHighestTrack ? startPos_[track] : 0; }
uint32_t CDlgCDRip::EndPos(int track) const { return track >= 1 && track <= kHighestTrack ? endPos_[track] : 0; }

void CDlgCDRip::Load(CDevCmdROM* drive) {
  if (drive == nullptr) return;
  drive_ = drive;
  player_->Bind(drive, PlayerList(list_));
  list_->DeleteAllItems();
  disc_ = audio::DiscTracks();
  std::fill(std::begin(startPos_), std::end(startPos_), 0u);
  std::fill(std::begin(endPos_), std::end(endPos_), 0u);
  disc_ = audio::ReadDiscTracks(drive);
  for (const audio::DiscTrack& track : disc_.tracks) {
    if (track.number <= kHighestTrack) {
      startPos_[track.number] = track.startPos;
      endPos_[track.number] = track.endPos;
    }
    const int row = list_->InsertItem(list_->GetItemCount(), QString::number(track.number));
    list_->SetItemText(row, kColTitle, QString::fromStdString(track.title));
    // The whole length, START POS to END POS inclusive.
    list_->SetItemText(row, kColTimes, QString::fromStdString(audio::SectorClock(track.Sectors())));
    list_->SetItemText(row, kColStart, QString::number(track.startPos));
    list_->SetItemText(row, kColEnd, QString::number(track.endPos));
  }
  if (list_->GetItemCount() > 0) list_->SelectRow(0);
}

void CDlgCDRip::Save() {
  if (list_->GetItemCount() == 0 || !done_.load()) return;
  const int answer = shell::MessageFromText(kSaveQuestion, shell::MB_YESNOCANCEL | shell::MB_ICONQUESTION);
  if (answer == shell::IDCANCEL) return;
  mp3_ = answer == shell::IDYES;
  const QString folder = chooseFolder_ ? chooseFolder_(this) : QString();
  if (folder.isEmpty()) return;
  targetFolder_ = folder.toStdString();
  if (targetFolder_.back() != '/') targetFolder_ += '/';

  // The ticked rows as they are now: their numbers and (edited) titles.
  std::vector<Job> jobs;
  for (int row = 0; row < list_->GetItemCount(); ++row) {
    if (!list_->GetCheck(row)) continue;
    const int number = list_->GetItemText(row, kColIndex).toInt();
    if (number > kHighestTrack) break;
    Job job;
    for (const auto& track : disc_.tracks)
      if (track.number == number) job.track = track;
    if (job.track.number == 0) continue;
    const QString title = list_->GetItemText(row, kColTitle);
    job.track.title = title.isEmpty() ? "Track" + std::to_string(number) : title.toStdString();
    jobs.push_back(job);
  }
  audio::RipOptions options;
  options.folder = targetFolder_;
  options.format = mp3_ ? audio::RipFormat::Mp3 : audio::RipFormat::Wav;
  options.readOffset = audio::DriveReadOffset(drive_);

  results_.clear();
  lastLog_.clear();
  createFailed_ = false;
  progressValue_.store(0);
  ownRipper_ = std::make_unique<audio::TrackRipper>();
  ripper_ = ownRipper_.get();
  done_.store(false);
  // The thread works on its own copy of the disc: a refresh of the page meanwhile (a media
  // notice) does not touch it.
  saveThread_ = std::thread([this, jobs = std::move(jobs), options, disc = disc_, drive = drive_] {
    SaveThread(jobs, options, disc, drive);
  });
  progress_->SetTitle(QString::fromLatin1(kSavingTitle));
  progress_->SetOptions(true, false);
  saveTimer_->start();
  if (progress_->DoModal() == CDlgProgress1::kCancelled) {
    done_.store(true);
    ripper_->Stop();
  }
  saveTimer_->stop();
  saveThread_.join();
  ripper_ = nullptr;
  ShowOutcome();
}

void CDlgCDRip::SaveThread(std::vector<Job> jobs, audio::RipOptions options, audio::DiscTracks disc,
                           CDevCmdROM* drive) {
  for (const Job& job : jobs) {
    if (done_.load()) break;
    audio::RipResult result = ripper_->Rip(drive, disc, job.track, options);
    const bool couldNotCreate = !result.written && !result.stopped && result.path.empty() &&
                                result.error.rfind("cannot create", 0) == 0;
    results_.push_back(std::move(result));
    if (couldNotCreate) {
      createFailed_ = true;
      shell::MessageFromTable(shell::IDS_PATH_CANNOT_CREATE);
      break;
    }
  }
  if (!results_.empty() && !createFailed_) lastLog_ = audio::WriteRipLog(options.folder, drive, disc, results_, options);
  progressValue_.store(100);
  done_.store(true);
}

void CDlgCDRip::OnSaveTimer() {
  if (done_.load()) {
    progress_->done(CDlgProgress1::kClosedByOwner);
    saveTimer_->stop();
    return;
  }
  progressValue_.store(ripper_ ? ripper_->GetProgress() : 0);
  progress_->SetPos(progressValue_.load(), 0);
  progress_->SetText(QString::fromStdString(ripper_ ? ripper_->GetCurrentFile() : std::string()));
}

// A track that was not ripped reliably is never passed over in silence.
void CDlgCDRip::ShowOutcome() {
  std::string text;
  for (const audio::RipResult& r : results_) {
    if (r.Ok() || r.stopped) continue;
    if (!r.error.empty() && r.suspicious.empty()) {
      if (!createFailed_) text += "Track " + std::to_string(r.track) + ": " + r.error + "\n";
      continue;
    }
    text += "Track " + std::to_string(r.track) + " was not read reliably:";
    for (const auto& s : r.suspicious)
      text += " " + audio::SectorClock(s.lba - r.startPos) + (s.unreadable ? " (unreadable)" : " (reads differ)");
    text += "\n";
  }
  if (text.empty()) return;
  if (!lastLog_.empty()) text += "See the rip log: " + lastLog_;
  shell::MessageFromText(text, shell::MB_OK | shell::MB_ICONWARNING);
}

static TaskPageRegistration g_ripPage(PageKind::CDRip, [](QWidget* frame) { return new CDlgCDRip(frame); });
