// The main window: construction, painting, moving, keys, closing and the plain buttons.
#include "shell/mp3cd_dlg.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "controls/bmp_btn.h"
#include "kestrune/devcmd.h"
#include "platform/media_events.h"
#include "shell/artwork.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/dlg_about.h"
#include "shell/dlg_progress.h"
#include "shell/dlg_skin.h"
#include "shell/main_layout.h"

namespace layout = shell::layout;

namespace {

struct TooltipOf {
  int id;
  int stringId;
};

// The tooltips of the control table, strings 6 to 24, 48, 54 and 64 in its order.
const TooltipOf kTooltips[] = {
    {CMP3CDDlg::IDC_CDRIP, shell::IDS_TIP_CDRIP},       {CMP3CDDlg::IDC_AUDIOCD, shell::IDS_TIP_AUDIOCD},
    {CMP3CDDlg::IDC_DATACD, shell::IDS_TIP_DATACD},     {CMP3CDDlg::IDC_DO3ZU, shell::IDS_TIP_DO3ZU},
    {CMP3CDDlg::IDC_CDANALYSE, shell::IDS_TIP_CDANALYSE}, {CMP3CDDlg::IDC_DISCCOPY, shell::IDS_TIP_DISCCOPY},
    {CMP3CDDlg::IDC_REF, shell::IDS_TIP_REF},           {CMP3CDDlg::IDC_SAVE, shell::IDS_TIP_SAVE},
    {CMP3CDDlg::IDC_RECORD, shell::IDS_TIP_RECORD},     {CMP3CDDlg::IDC_OPENB, shell::IDS_TIP_OPENB},
    {CMP3CDDlg::IDC_NEWB, shell::IDS_TIP_NEWB},         {CMP3CDDlg::IDC_SAVEB, shell::IDS_TIP_SAVEB},
    {CMP3CDDlg::IDC_ADD, shell::IDS_TIP_ADD},           {CMP3CDDlg::IDC_BURN, shell::IDS_TIP_BURN},
    {CMP3CDDlg::IDC_ANACD, shell::IDS_TIP_ANACD},       {CMP3CDDlg::IDC_ANASE, shell::IDS_TIP_ANASE},
    {CMP3CDDlg::IDC_ANADE, shell::IDS_TIP_ANADE},       {CMP3CDDlg::IDC_ERASE, shell::IDS_TIP_ERASE},
    {CMP3CDDlg::IDC_EJECT, shell::IDS_TIP_EJECT},       {CMP3CDDlg::IDC_LOAD, shell::IDS_TIP_CLOSE},
    {CMP3CDDlg::IDC_HELP, shell::IDS_TIP_HELP},         {CMP3CDDlg::IDC_EXIT, shell::IDS_TIP_EXIT},
};

QString Text(int id) { return QString::fromStdString(shell::LoadString(id)); }

}  // namespace

CMP3CDDlg::CMP3CDDlg(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Window),
      eProgress_(std::make_unique<CDlgEProgress>(this)),
      progress_(std::make_unique<CDlgProgress1>(this)) {
  remembered_.fill(-1);
  setObjectName(QStringLiteral("CMP3CDDlg"));
  setFixedSize(layout::kWidth, layout::kHeight);
  shell::ApplySkinColor(this);
  CreateControls();

  // Opening, in this order: icon, drives, the ripping page, tooltips, shape, title, skin.
  QIcon icon;
  for (int scale : artwork::kArtScales) icon.addPixmap(QPixmap::fromImage(artwork::FixedBitmap(artwork::kIconBitmap, scale)));
  setWindowIcon(icon);
  FillDriveList(false);
  SelectDrive();
  SwitchMode(kModeCDRip);
  HighlightTask(1);
  CreateTooltips();
  ShapeWindow();
  setWindowTitle(QStringLiteral("Torvik!"));
  std::string skinName = shell::ReadSkinSetting();
  if (skinName.empty()) skinName = shell::kDefaultSkinName;
  LoadSkin(skinName);
  for (int mode : {kModeMp3, kModeData})
    if (pages_[mode]) pages_[mode]->SetMainWindow(this);

  StartMediaEvents();
  WatchCurrentDrive();
  mediaWatch_ = new QTimer(this);
  connect(mediaWatch_, &QTimer::timeout, this, &CMP3CDDlg::PollMedia);
  mediaWatch_->start(ScaledInterval(kMediaWatchMs));
}

