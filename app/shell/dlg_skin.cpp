#include "shell/dlg_skin.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "shell/skin.h"

namespace {
constexpr QRect kList{10, 10, 140, 196};
constexpr int kWidth = 430;
constexpr int kHeight = 252;
constexpr int kPreviewGap = 10;
}  // namespace

CDlgSkin::CDlgSkin(QWidget* parent) : QDialog(parent), list_(new QListWidget(this)) {
  setObjectName(QStringLiteral("CDlgSkin"));
  setWindowTitle(QStringLiteral("Choose a skin"));
  setFixedSize(kWidth, kHeight);
  shell::ApplySkinColor(this);
  list_->setObjectName(QStringLiteral("1033"));
  list_->setGeometry(kList);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
  buttons->setGeometry(kWidth - 10 - 200, kHeight - 10 - 30, 200, 30);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CDlgSkin::reject);
  connect(list_, &QListWidget::currentRowChanged, this, &CDlgSkin::OnSelect);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    chosen_ = item->text();
    accept();
  });
  FillList();
}

void CDlgSkin::FillList() {
  chosen_.clear();
  const auto root = shell::SkinRoot();
  root_ = QString::fromStdString(root.string());
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) names.push_back(it->path().filename().string());
  }
  // Ascending byte order of the names.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) list_->addItem(QString::fromStdString(name));
  if (list_->count() > 0) list_->setCurrentRow(0);
}

void CDlgSkin::OnSelect(int row) {
  if (row < 0) return;
  chosen_ = list_->item(row)->text();
  previewFile_ = root_ + "/" + chosen_ + "/" + QString::fromLatin1(shell::kBackgroundFile);
  update(PreviewArea());
}

QRect CDlgSkin::PreviewArea() const {
  const QRect list = list_->geometry();
  return QRect(QPoint(list.right() + 1 + kPreviewGap, list.top()), QPoint(width() - 1 - kPreviewGap, list.bottom()));
}

void CDlgSkin::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), shell::SkinColor());
  if (previewFile_.isEmpty()) return;
  // The corners the window's shape leaves out are not part of the picture.
  const QPixmap preview = shell::WithoutPureWhite(shell::LoadBitmap(previewFile_.toStdString()));
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!preview.isNull()) painter.drawPixmap(PreviewArea(), preview);
}

void CDlgSkin::reject() {
  chosen_.clear();
  QDialog::reject();
}
