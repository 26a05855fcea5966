// Skins: the colour file, loading a skin, the setting, the chooser, and the skins we ship.
#include <gtest/gtest.h>

#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "platform/settings.h"
#include "shell/dlg_skin.h"
#include "shell/main_layout.h"
#include "shell/skin.h"
#include "test_support.h"

namespace {

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void WriteBitmap(const std::filesystem::path& file, QSize size, QColor colour) {
  std::filesystem::create_directories(file.parent_path());
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP"));
}

// Points the program folder at a temporary one for the test's life.
class ProgramFolderScope {
 public:
  explicit ProgramFolderScope(const std::filesystem::path& folder) { shell::SetProgramFolder(folder); }
  ~ProgramFolderScope() { shell::SetProgramFolder({}); }
};

class SkinColourScope {
 public:
  SkinColourScope() : saved_(shell::GetSkinColorRef()) {}
  ~SkinColourScope() { shell::SetSkinColorRef(saved_); }

 private:
  uint32_t saved_;
};

}  // namespace

TEST(SkinColour, ReadFromTheColourFile) {
  testsupport::TempDir dir;
  struct Case {
    const char* text;
    bool read;
    int red, green, blue;
  } cases[] = {
      {"300\n20\n30\n", true, 44, 20, 30},  // only the low 8 bits count
      {"157\n161\n175", true, 157, 161, 175},
      {"255\r\n0\r\n256\r\n", true, 255, 0, 0},
      {"10\n20\n", false, 0, 0, 0},  // fewer than three lines keep the colour
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    WriteText(dir / "RGB.txt", c.text);
    uint32_t colour = 0xABCDEF;
    EXPECT_EQ(shell::ReadSkinColorFile(dir / "RGB.txt", colour), c.read) << c.text;
    if (c.read) EXPECT_EQ(colour, shell::MakeColorRef(c.red, c.green, c.blue)) << c.text;
    else EXPECT_EQ(colour, 0xABCDEFu) << c.text;
  }
  uint32_t colour = 7;
  EXPECT_FALSE(shell::ReadSkinColorFile(dir / "missing.txt", colour));
  EXPECT_EQ(colour, 7u);
}

TEST(SkinColour, DefaultIsTheGreyBlueOfTheProgram) {
  EXPECT_EQ(shell::kDefaultSkinColor, shell::MakeColorRef(157, 161, 175));
  SkinColourScope keep;
  shell::SetSkinColorRef(shell::MakeColorRef(44, 20, 30));
  EXPECT_EQ(shell::SkinColor(), QColor(44, 20, 30));
}

