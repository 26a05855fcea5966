#include "shell/skin.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/settings.h"

namespace shell {
namespace {

std::atomic<uint32_t> g_skinColor{kDefaultSkinColor};

std::mutex& FolderMutex() {
  static std::mutex mutex;
  return mutex;
}
std::filesystem::path& FolderOverride() {
  static std::filesystem::path folder;
  return folder;
}

}  // namespace

const SkinButtonBitmap kSkinButtonBitmaps[] = {
    {1001, "BtnMicCD"},   {1023, "BtnAudioCD"},  {1024, "BtnDataCD"},  {1017, "BtnDo3ZU"},
    {1031, "BtnAnalyseCD"}, {1018, "BtnDiscCopy"}, {1048, "Refresh"},   {1049, "SAVE"},
    {1052, "SAVE"},       {1059, "MicRecord"},   {1051, "AddFiles"},   {1053, "OpenTVD"},
    {1058, "NewTVDFile"}, {1054, "Burn"},        {1055, "AnalyCD"},    {1056, "AnalySector"},
    {1028, "Erase"},      {1040, "EjectDisc"},   {1041, "CloseDisc"},  {1042, "Help"},
    {1043, "Exit"},
};
const int kSkinButtonBitmapCount = static_cast<int>(std::size(kSkinButtonBitmaps));

uint32_t GetSkinColorRef() { return g_skinColor.load(); }
void SetSkinColorRef(uint32_t color) { g_skinColor.store(color & 0xFFFFFF); }

QColor SkinColor() {
  const uint32_t c = GetSkinColorRef();
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void ApplySkinColor(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, SkinColor());
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

std::filesystem::path ProgramFolder() {
  {
    std::lock_guard lock(FolderMutex());
    if (!FolderOverride().empty()) return FolderOverride();
  }
  if (QCoreApplication::instance()) {
    const QString dir = QCoreApplication::applicationDirPath();
    if (!dir.isEmpty()) return std::filesystem::path(dir.toStdString());
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

void SetProgramFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(FolderMutex());
  FolderOverride() = folder;
}

std::filesystem::path SkinRoot() {
  auto folder = ProgramFolder();
  if (folder.empty()) return {};
  return folder / "Skin";
}

std::string ReadSkinSetting() {
  return platform::Settings::Instance().GetString(kSkinSetting).value_or(std::string());
}

bool WriteSkinSetting(const std::string& name) {
  return platform::Settings::Instance().SetString(kSkinSetting, name);
}

qreal ScreenPixelRatio() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qApp->devicePixelRatio() : 1.0;
}

bool IsPureWhite(QRgb pixel) { return (pixel & 0xFFFFFF) == 0xFFFFFF; }

QPixmap WithoutPureWhite(const QPixmap& bitmap) {
  if (bitmap.isNull()) return bitmap;
  QImage image = bitmap.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (IsPureWhite(line[x])) line[x] = 0;
  }
  QPixmap shown = QPixmap::fromImage(image);
  shown.setDevicePixelRatio(bitmap.devicePixelRatio());
  return shown;
}

std::filesystem::path FineBitmapName(const std::filesystem::path& file) {
  auto fine = file;
  fine.replace_filename(file.stem().string() + "@2x" + file.extension().string());
  return fine;
}

QPixmap LoadBitmap(const std::filesystem::path& file, qreal deviceRatio) {
  QImage image;
  if (deviceRatio > 1.0 && image.load(QString::fromStdString(FineBitmapName(file).string()))) {
    image.setDevicePixelRatio(2.0);
    return QPixmap::fromImage(image);
  }
  if (!image.load(QString::fromStdString(file.string()))) return {};
  image.setDevicePixelRatio(1.0);
  return QPixmap::fromImage(image);
}

bool LoadSkin(const std::string& requested, SkinImages& images, qreal deviceRatio) {
  const auto program = ProgramFolder();
  if (program.empty()) return false;
  // A name from a damaged or planted setting ("../../somewhere", "/home/x") would load
  // bitmaps from anywhere: only a folder of the skins' own folder is a skin.
  const std::string name = IsSkinName(requested) ? requested : std::string(kDefaultSkinName);
  WriteSkinSetting(name);
  const auto folder = program / "Skin" / name;
  uint32_t color = GetSkinColorRef();
  if (ReadSkinColorFile(folder / kColorFile, color)) SetSkinColorRef(color);
  images.background = LoadBitmap(folder / kBackgroundFile, deviceRatio);
  images.buttons.clear();
  for (const auto& button : kSkinButtonBitmaps) {
    const std::string base = button.baseName;
    images.buttons[button.controlId] = {LoadBitmap(folder / (base + "_1.bmp"), deviceRatio),
                                        LoadBitmap(folder / (base + "_2.bmp"), deviceRatio)};
  }
  images.skinButton = LoadBitmap(folder / kSkinButtonFile, deviceRatio);
  return true;
}

}  // namespace shell