CMP3CDDlg::~CMP3CDDlg() {
  StopListening();
  if (burnTimer_) killTimer(burnTimer_);
  if (eraseTimer_) killTimer(eraseTimer_);
  // Pages go before the frame that holds them.
  for (auto& page : pages_) page.reset();
}

CBmpBtn* CMP3CDDlg::AddButton(int id, const char* name, QRect geometry, bool round) {
  return PlaceButton(round ? new CBmpRoundBtn(this) : new CBmpBtn(this), id, name, geometry);
}

CBmpBtn* CMP3CDDlg::PlaceButton(CBmpBtn* button, int id, const char* name, QRect geometry) {
  button->setObjectName(QString::number(id));
  button->setAccessibleName(QString::fromLatin1(name));
  button->setText(QString::fromLatin1(name));
  button->setGeometry(geometry);
  controls_[id] = button;
  return button;
}

void CMP3CDDlg::CreateControls() {
  const struct Task {
    int id;
    const char* name;
    int task;
  } tasks[] = {{IDC_CDRIP, "CD Rip", 1},       {IDC_AUDIOCD, "AudioCD", 2}, {IDC_DATACD, "Data CD", 3},
               {IDC_DO3ZU, "Do3ZU", 4},        {IDC_CDANALYSE, "CDAnalyse", 5}, {IDC_DISCCOPY, "DiscCopy", 6}};
  for (const auto& task : tasks) {
    const QPoint at = layout::kFirstTask + QPoint(0, (task.task - 1) * layout::kTaskStep);
    taskButtons_[task.task] = AddButton(task.id, task.name, QRect(at, layout::kTaskButton), false);
  }
  connect(taskButtons_[1], &QAbstractButton::clicked, this, [this] { SwitchMode(kModeCDRip); HighlightTask(1); });
  connect(taskButtons_[2], &QAbstractButton::clicked, this, [this] { SwitchMode(kModeAudioCD); HighlightTask(2); });
  connect(taskButtons_[3], &QAbstractButton::clicked, this, [this] { SwitchMode(kModeData); HighlightTask(3); });
  connect(taskButtons_[4], &QAbstractButton::clicked, this, [this] { SwitchMode(kModeMp3); HighlightTask(4); });
  connect(taskButtons_[5], &QAbstractButton::clicked, this, [this] {
    SwitchMode(mode_ >= kModeAnalyCD && mode_ <= kModeDevInfo ? mode_ : kModeAnalyCD);
    HighlightTask(5);
  });
  connect(taskButtons_[6], &QAbstractButton::clicked, this, [this] { SwitchMode(kModeDiscCopy); HighlightTask(6); });

  // The toolbar: placed by LayoutToolbar from the anchor.
  const struct Tool {
    int id;
    const char* name;
  } tools[] = {{IDC_REF, "Ref"},   {IDC_SAVE, "Save"},   {IDC_RECORD, "Record"}, {IDC_OPENB, "OpenB"},
               {IDC_NEWB, "NewB"}, {IDC_SAVEB, "SaveB"}, {IDC_ADD, "Add"},       {IDC_BURN, "Burn"},
               {IDC_ANACD, "AnaCD"}, {IDC_ANASE, "AnaSe"}, {IDC_ANADE, "AnaDe"}};
  for (const auto& tool : tools) AddButton(tool.id, tool.name, layout::kToolbarAnchor, true)->hide();
  connect(controls_[IDC_REF], SIGNAL(clicked()), this, SLOT(OnRefresh()));
  connect(controls_[IDC_SAVE], SIGNAL(clicked()), this, SLOT(OnSave()));
  connect(controls_[IDC_RECORD], SIGNAL(clicked()), this, SLOT(OnRecord()));
  connect(controls_[IDC_NEWB], SIGNAL(clicked()), this, SLOT(OnNew()));
  connect(controls_[IDC_ADD], SIGNAL(clicked()), this, SLOT(OnAdd()));
  connect(static_cast<CBmpBtn*>(controls_[IDC_OPENB]), &QAbstractButton::clicked, this,
          [this] { RunCommand(MainCommand::OpenProject); });
  connect(static_cast<CBmpBtn*>(controls_[IDC_SAVEB]), &QAbstractButton::clicked, this,
          [this] { RunCommand(MainCommand::SaveProject); });
  connect(static_cast<CBmpBtn*>(controls_[IDC_BURN]), &QAbstractButton::clicked, this,
          [this] { RunCommand(MainCommand::Burn); });
  connect(static_cast<CBmpBtn*>(controls_[IDC_ANACD]), &QAbstractButton::clicked, this,
          [this] { SwitchMode(kModeAnalyCD); });
  connect(static_cast<CBmpBtn*>(controls_[IDC_ANASE]), &QAbstractButton::clicked, this,
          [this] { SwitchMode(kModeAnalySector); });
  connect(static_cast<CBmpBtn*>(controls_[IDC_ANADE]), &QAbstractButton::clicked, this,
          [this] { SwitchMode(kModeDevInfo); });

  connect(AddButton(IDC_ERASE, "Erase", layout::kEraseButton, true), &QAbstractButton::clicked, this,
          [this] { RunCommand(MainCommand::Erase); });
  connect(AddButton(IDC_EJECT, "E", layout::kEjectButton, true), SIGNAL(clicked()), this, SLOT(OnEject()));
  connect(AddButton(IDC_LOAD, "C", layout::kLoadButton, true), SIGNAL(clicked()), this, SLOT(OnCloseTray()));
  connect(AddButton(IDC_HELP, "H", layout::kHelpButton, true), SIGNAL(clicked()), this, SLOT(OnHelp()));
  connect(AddButton(IDC_EXIT, "E", layout::kExitButton, true), SIGNAL(clicked()), this, SLOT(OnExit()));

  const QSize small = layout::kSmallButton;
  const int top = layout::kSmallButtonsTop;
  auto fixed = [&](int id, const char* name, int left, int bitmap) {
    auto* button = new CBMPButton(this);
    const int scale = artwork::ArtScaleFor(shell::ScreenPixelRatio());
    button->SetBitmap(QPixmap::fromImage(artwork::FixedBitmap(bitmap, scale)));
    return PlaceButton(button, id, name, QRect(QPoint(left, top), small));
  };
  connect(fixed(IDC_MINIMISE, "Button1", layout::kMinimiseButtonLeft, artwork::kMinimiseBitmap),
          &QAbstractButton::clicked, this, &QWidget::showMinimized);
  connect(fixed(IDC_CLOSE, "Button2", layout::kCloseButtonLeft, artwork::kCloseBitmap), SIGNAL(clicked()), this,
          SLOT(OnCloseNow()));
  connect(fixed(IDC_ABOUT, "A", layout::kAboutButtonLeft, artwork::kAboutBitmap), SIGNAL(clicked()), this,
          SLOT(OnAbout()));
  connect(AddButton(IDC_SKIN, "Skin", QRect(QPoint(layout::kSkinButtonLeft, top), small), false),
          SIGNAL(clicked()), this, SLOT(OnSkin()));

  driveBox_ = new QComboBox(this);
  driveBox_->setObjectName(QString::number(IDC_DRIVES));
  driveBox_->setGeometry(layout::kDriveBox);
  connect(driveBox_, &QComboBox::activated, this, &CMP3CDDlg::OnDriveSelChange);
  controls_[IDC_DRIVES] = driveBox_;
  speedBox_ = new QComboBox(this);
  speedBox_->setObjectName(QString::number(IDC_SPEEDS));
  speedBox_->setGeometry(layout::kSpeedBox);
  speedBox_->hide();
  controls_[IDC_SPEEDS] = speedBox_;

  anchor_ = new QPushButton(this);
  anchor_->setObjectName(QString::number(IDC_ANCHOR));
  anchor_->setGeometry(layout::kToolbarAnchor);
  anchor_->hide();
  controls_[IDC_ANCHOR] = anchor_;
  frame_ = new QWidget(this);
  frame_->setObjectName(QString::number(IDC_FRAME));
  frame_->setGeometry(layout::kPageFrame);
  controls_[IDC_FRAME] = frame_;
}