TEST(LoadSkin, ReadsColourBackgroundAndButtonsAndRemembersTheName) {
  testsupport::TempDir program;
  ProgramFolderScope scope(program.path());
  SkinColourScope keep;
  const auto folder = program / "Skin" / "Ocean";
  WriteText(folder / "RGB.txt", "300\n20\n30\n");
  WriteBitmap(folder / "Main25.bmp", {40, 30}, Qt::darkBlue);
  WriteBitmap(folder / "Burn_1.bmp", {60, 50}, Qt::red);
  WriteBitmap(folder / "Burn_2.bmp", {60, 50}, Qt::green);
  WriteBitmap(folder / "SAVE_1.bmp", {60, 50}, Qt::blue);
  WriteBitmap(folder / "BtnSkin.bmp", {22, 22}, Qt::yellow);

  shell::SkinImages images;
  ASSERT_TRUE(shell::LoadSkin("Ocean", images));
  EXPECT_EQ(shell::ReadSkinSetting(), "Ocean");
  EXPECT_EQ(shell::SkinColor(), QColor(44, 20, 30));
  EXPECT_EQ(images.background.size(), QSize(40, 30));
  EXPECT_EQ(images.buttons.at(1054).first.toImage().pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(images.buttons.at(1054).second.toImage().pixelColor(0, 0), QColor(Qt::green));
  // The two save buttons share one pair; a missing second bitmap stays empty.
  EXPECT_FALSE(images.buttons.at(1049).first.isNull());
  EXPECT_FALSE(images.buttons.at(1052).first.isNull());
  EXPECT_TRUE(images.buttons.at(1052).second.isNull());
  // A button whose bitmaps are missing has none.
  EXPECT_TRUE(images.buttons.at(1001).first.isNull());
  EXPECT_EQ(images.skinButton.size(), QSize(22, 22));
}

TEST(LoadSkin, MissingFilesKeepTheColourAndWriteTheSettingFirst) {
  testsupport::TempDir program;
  ProgramFolderScope scope(program.path());
  SkinColourScope keep;
  shell::SetSkinColorRef(shell::MakeColorRef(1, 2, 3));
  shell::SkinImages images;
  images.background = QPixmap(5, 5);
  ASSERT_TRUE(shell::LoadSkin("Nowhere", images));
  EXPECT_EQ(shell::ReadSkinSetting(), "Nowhere");
  EXPECT_EQ(shell::GetSkinColorRef(), shell::MakeColorRef(1, 2, 3));
  EXPECT_TRUE(images.background.isNull());  // replaced by the (missing) new one
}

// A planted or damaged setting never makes the window load bitmaps from outside the skins'
// folder: such a name loads the default skin.
TEST(LoadSkin, NamesThatLeaveTheSkinFolderLoadTheDefault) {
  testsupport::TempDir program;
  ProgramFolderScope scope(program.path());
  SkinColourScope keep;
  WriteText(program / "elsewhere" / "RGB.txt", "1\n1\n1\n");
  WriteBitmap(program / "elsewhere" / "Main25.bmp", {7, 7}, Qt::red);
  WriteText(program / "Skin" / "Skin1" / "RGB.txt", "9\n9\n9\n");
  for (const std::string& name : std::vector<std::string>{"../elsewhere", (program / "elsewhere").string(), "..", "a/../../elsewhere"}) {
    SCOPED_TRACE(name);
    shell::SetSkinColorRef(shell::MakeColorRef(5, 5, 5));
    shell::SkinImages images;
    ASSERT_TRUE(shell::LoadSkin(name, images));
    EXPECT_EQ(shell::GetSkinColorRef(), shell::MakeColorRef(9, 9, 9));
    EXPECT_TRUE(images.background.isNull());
    EXPECT_EQ(shell::ReadSkinSetting(), "Skin1");
  }
}

TEST(SkinSetting, EmptyWhenNothingIsStored) {
  platform::Settings::Instance().Remove("Skin");
  EXPECT_EQ(shell::ReadSkinSetting(), "");
  ASSERT_TRUE(shell::WriteSkinSetting("Graphite"));
  EXPECT_EQ(shell::ReadSkinSetting(), "Graphite");
  platform::Settings::Instance().Remove("Skin");
}

class SkinChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Skin2", "Skin1", "Blue", "blue-lower"})
      WriteBitmap(program_ / "Skin" / name / "Main25.bmp", {72, 47}, Qt::darkGreen);
    WriteText(program_ / "Skin" / "notes.txt", "not a skin");
  }
  testsupport::TempDir program_;
  ProgramFolderScope scope_{program_.path()};
};

TEST_F(SkinChooser, ListsSkinFoldersInByteOrderAndPreviewsTheFirst) {
  CDlgSkin chooser;
  QStringList names;
  for (int i = 0; i < chooser.List()->count(); ++i) names << chooser.List()->item(i)->text();
  EXPECT_EQ(names, (QStringList{"Blue", "Skin1", "Skin2", "blue-lower"}));
  EXPECT_EQ(chooser.List()->currentRow(), 0);
  EXPECT_EQ(chooser.GetSkinName(), "Blue");
  EXPECT_TRUE(chooser.PreviewFile().endsWith("/Skin/Blue/Main25.bmp")) << chooser.PreviewFile().toStdString();
  // The preview runs from 10 pixels right of the list to 10 pixels inside the right edge.
  const QRect list = chooser.List()->geometry();
  const QRect preview = chooser.PreviewArea();
  EXPECT_EQ(preview.left(), list.right() + 11);
  EXPECT_EQ(preview.right(), chooser.width() - 11);
  EXPECT_EQ(preview.top(), list.top());
  EXPECT_EQ(preview.bottom(), list.bottom());
}

TEST_F(SkinChooser, SelectingThenOkGivesTheName) {
  CDlgSkin chooser;
  chooser.List()->setCurrentRow(2);
  EXPECT_TRUE(chooser.PreviewFile().endsWith("/Skin/Skin2/Main25.bmp"));
  QTimer::singleShot(0, &chooser, [&] { chooser.findChild<QPushButton*>("1")->click(); });
  EXPECT_EQ(chooser.exec(), QDialog::Accepted);
  EXPECT_EQ(chooser.GetSkinName(), "Skin2");
}

TEST_F(SkinChooser, CancelGivesNoName) {
  CDlgSkin chooser;
  chooser.List()->setCurrentRow(1);
  QTimer::singleShot(0, &chooser, [&] { chooser.findChild<QPushButton*>("2")->click(); });
  EXPECT_EQ(chooser.exec(), QDialog::Rejected);
  EXPECT_EQ(chooser.GetSkinName(), "");
}

