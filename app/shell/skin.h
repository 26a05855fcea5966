#pragma once
// Skins: a folder "Skin" in the program's folder with one folder per skin, each holding
// "RGB.txt" (the skin colour), "Main25.bmp" (the main window's background) and the button
// bitmaps. The skin colour is process-wide: every page and dialog fills its background with it.
#include <QColor>
#include <QPixmap>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "shell/core/skin_files.h"

class QWidget;
class QPainter;

namespace shell {

inline constexpr uint32_t kDefaultSkinColor = MakeColorRef(157, 161, 175);
inline constexpr const char* kSkinSetting = "Skin";

uint32_t GetSkinColorRef();
void SetSkinColorRef(uint32_t color);
QColor SkinColor();
// Make a widget fill its background with the skin colour.
void ApplySkinColor(QWidget* widget);

// The folder of the running program (tests may point it elsewhere); empty when unknown.
std::filesystem::path ProgramFolder();
void SetProgramFolder(const std::filesystem::path& folder);
// ProgramFolder()/"Skin".
std::filesystem::path SkinRoot();

// The "Skin" setting: the stored name, empty when none is stored.
std::string ReadSkinSetting();
bool WriteSkinSetting(const std::string& name);


// The buttons a skin draws, by control id, with the base name of their bitmap pair.
struct SkinButtonBitmap {
  int controlId;
  const char* baseName;  // "<base>_1.bmp" and "<base>_2.bmp"
};
extern const SkinButtonBitmap kSkinButtonBitmaps[];
extern const int kSkinButtonBitmapCount;
inline constexpr const char* kSkinButtonFile = "BtnSkin.bmp";
inline constexpr const char* kBackgroundFile = "Main25.bmp";
inline constexpr const char* kColorFile = "RGB.txt";

struct SkinImages {
  QPixmap background;
  std::map<int, std::pair<QPixmap, QPixmap>> buttons;  // control id -> (state 1, state 2)
  QPixmap skinButton;
};

// The device pixels per window pixel of the screens (1 without a running application).
qreal ScreenPixelRatio();

// Load a skin: write the name to the setting, read its colour and bitmaps. False only when
// the program's folder is unknown. Missing files leave their part empty. A name that is no
// skin's name (IsSkinName) loads the default skin instead.
bool LoadSkin(const std::string& name, SkinImages& images, qreal deviceRatio = ScreenPixelRatio());

// Load a bitmap file; a null pixmap when it is missing or unreadable. On a screen of more than
// one device pixel per window pixel, the file's twice-as-fine twin ("Main25@2x.bmp" for
// "Main25.bmp") is taken instead when the skin has one; it covers the same window pixels.
QPixmap LoadBitmap(const std::filesystem::path& file, qreal deviceRatio = ScreenPixelRatio());
// Pure white (255, 255, 255) marks what a skinned window or button leaves out.
bool IsPureWhite(QRgb pixel);
// The bitmap with its pure-white pixels see-through, at the same device pixel ratio: how a
// shaped picture is drawn, so that no white fringe shows where a window pixel of a fine
// bitmap is partly white.
QPixmap WithoutPureWhite(const QPixmap& bitmap);
// "Main25.bmp" -> "Main25@2x.bmp".
std::filesystem::path FineBitmapName(const std::filesystem::path& file);

}  // namespace shell