void CMP3CDDlg::CreateTooltips() {
  // A control's tooltip also says what it is to screen readers.
  for (const auto& tip : kTooltips) {
    controls_[tip.id]->setToolTip(Text(tip.stringId));
    controls_[tip.id]->setAccessibleName(Text(tip.stringId));
  }
  const struct {
    int id;
    const char* name;
  } untipped[] = {{IDC_MINIMISE, "Minimise"},   {IDC_CLOSE, "Close"},         {IDC_ABOUT, "About"},
                  {IDC_SKIN, "Skin"},           {IDC_DRIVES, "Drive"},        {IDC_SPEEDS, "Write speed"}};
  for (const auto& control : untipped) controls_[control.id]->setAccessibleName(QString::fromLatin1(control.name));
  // Tab goes down the tasks, along the toolbar, to the drive boxes and the window's small
  // buttons; the pages, made later, follow.
  const int order[] = {IDC_CDRIP, IDC_AUDIOCD, IDC_DATACD,  IDC_DO3ZU, IDC_CDANALYSE, IDC_DISCCOPY, IDC_REF,
                       IDC_SAVE,  IDC_RECORD,  IDC_OPENB,   IDC_NEWB,  IDC_SAVEB,     IDC_ADD,      IDC_BURN,
                       IDC_ANACD, IDC_ANASE,   IDC_ANADE,   IDC_ERASE, IDC_EJECT,     IDC_LOAD,     IDC_DRIVES,
                       IDC_SPEEDS, IDC_HELP,    IDC_EXIT,  IDC_SKIN,      IDC_ABOUT,    IDC_MINIMISE,
                       IDC_CLOSE};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(controls_[order[i - 1]], controls_[order[i]]);
}

