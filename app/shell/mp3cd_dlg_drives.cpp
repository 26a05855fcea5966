// The main window's drive box and write-speed box.
#include <QComboBox>
#include <QFileDialog>
#include <algorithm>
#include <vector>

#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/pages.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/mp3cd_dlg.h"

namespace mmc = kestrune::mmc;

namespace {

// The capabilities page (2Ah): a short probe tells a writer; MODE SENSE gives the speeds.
constexpr unsigned long kCapabilitiesProbeBytes = 26;
constexpr unsigned long kModeSenseBytes = 1024;
constexpr int kModeHeaderBytes = 8;

constexpr int kTableMultiples[] = {4, 8, 12, 16, 20, 32, 40, 48};
const std::vector<int> kCdFallback = {4, 8, 12};
const std::vector<int> kDvdFallback = {1};

bool IsWriter(CDevCmdROM* drive) {
  uint8_t page[kCapabilitiesProbeBytes] = {mmc::kPageCapabilities};
  if (drive->GetParamPage(page, sizeof page) != 0) return false;
  return kestrune::CapabilitiesPage(page, sizeof page).CanWrite();
}

// The capabilities page through MODE SENSE: the page starts after the mode header.
struct CapabilitiesPage {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kModeSenseBytes);
  bool Read(CDevCmdROM* drive) {
    std::fill(buffer.begin(), buffer.end(), 0);
    if (drive->ModeSense(mmc::kPageCapabilities, buffer.data(), kModeSenseBytes) != 0) return false;
    return Page().IsCapabilitiesPage();
  }
  kestrune::CapabilitiesPage Page() const {
    return kestrune::CapabilitiesPage(buffer.data() + kModeHeaderBytes, buffer.size() - kModeHeaderBytes);
  }
  int CurrentWriteSpeed() const { return Page().CurrentWriteSpeed(); }
  std::vector<int> Descriptors() const { return Page().WriteSpeeds(); }
};

}  // namespace

bool CMP3CDDlg::IsWriterMode(int mode) const {
  return mode == kModeAudioCD || mode == kModeMp3 || mode == kModeData || mode == kModeDiscCopy;
}

void CMP3CDDlg::FillDriveList(bool writersOnly) {
  driveBox_->clear();
  DevDeque& drives = DevDeque::Instance();
  if (drives.GetDevCount() == 0) return;
  for (int i = 0; i < drives.GetDevCount(); ++i) {
    CDevCmdROM* drive = drives.GetDequeItem(i);
    if (!drive || drive->GetDeviceID() == 0) continue;
    INQUIRYDATA inquiry;
    if (drive->Inquiry(inquiry) != 0) continue;
    if (writersOnly && !IsWriter(drive)) continue;
    const QChar letter = QChar('A' + drive->GetDeviceID());
    driveBox_->addItem(QString("%1: ").arg(letter) + QString::fromStdString(inquiry.IdentificationText()));
  }
  if (mode_ == kModeData || mode_ == kModeAnalyCD || mode_ == kModeAnalySector || mode_ == kModeDevInfo)
    driveBox_->addItem(QString::fromLatin1(kImageFileEntry));
  if (driveBox_->count() > 0) driveBox_->setCurrentIndex(0);
}