TEST_F(SkinChooser, DoubleClickChoosesAndCloses) {
  CDlgSkin chooser;
  QTimer::singleShot(0, &chooser, [&] {
    QListWidget* list = chooser.List();
    const QRect row = list->visualItemRect(list->item(1));
    // A double click is a click followed by the double-click event, as a mouse sends it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  });
  QTimer::singleShot(5000, &chooser, [&] { chooser.done(-1); });  // never hang the suite
  EXPECT_EQ(chooser.exec(), QDialog::Accepted);
  EXPECT_EQ(chooser.GetSkinName(), "Skin1");
}

TEST(SkinChooserEmpty, NoSkinFolderGivesAnEmptyList) {
  testsupport::TempDir program;
  ProgramFolderScope scope(program.path());
  CDlgSkin chooser;
  EXPECT_EQ(chooser.List()->count(), 0);
  EXPECT_EQ(chooser.GetSkinName(), "");
}

TEST(LoadSkin, DenseScreensTakeTheFineTwinWhenThereIsOne) {
  testsupport::TempDir dir;
  const auto plain = dir / "Burn_1.bmp";
  WriteBitmap(plain, {10, 8}, Qt::red);
  EXPECT_EQ(shell::FineBitmapName(plain), dir / "Burn_1@2x.bmp");
  struct Case {
    bool twin;
    qreal ratio;
    QColor colour;
    qreal pixmapRatio;
  } cases[] = {{false, 1.0, Qt::red, 1.0}, {false, 2.0, Qt::red, 1.0}, {true, 1.0, Qt::red, 1.0},
               {true, 2.0, Qt::blue, 2.0}, {true, 1.5, Qt::blue, 2.0}};
  for (const auto& c : cases) {
    std::filesystem::remove(shell::FineBitmapName(plain));
    if (c.twin) WriteBitmap(shell::FineBitmapName(plain), {20, 16}, Qt::blue);
    const QPixmap loaded = shell::LoadBitmap(plain, c.ratio);
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.devicePixelRatio(), c.pixmapRatio) << c.twin << " " << c.ratio;
    EXPECT_EQ(loaded.deviceIndependentSize().toSize(), QSize(10, 8)) << c.twin << " " << c.ratio;
    EXPECT_EQ(loaded.toImage().pixelColor(1, 1), c.colour) << c.twin << " " << c.ratio;
  }
  // A missing plain bitmap stays missing at every density.
  EXPECT_TRUE(shell::LoadBitmap(dir / "None.bmp", 2.0).isNull());
}

// The skins painted at build time next to the program.
TEST(ShippedSkins, EveryFileOfEverySkinIsThere) {
  const std::filesystem::path root = std::filesystem::path(TORVIK_BINARY_DIR) / "app" / "Skin";
  for (const char* name : {"Skin1", "Graphite"}) {
    const auto folder = root / name;
    uint32_t colour = 0;
    ASSERT_TRUE(shell::ReadSkinColorFile(folder / "RGB.txt", colour)) << name;
    const QPixmap background = shell::LoadBitmap(folder / "Main25.bmp", 1.0);
    EXPECT_EQ(background.size(), QSize(shell::layout::kWidth, shell::layout::kHeight)) << name;
    EXPECT_FALSE(shell::LoadBitmap(folder / "BtnSkin.bmp", 1.0).isNull()) << name;
    std::vector<std::string> files = {"Main25.bmp", "BtnSkin.bmp"};
    for (int i = 0; i < shell::kSkinButtonBitmapCount; ++i) {
      const std::string base = shell::kSkinButtonBitmaps[i].baseName;
      files.push_back(base + "_1.bmp");
      files.push_back(base + "_2.bmp");
      for (qreal ratio : {1.0, 2.0}) {
        const QImage normal = shell::LoadBitmap(folder / (base + "_1.bmp"), ratio).toImage();
        const QImage second = shell::LoadBitmap(folder / (base + "_2.bmp"), ratio).toImage();
        ASSERT_FALSE(normal.isNull()) << name << " " << base;
        ASSERT_FALSE(second.isNull()) << name << " " << base;
        EXPECT_EQ(normal.size(), second.size()) << name << " " << base;
        EXPECT_NE(normal, second) << name << " " << base << ": both states look the same";
      }
    }
    // Every bitmap has its twice-as-fine twin for dense screens, painted by the same hand.
    for (const auto& file : files) {
      QImage plain, fine;
      ASSERT_TRUE(plain.load(QString::fromStdString((folder / file).string()))) << name << " " << file;
      ASSERT_TRUE(fine.load(QString::fromStdString(shell::FineBitmapName(folder / file).string())))
          << name << " " << file;
      EXPECT_EQ(fine.size(), plain.size() * 2) << name << " " << file;
    }
  }
}