void CMP3CDDlg::ShapeWindow() {
  // Every pure-white pixel of the shape bitmap is left out of the window.
  const QPixmap shape = QPixmap::fromImage(artwork::FixedBitmap(artwork::kShapeBitmap));
  setMask(ShapeOfBitmap(shape));
}

QWidget* CMP3CDDlg::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void CMP3CDDlg::HighlightTask(int task) {
  for (auto& [number, button] : taskButtons_) button->SetSelected(number == task);
}

int CMP3CDDlg::HighlightedTask() const {
  for (const auto& [number, button] : taskButtons_)
    if (button->IsSelected()) return number;
  return 0;
}

void CMP3CDDlg::RunCommand(MainCommand command) {
  if (const CommandHandler* handler = FindMainCommand(command)) (*handler)(*this);
}

// --- Skin.

void CMP3CDDlg::LoadSkin(const std::string& name) {
  if (!shell::LoadSkin(name, skin_)) return;
  shell::ApplySkinColor(this);
  ApplySkinBitmaps();
  for (auto& page : pages_)
    if (page) shell::ApplySkinColor(page->GetWindow());
  update();
}

void CMP3CDDlg::ApplySkinBitmaps() {
  for (const auto& [id, pair] : skin_.buttons) {
    if (auto* button = qobject_cast<CBmpBtn*>(Control(id))) button->SetBitmaps(pair.first, pair.second);
  }
  if (auto* button = qobject_cast<CBmpBtn*>(Control(IDC_SKIN))) button->SetBitmaps(skin_.skinButton, skin_.skinButton);
}

void CMP3CDDlg::OnSkin() {
  QString name;
  if (chooseSkin_) {
    name = chooseSkin_();
  } else {
    CDlgSkin chooser(this);
    chooser.exec();
    name = chooser.GetSkinName();
  }
  if (!name.isEmpty()) LoadSkin(name.toStdString());
}

// --- Painting, moving and keys.

void CMP3CDDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (skin_.background.isNull()) {
    painter.fillRect(rect(), shell::SkinColor());
    return;
  }
  painter.drawPixmap(0, 0, skin_.background);
}

void CMP3CDDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
  // A press on the background moves the window, as a caption would.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  dragging_ = true;
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CMP3CDDlg::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - dragOffset_);
  QDialog::mouseMoveEvent(event);
}

