#include "audio/ui/dlg_audio_play.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTimer>

#include "controls/bmp_btn.h"
#include "shell/core/message_box.h"
#include "shell/core/string_table.h"
#include "shell/skin.h"

namespace {

constexpr int kTimerMs = 500;
constexpr int kSliderMax = 100;
constexpr QSize kButtonSize(28, 22);

enum class Glyph { Pre, Play, Pause, Stop, Next };

// The button's picture: its glyph on the button face, lighter while the mouse is over it.
QPixmap ButtonPicture(Glyph glyph, bool hover) {
  QPixmap picture(kButtonSize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor face = hover ? QColor(236, 238, 244) : QColor(214, 217, 226);
  painter.setPen(QColor(96, 100, 116));
  painter.setBrush(face);
  painter.drawRoundedRect(QRectF(0.5, 0.5, kButtonSize.width() - 1, kButtonSize.height() - 1), 4, 4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(40, 44, 60));
  const qreal cx = kButtonSize.width() / 2.0, cy = kButtonSize.height() / 2.0;
  auto triangle = [&](qreal left, qreal width, bool pointsRight) {
    QPainterPath path;
    const qreal tip = pointsRight ? left + width : left;
    const qreal base = pointsRight ? left : left + width;
    path.moveTo(base, cy - 6);
    path.lineTo(tip, cy);
    path.lineTo(base, cy + 6);
    path.closeSubpath();
    painter.drawPath(path);
  };
  switch (glyph) {
    case Glyph::Play: triangle(cx - 4, 9, true); break;
    case Glyph::Pause:
      painter.drawRect(QRectF(cx - 5, cy - 6, 3.5, 12));
      painter.drawRect(QRectF(cx + 1.5, cy - 6, 3.5, 12));
      break;
    case Glyph::Stop: painter.drawRect(QRectF(cx - 5, cy - 5, 10, 10)); break;
    case Glyph::Pre:
      painter.drawRect(QRectF(cx - 7, cy - 6, 2.5, 12));
      triangle(cx - 4, 10, false);
      break;
    case Glyph::Next:
      triangle(cx - 6, 10, true);
      painter.drawRect(QRectF(cx + 4.5, cy - 6, 2.5, 12));
      break;
  }
  return picture;
}

CBmpBtn* MakeButton(QWidget* parent, QHBoxLayout* row, Glyph glyph, const char* id, const QString& name) {
  auto* button = new CBmpBtn(parent);
  button->setObjectName(QString::fromLatin1(id));
  button->setAccessibleName(name);
  button->setToolTip(name);
  button->setFocusPolicy(Qt::TabFocus);
  button->SetBitmaps(ButtonPicture(glyph, false), ButtonPicture(glyph, true));
  row->addWidget(button);
  return button;
}

}  // namespace

CDlgAudioPlay::CDlgAudioPlay(QWidget* parent) : QWidget(parent), player_(std::make_unique<audio::CdTrackPlayer>()) {
  setObjectName(QStringLiteral("CDlgAudioPlay"));
  shell::ApplySkinColor(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(3);
  pre_ = MakeButton(this, row, Glyph::Pre, "1019", tr("Pre"));
  play_ = MakeButton(this, row, Glyph::Play, "1020", tr("Play"));
  pause_ = MakeButton(this, row, Glyph::Pause, "1021", tr("Pause"));
  stop_ = MakeButton(this, row, Glyph::Stop, "1023", tr("Stop"));
  next_ = MakeButton(this, row, Glyph::Next, "1024", tr("Next"));
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("1047"));
  slider_->setAccessibleName(tr("Position"));
  slider_->setRange(0, kSliderMax);
  row->addWidget(slider_, 1);
  timer_ = new QTimer(this);
  timer_->setInterval(kTimerMs);

  connect(pre_, &QAbstractButton::clicked, this, [this] { Play(kPlayPrevious); });
  connect(play_, &QAbstractButton::clicked, this, [this] { OnPlayButton(); });
  connect(pause_, &QAbstractButton::clicked, this, [this] { Pause(); });
  connect(stop_, &QAbstractButton::clicked, this, [this] { Stop(); });
  connect(next_, &QAbstractButton::clicked, this, [this] { Play(kPlayNext); });
  connect(slider_, &QSlider::sliderReleased, this, [this] { OnSliderReleased(); });
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

CDlgAudioPlay::~CDlgAudioPlay() { Stop(); }

void CDlgAudioPlay::Bind(CDevCmdROM* drive, TrackList list) {
  drive_ = drive;
  list_ = std::move(list);
  singleTrack_ = false;
}

void CDlgAudioPlay::SetTrackRange(int trackIndex, long start, long end) {
  singleTrack_ = true;
  single_ = {QString::number(trackIndex), QString::number(start), QString::number(end)};
}

int CDlgAudioPlay::TargetRow(int kind) const {
  const int rows = list_.rowCount ? list_.rowCount() : 0;
  if (rows <= 0) return -1;
  int row = list_.selectedRow ? list_.selectedRow() : -1;
  if (row < 0 || row >= rows) return 0;
  if (kind == kPlayPrevious && row > 0) --row;
  if (kind == kPlayNext && row + 1 < rows) ++row;
  return row;
}

bool CDlgAudioPlay::Play(int kind) {
  Stop();
  if (drive_ == nullptr) return false;
  Row target;
  if (singleTrack_) {
    target = single_;
  } else {
    const int row = TargetRow(kind);
    if (row < 0 || !list_.row) return false;
    if (list_.selectRow) list_.selectRow(row);
    target = list_.row(row);
  }
  bool indexOk = false, startOk = false, endOk = false;
  const int index = target.trackIndex.trimmed().toInt(&indexOk);
  const long start = target.startPos.trimmed().toLong(&startOk);
  const long end = target.endPos.trimmed().toLong(&endOk);
  if (!indexOk || index == 0 || !startOk || !endOk) return false;
  switch (player_->Play(drive_, start, end)) {
    case audio::CdTrackPlayer::Result::Started: break;
    case audio::CdTrackPlayer::Result::NoDevice: shell::MessageFromTable(shell::IDS_NO_AUDIO_DEVICE); return false;
    case audio::CdTrackPlayer::Result::DeviceFailed:
      shell::MessageFromTable(shell::IDS_AUDIO_OUTPUT_ERROR);
      return false;
    case audio::CdTrackPlayer::Result::NothingToPlay: return false;
  }
  playingTrack_ = index;
  slider_->setValue(0);
  timer_->start();
  return true;
}

void CDlgAudioPlay::OnPlayButton() {
  if (player_->IsPlaying() && player_->IsPaused()) {
    player_->Resume();
    return;
  }
  Play(kPlaySelected);
}

void CDlgAudioPlay::Pause() { player_->Pause(); }

void CDlgAudioPlay::Stop() {
  player_->Stop();
  if (timer_) timer_->stop();
  playingTrack_ = 0;
}

void CDlgAudioPlay::OnTimer() {
  if (!player_->Poll()) {
    timer_->stop();
    playingTrack_ = 0;
    slider_->setValue(0);
    return;
  }
  if (!slider_->isSliderDown()) slider_->setValue(player_->GetPercent());
}

void CDlgAudioPlay::OnSliderReleased() {
  if (!player_->IsPlaying()) return;
  const long start = player_->GetTrackStart(), end = player_->GetEnd();
  const long sector = start + (end - start) * slider_->value() / kSliderMax;
  if (player_->Seek(sector) != audio::CdTrackPlayer::Result::Started) {
    timer_->stop();
    playingTrack_ = 0;
    shell::MessageFromTable(shell::IDS_AUDIO_OUTPUT_ERROR);
  }
}
