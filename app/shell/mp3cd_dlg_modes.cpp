// The main window's tasks: switching pages, the toolbar of each task, refreshing a page.
#include <QComboBox>
#include <QPushButton>

#include "controls/bmp_btn.h"
#include "shell/main_layout.h"
#include "shell/mp3cd_dlg.h"

namespace {

// The kind of page each mode shows.
constexpr PageKind kPageOfMode[] = {PageKind::CDRip,   PageKind::AudioCD,     PageKind::DataCD,
                                    PageKind::DataCD,  PageKind::AnalyCD,     PageKind::AnalySector,
                                    PageKind::AnalyDevInfo, PageKind::DiscCopy};
constexpr int kMp3DiscKind = 3;
constexpr int kDataDiscKind = 2;

// The toolbar buttons shown in each mode, left to right; every other one is hidden.
std::vector<int> ToolbarOf(int mode) {
  using D = CMP3CDDlg;
  switch (mode) {
    case D::kModeCDRip: return {D::IDC_REF, D::IDC_SAVE, D::IDC_RECORD};
    case D::kModeAudioCD:
    case D::kModeMp3:
    case D::kModeData: return {D::IDC_OPENB, D::IDC_NEWB, D::IDC_SAVEB, D::IDC_ADD, D::IDC_BURN};
    case D::kModeAnalyCD:
    case D::kModeAnalySector:
    case D::kModeDevInfo: return {D::IDC_REF, D::IDC_SAVE, D::IDC_ANACD, D::IDC_ANASE};
    case D::kModeDiscCopy: return {D::IDC_REF, D::IDC_BURN};
    default: return {};
  }
}

constexpr int kToolbarButtons[] = {CMP3CDDlg::IDC_REF,   CMP3CDDlg::IDC_SAVE,  CMP3CDDlg::IDC_RECORD,
                                   CMP3CDDlg::IDC_OPENB, CMP3CDDlg::IDC_NEWB,  CMP3CDDlg::IDC_SAVEB,
                                   CMP3CDDlg::IDC_ADD,   CMP3CDDlg::IDC_BURN,  CMP3CDDlg::IDC_ANACD,
                                   CMP3CDDlg::IDC_ANASE, CMP3CDDlg::IDC_ANADE};

}  // namespace

CTaskPage* CMP3CDDlg::GetPage(int mode) const {
  if (mode < 0 || mode >= kModeCount) return nullptr;
  return pages_[mode].get();
}

void CMP3CDDlg::SwitchMode(int mode) {
  if (mode == mode_ || mode < 0 || mode >= kModeCount) return;
  mode_ = mode;
  FillDriveList(IsWriterMode(mode));

  if (mode == kModeAnalySector || mode == kModeDevInfo) {
    driveBox_->setEnabled(false);
    const int analysed = remembered_[kModeAnalyCD];
    if (analysed >= 0 && analysed < driveBox_->count()) {
      driveBox_->setCurrentIndex(analysed);
      SelectDrive();
    }
  } else {
    driveBox_->setEnabled(true);
    const int previous = remembered_[mode];
    if (previous >= 0 && previous < driveBox_->count()) {
      driveBox_->setCurrentIndex(previous);
      SelectDrive();
      // The speed box follows the drive shown, also when coming back to a remembered one.
      FillSpeedList();
    } else if (driveBox_->count() > 0) {
      driveBox_->setCurrentIndex(0);
      OnDriveSelChange();
    } else {
      // No drive for this task (no writer at all): the drive of another task, a reader or
      // the image-file writer of the data page, is not this task's drive.
      currentDevice_ = nullptr;
    }
  }

  EnsurePage(mode);
  if (mode == kModeAnalySector && pages_[mode]) pages_[mode]->Load(currentDevice_);
  if (mode == kModeDiscCopy && pages_[mode]) pages_[mode]->SetTargetDevice(currentDevice_);
  ShowOnlyPage(mode);

  LayoutToolbar();
  if (mode != kModeAnalySector && mode != kModeDevInfo) update();
  if (mode != kModeCDRip && pages_[kModeCDRip]) pages_[kModeCDRip]->StopPlayback();
  speedBox_->setVisible(IsWriterMode(mode));
  WatchCurrentDrive();
}

void CMP3CDDlg::EnsurePage(int mode) {
  if (created_[mode]) return;
  const PageFactory* factory = FindTaskPage(kPageOfMode[mode]);
  if (!factory) return;
  CTaskPage* page = (*factory)(frame_);
  if (!page) return;
  pages_[mode].reset(page);
  created_[mode] = true;
  QWidget* window = page->GetWindow();
  window->setGeometry(frame_->rect());
  shell::ApplySkinColor(window);
  switch (mode) {
    case kModeCDRip:
    case kModeAnalyCD:
    case kModeDevInfo: page->Load(currentDevice_); break;
    case kModeMp3: page->SetKind(kMp3DiscKind); page->SetMainWindow(this); break;
    case kModeData: page->SetKind(kDataDiscKind); page->SetMainWindow(this); break;
    default: break;
  }
}

void CMP3CDDlg::ShowOnlyPage(int mode) {
  for (int m = 0; m < kModeCount; ++m)
    if (pages_[m] && m != mode) pages_[m]->GetWindow()->hide();
  if (pages_[mode]) pages_[mode]->GetWindow()->show();
}

void CMP3CDDlg::LayoutToolbar() {
  // The anchor's place is taken once, on the first layout.
  if (anchorRect_.isNull()) anchorRect_ = anchor_->geometry();
  for (int id : kToolbarButtons) Control(id)->hide();
  int x = anchorRect_.left();
  for (int id : ToolbarOf(mode_)) {
    QWidget* button = Control(id);
    button->setGeometry(QRect(QPoint(x, anchorRect_.top()), anchorRect_.size()));
    button->show();
    x += anchorRect_.width() + shell::layout::kToolbarGap;
  }
}

void CMP3CDDlg::RefreshPage() {
  CTaskPage* page = GetPage(mode_);
  if (!page) return;
  switch (mode_) {
    case kModeCDRip:
    case kModeAnalyCD:
    case kModeAnalySector: page->Load(currentDevice_); break;
    case kModeDiscCopy: page->RefreshSource(); break;
    default: break;
  }
}