void CMP3CDDlg::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}

void CMP3CDDlg::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CMP3CDDlg::reject() {}

// --- Closing.

bool CMP3CDDlg::AskSaveProject(unsigned icon) {
  const int answer = shell::MessageFromTable(shell::IDS_SAVE_TVD, shell::MB_YESNOCANCEL | icon);
  if (answer == shell::IDCANCEL) return false;
  if (answer == shell::IDYES) RunCommand(MainCommand::SaveProject);
  return true;
}

void CMP3CDDlg::closeEvent(QCloseEvent* event) {
  if (!closingNow_) {
    const bool imageOnDataPage = mode_ == kModeData && pages_[kModeData] && pages_[kModeData]->HoldsImageFile();
    if (!imageOnDataPage && (mode_ == kModeMp3 || mode_ == kModeData) &&
        !AskSaveProject(shell::MB_ICONINFORMATION)) {
      event->ignore();
      return;
    }
  }
  closingNow_ = false;
  event->accept();
  done(QDialog::Accepted);
}

void CMP3CDDlg::OnExit() { close(); }

void CMP3CDDlg::OnCloseNow() {
  closingNow_ = true;
  close();
}

// --- Plain buttons.

void CMP3CDDlg::OnHelp() {
  const auto manual = shell::ProgramFolder() / "help" / "Torvik.html";
  const QString path = QString::fromStdString(manual.string());
  if (!QFile::exists(path)) {
    shell::MessageFromText("The user manual is missing: " + manual.string());
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void CMP3CDDlg::OnAbout() {
  CDlgAbout about(this);
  about.exec();
}

void CMP3CDDlg::OnEject() {
  if (!currentDevice_) return;
  currentDevice_->Lock(false);
  currentDevice_->Eject(true);
}

void CMP3CDDlg::OnCloseTray() {
  if (currentDevice_) currentDevice_->Eject(false);
}

void CMP3CDDlg::OnRefresh() { RefreshPage(); }

void CMP3CDDlg::OnSave() {
  if (driveBox_->count() == 0 || !currentDevice_) {
    shell::MessageFromTable(shell::IDS_NO_DEVICE);
    return;
  }
  if (currentDevice_->TestUnitReady() != 0) {
    shell::MessageFromTable(shell::IDS_DEVICE_NOT_READY);
    return;
  }
  if (mode_ == kModeCDRip || mode_ == kModeAnalyCD || mode_ == kModeAnalySector)
    if (CTaskPage* page = GetPage(mode_)) page->Save();
}

void CMP3CDDlg::OnAdd() {
  if (mode_ == kModeAudioCD || mode_ == kModeMp3 || mode_ == kModeData)
    if (CTaskPage* page = GetPage(mode_)) page->AddFiles();
}

void CMP3CDDlg::OnNew() {
  const bool imageOnDataPage = mode_ == kModeData && pages_[kModeData] && pages_[kModeData]->HoldsImageFile();
  if (!imageOnDataPage && !AskSaveProject(shell::MB_ICONQUESTION)) return;
  if (mode_ == kModeAudioCD || mode_ == kModeMp3 || mode_ == kModeData)
    if (CTaskPage* page = GetPage(mode_)) page->Clear();
}

void CMP3CDDlg::OnRecord() {
  if (driveBox_->count() == 0 || !currentDevice_) {
    shell::MessageFromTable(shell::IDS_NO_DEVICE);
    return;
  }
  // The image-file writer (drive 0) writes images, not sound from the microphone.
  if (!dynamic_cast<CDevCmdRW*>(currentDevice_) || currentDevice_->GetDeviceID() == 0) {
    shell::MessageFromTable(shell::IDS_NOT_WRITER);
    return;
  }
  if (pages_[kModeCDRip]) pages_[kModeCDRip]->StopPlayback();
  RunCommand(MainCommand::MicRecord);
}

void CMP3CDDlg::PostFileAdded(long long bytes) {
  QMetaObject::invokeMethod(this, [this, bytes] {
    if (mode_ == kModeMp3 || mode_ == kModeData)
      if (CTaskPage* page = GetPage(mode_)) page->OnFileAdded(bytes);
  }, Qt::QueuedConnection);
}
