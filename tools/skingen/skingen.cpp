// Paints the skins the program ships: torvik-skingen OUTPUT_FOLDER writes one folder per skin
// ("Skin1", "Graphite") with "RGB.txt", "Main25.bmp", every button's two bitmaps and
// "BtnSkin.bmp", each bitmap also painted twice as fine for high-density screens under the
// same name with "@2x" before ".bmp". Run at build time into the program's "Skin" folder.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>

#include "shell/artwork.h"
#include "shell/main_layout.h"

namespace {

using artwork::Icon;

enum class Kind { Task, Tool, Wide };

struct ButtonArt {
  const char* baseName;
  Icon icon;
  const char* label;
  Kind kind;
};

// The open button carries the "AddFiles" pair and the add button the "OpenTVD" pair, so each
// pair is painted with the picture of the button that shows it.
const ButtonArt kButtons[] = {
    {"BtnMicCD", Icon::RipCD, "Rip CD", Kind::Task},
    {"BtnAudioCD", Icon::AudioCD, "Audio CD", Kind::Task},
    {"BtnDataCD", Icon::DataCD, "Data Disc", Kind::Task},
    {"BtnDo3ZU", Icon::Mp3Disc, "MP3 Disc", Kind::Task},
    {"BtnAnalyseCD", Icon::AnalyseCD, "Analyse", Kind::Task},
    {"BtnDiscCopy", Icon::DiscCopy, "Disc Copy", Kind::Task},
    {"Refresh", Icon::Refresh, "Refresh", Kind::Tool},
    {"SAVE", Icon::Save, "Save", Kind::Tool},
    {"MicRecord", Icon::MicRecord, "Record", Kind::Tool},
    {"AddFiles", Icon::Open, "Open", Kind::Tool},
    {"OpenTVD", Icon::AddFiles, "Add", Kind::Tool},
    {"NewTVDFile", Icon::NewFile, "New", Kind::Tool},
    {"Burn", Icon::Burn, "Burn", Kind::Tool},
    {"AnalyCD", Icon::AnalyseDisc, "Disc", Kind::Tool},
    {"AnalySector", Icon::AnalyseSector, "Sector", Kind::Tool},
    {"Erase", Icon::Erase, "Erase", Kind::Tool},
    {"EjectDisc", Icon::Eject, "Eject", Kind::Tool},
    {"CloseDisc", Icon::CloseTray, "Load", Kind::Tool},
    {"Help", Icon::Help, "Help", Kind::Wide},
    {"Exit", Icon::Exit, "Exit", Kind::Wide},
};

bool Save(const QImage& image, const QString& file) {
  if (image.save(file, "BMP")) return true;
  std::fprintf(stderr, "torvik-skingen: cannot write %s\n", qPrintable(file));
  return false;
}

// "Burn_1" at scale 2 is "Burn_1@2x.bmp".
QString FileName(const QString& folder, const QString& base, int scale) {
  return QString("%1/%2%3.bmp").arg(folder, base, scale == 1 ? QString() : QString("@%1x").arg(scale));
}

bool WriteSkin(const artwork::SkinPalette& skin, const QString& root) {
  const QString folder = root + "/" + skin.name;
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "torvik-skingen: cannot create %s\n", qPrintable(folder));
    return false;
  }
  QFile rgb(folder + "/RGB.txt");
  if (!rgb.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream(&rgb) << skin.page.red() << "\n" << skin.page.green() << "\n" << skin.page.blue() << "\n";
  rgb.close();

  bool ok = true;
  for (int scale : artwork::kArtScales) {
    ok = Save(artwork::MainBackground(skin, scale), FileName(folder, "Main25", scale)) && ok;
    ok = Save(artwork::SkinButton(skin, scale), FileName(folder, "BtnSkin", scale)) && ok;
    for (const auto& button : kButtons) {
      for (int state = 1; state <= 2; ++state) {
        QImage image;
        const QString label = QString::fromUtf8(button.label);
        switch (button.kind) {
          case Kind::Task: image = artwork::TaskButton(skin, button.icon, label, state, scale); break;
          case Kind::Tool:
            image = artwork::RoundButton(skin, button.icon, label, shell::layout::kToolbarAnchor.size(), state, scale);
            break;
          case Kind::Wide:
            image = artwork::RoundButton(skin, button.icon, label, shell::layout::kHelpButton.size(), state, scale);
            break;
        }
        const QString base = QString("%1_%2").arg(QString::fromLatin1(button.baseName)).arg(state);
        ok = Save(image, FileName(folder, base, scale)) && ok;
      }
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: torvik-skingen OUTPUT_FOLDER\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  bool ok = true;
  for (const auto& skin : artwork::ShippedSkins()) ok = WriteSkin(skin, root) && ok;
  return ok ? 0 : 1;
}