bool CMP3CDDlg::SelectDrive() {
  const int count = driveBox_->count();
  if (count == 0) {
    shell::MessageFromTable(shell::IDS_NO_DEVICE);
    return false;
  }
  DevDeque& drives = DevDeque::Instance();
  const int index = driveBox_->currentIndex();
  const QString text = driveBox_->itemText(index);
  const bool imageEntry = index == count - 1 && text.startsWith('[');
  if (imageEntry && mode_ == kModeAnalyCD) {
    QString file;
    if (chooseImageFile_) {
      file = chooseImageFile_();
    } else {
      file = QFileDialog::getOpenFileName(
          this, QString(), QString(),
          "All image files(*.*);;Iso files(*.iso);;Img Files(*.img);;Nrg Files(*.nrg);;VCD Files(*.vcd)");
    }
    if (file.isEmpty()) {
      const int previous = remembered_[mode_];
      if (previous >= 0 && previous < count) driveBox_->setCurrentIndex(previous);
      return false;
    }
    CDevCmdROM* image = drives.GetDevice(0);
    if (!image || !image->SetImageFile(file.toStdString())) {
      shell::MessageFromTable(shell::IDS_INVALID_IMAGE);
      return false;
    }
    currentDevice_ = image;
    return true;
  }
  if (imageEntry && mode_ == kModeData) {
    currentDevice_ = drives.GetDevice(0);
    return true;
  }
  if (text == QLatin1String(kImageFileEntry)) {
    currentDevice_ = drives.GetDevice(0);
  } else {
    const int letter = text.isEmpty() ? -1 : text[0].unicode() - 'A';
    currentDevice_ = letter >= 0 ? drives.GetDevice(static_cast<unsigned char>(letter)) : nullptr;
  }
  return currentDevice_ != nullptr;
}

void CMP3CDDlg::OnDriveSelChange() {
  SelectDrive();
  if (created_[mode_ >= 0 ? mode_ : 0] &&
      (mode_ == kModeCDRip || mode_ == kModeAnalyCD || mode_ == kModeAnalySector || mode_ == kModeDevInfo))
    RefreshPage();
  if (mode_ == kModeDiscCopy && pages_[kModeDiscCopy]) pages_[kModeDiscCopy]->SetTargetDevice(currentDevice_);
  if (mode_ >= 0) remembered_[mode_] = driveBox_->currentIndex();
  FillSpeedList();
  WatchCurrentDrive();
}

void CMP3CDDlg::FillSpeedList() {
  if (!IsWriterMode(mode_) || driveBox_->count() == 0) return;
  const QString text = driveBox_->currentText();
  if (text == QLatin1String(kImageFileEntry)) {
    speedBox_->setEnabled(false);
    return;
  }
  speedBox_->setEnabled(true);
  if (text.isEmpty()) return;
  auto* writer = dynamic_cast<CDevCmdRW*>(DevDeque::Instance().GetDevice(static_cast<unsigned char>(text[0].unicode() - 'A')));
  if (!writer) return;

  const bool dvd = writer->TestUnitReady() == 0 && mmc::IsWritableDvdProfile(writer->GetMediumType());
  const int unit = dvd ? kestrune::mmc::kDvdSpeedUnit : kestrune::mmc::kCdSpeedUnit;
  CapabilitiesPage caps;
  if (!caps.Read(writer)) return;
  speedBox_->clear();

  std::vector<int> kept;
  auto keep = [&](int multiple) {
    // A read-back below one unit would be "0X": not a speed anyone can choose.
    if (multiple > 0 && std::find(kept.begin(), kept.end(), multiple) == kept.end()) kept.push_back(multiple);
  };
  // A speed the drive refuses to set is not offered, even when its current speed happens to
  // equal it.
  for (int speed : caps.Descriptors()) {
    if (writer->SetWriteSpeed(speed) != 0) continue;
    CapabilitiesPage check;
    if (check.Read(writer) && check.CurrentWriteSpeed() == speed) keep(speed / unit);
  }
  if (kept.empty()) {
    for (int multiple : kTableMultiples) {
      if (writer->SetWriteSpeed(multiple * unit) != 0) continue;
      CapabilitiesPage check;
      if (!check.Read(writer)) continue;
      const int readBack = check.CurrentWriteSpeed();
      if (readBack != 0) keep(readBack / unit);
    }
  }
  if (kept.empty()) kept = dvd ? kDvdFallback : kCdFallback;
  std::sort(kept.begin(), kept.end());
  speedBox_->addItem(QString::fromLatin1(kBestSpeedEntry));
  for (int multiple : kept) speedBox_->addItem(QString("%1X").arg(multiple));
  speedBox_->setCurrentIndex(0);
}

int CMP3CDDlg::GetSelectedSpeed() const {
  if (speedBox_->count() < 2) return 1;
  int index = speedBox_->currentIndex();
  if (index <= 0) index = 1;
  QString text = speedBox_->itemText(index);
  text.chop(1);
  return text.toInt();
}
