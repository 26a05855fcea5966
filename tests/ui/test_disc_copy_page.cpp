// The disc copy page the program registers, in the main window, against software drives: a
// multi-session mixed-mode CD and a DVD copied on the fly, through a temporary image, onto the
// same drive with a disc swap and from a clone image file, each read back identical; the
// free-space check; the erase offer for a written target.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>
#include <mutex>
#include <sys/mount.h>

#include "copy/copyburn.h"
#include "copy/ui/dlg_disc_copy.h"
#include "engine_discs.h"
#include "kestrune/cloneimage.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"
#include "pellucor/datasource_clonefile.h"
#include "shell/core/message_box.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace soft = kestrune::soft;
namespace mmc = kestrune::mmc;
using testsupport::ShellQuote;

namespace {

// Answers every box with OK (Yes for questions of Yes and No); "Please replace another
// writable disc!" is answered by swapping the disc in the drive first, as a user would.
class CopyMessages : public shell::MessageBoxHandler {
 public:
  CopyMessages() : previous_(shell::SetMessageBoxHandler(this)) {}
  ~CopyMessages() override { shell::SetMessageBoxHandler(previous_); }
  int Show(const shell::MessageRequest& request) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(request.text);
    }
    if (request.text == "Please replace another writable disc!" && swap_) swap_();
    const unsigned type = request.style & shell::MB_TYPEMASK;
    if (type == shell::MB_YESNO || type == shell::MB_YESNOCANCEL) return shell::IDYES;
    if (type == shell::MB_RETRYCANCEL) return shell::IDCANCEL;
    return shell::IDOK;
  }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::function<void()> swap_;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  shell::MessageBoxHandler* previous_;
};

class DiscCopyPage : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::SetProgramFolder(fs::path(TORVIK_BINARY_DIR) / "app");
    fs::create_directories(dir_ / "temp");
  }
  void TearDown() override {
    DevDeque::Instance().Clear();
    shell::SetProgramFolder({});
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A clone image of a disc built in code.
  std::string ImageOf(std::unique_ptr<soft::Disc> disc, const std::string& name) const {
    enginetest::Drive reader = enginetest::MakeReader(std::move(disc));
    const std::string image = Path(name);
    DataSource_CloneFile clone(image);
    const int size = reader.cmd->GetMediumType() == mmc::kProfileDvdRom ? 2048 : 2352;
    EXPECT_EQ(clone.GeneFile(reader.cmd.get(), size), 0u);
    return image;
  }
  void UseDrives(const std::vector<std::string>& descriptions) {
    std::string error;
    ASSERT_TRUE(DevDeque::Instance().InitWith(descriptions, false, error)) << error;
  }
  static soft::SoftDrive& SoftOf(char letter) {
    return static_cast<soft::SoftDrive&>(DevDeque::Instance().GetDevice(uint8_t(letter - 'A'))->GetTransport());
  }
  // The page the window makes for the disc copy task, with the source drive chosen.
  static CDlgDiscCopy* OpenPage(CMP3CDDlg& window, char sourceLetter) {
    static_cast<QAbstractButton*>(window.Control(CMP3CDDlg::IDC_DISCCOPY))->click();
    if (window.GetMode() != CMP3CDDlg::kModeDiscCopy) return nullptr;
    auto* page = dynamic_cast<CDlgDiscCopy*>(window.GetPage(CMP3CDDlg::kModeDiscCopy));
    if (page == nullptr) return nullptr;
    QComboBox* sources = page->SourceList();
    for (int i = 0; i < sources->count(); ++i)
      if (sources->itemText(i).startsWith(QString(QChar(sourceLetter)) + ":")) sources->setCurrentIndex(i);
    page->RefreshSource();
    return page;
  }
  // The disc a software writer left in its file, read through a drive.
  static std::unique_ptr<CDevCmdROM> Load(const std::string& file) {
    std::string error;
    auto transport = soft::MakeSoftDrive("reader:" + file, error);
    EXPECT_NE(transport, nullptr) << error;
    if (!transport) return nullptr;
    return std::make_unique<CDevCmdROM>(std::move(transport), 5);
  }

  testsupport::TempDir dir_;
};

// With TORVIK_SCREENSHOT_DIR set, the window's picture is kept there (to look at the page).
void KeepPicture(QWidget& window, const QString& name) {
  const QString folder = qEnvironmentVariable("TORVIK_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  window.show();
  QCoreApplication::processEvents();
  window.grab().save(folder + "/" + name + ".png");
}

std::vector<std::vector<std::string>> Rows(QTreeWidget* list) {
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 5; ++c) row.push_back(list->topLevelItem(r)->text(c).toStdString());
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST_F(DiscCopyPage, DiscsCopiedByEveryRouteReadBackIdentical) {
  struct Source {
    const char* name;
    std::function<std::unique_ptr<soft::Disc>()> disc;
    const char* writerKind;
  };
  const Source sources[] = {
      {"multi-session mixed-mode CD", [] { return enginetest::MixedModeMultiSession(); }, "cdr"},
      {"DVD", [] { return enginetest::DvdRom(700); }, "dvdr"},
  };
  enum class Route { OnTheFly, ThroughImage, SameDrive, FromImageFile };
  const std::pair<Route, const char*> routes[] = {{Route::OnTheFly, "on the fly"},
                                                  {Route::ThroughImage, "through a temporary image"},
                                                  {Route::SameDrive, "onto the same drive"},
                                                  {Route::FromImageFile, "from a clone image file"}};
  int n = 0;
  for (const auto& source : sources) {
    const std::string image = ImageOf(source.disc(), std::string("source") + std::to_string(n) + ".tvl");
    enginetest::Drive original = enginetest::MakeReader(source.disc());
    for (const auto& [route, routeName] : routes) {
      SCOPED_TRACE(std::string(source.name) + ", " + routeName);
      const std::string tag = std::to_string(n++);
      const std::string target = Path("target" + tag + ".tvdisc");
      const std::string temp = Path("temp/Copy" + tag + ".tvl");
      std::string sourceDisc;
      if (route == Route::SameDrive) {
        // The source disc sits in the writer itself: copied there first from the image.
        sourceDisc = Path("source" + tag + ".tvdisc");
        UseDrives({std::string("writer:") + source.writerKind + ":" + sourceDisc});
        auto* writer = dynamic_cast<CDevCmdRW*>(DevDeque::Instance().GetDevice('D' - 'A'));
        disccopy::CopyBurnJob::Options options;
        options.writer = writer;
        options.sourceIsDrive = false;
        options.imagePath = image;
        disccopy::CopyBurnJob seed(options);
        ASSERT_EQ(seed.Run().messageId, disccopy::kMsgCopyOver);
      } else {
        UseDrives({std::string("writer:") + source.writerKind + ":" + target, "reader:" + image});
      }
      CopyMessages messages;
      messages.swap_ = [&] {
        std::string error;
        soft::MediumKind kind;
        ASSERT_TRUE(soft::KindFromName(source.writerKind, kind));
        EXPECT_TRUE(SoftOf('D').SwapDisc(target, kind, error)) << error;
      };
      {
        CMP3CDDlg window;
        CDlgDiscCopy* page = OpenPage(window, route == Route::SameDrive ? 'D' : 'E');
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(window.GetCurrentDevice(), DevDeque::Instance().GetDevice('D' - 'A'));
        if (route == Route::FromImageFile) {
          page->FileModeButton()->click();
          page->SourceFileEdit()->setText(QString::fromStdString(image));
          page->RefreshSource();
        }
        // The track list shows the source, session by session.
        const auto rows = Rows(page->TrackList());
        if (std::string(source.writerKind) == "cdr") {
          ASSERT_EQ(rows.size(), 4u);
          EXPECT_EQ(rows[0][0], "Session 1");
          EXPECT_EQ(rows[0][2], "DATA(Mode1)");
          EXPECT_EQ(rows[1][2], "AUDIO");
          EXPECT_EQ(rows[3][0], "Session 2");
          EXPECT_EQ(rows[3][1], "4");
          EXPECT_EQ(rows[0][3], "0");
          EXPECT_EQ(std::stol(rows[0][4]) + 1, std::stol(rows[1][3]));
        } else {
          ASSERT_EQ(rows.size(), 1u);
          EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 4),
                    (std::vector<std::string>{"Session 1", "1", "DATA(Mode1)", "0"}));
          // A DVD-R holding the source (the same-drive copy) ends its track on a whole block.
          if (route == Route::SameDrive) EXPECT_GE(std::stol(rows[0][4]), 699);
          else EXPECT_EQ(rows[0][4], "699");
        }
        if (route == Route::OnTheFly || route == Route::FromImageFile)
          KeepPicture(window, QString("disc_copy_%1").arg(QString::fromStdString(tag)));
        if (route == Route::SameDrive) {
          EXPECT_FALSE(page->OnFlyBox()->isEnabled()) << "one drive cannot copy on the fly";
          EXPECT_FALSE(page->OnFlyBox()->isChecked());
        } else if (route == Route::ThroughImage) {
          page->OnFlyBox()->click();
          ASSERT_FALSE(page->OnFlyBox()->isChecked());
        }
        if (route != Route::OnTheFly) page->TempPathEdit()->setText(QString::fromStdString(temp));
        page->StartCopy(4);
      }
      std::vector<std::string> expected = {"Copy disc over!"};
      if (route == Route::SameDrive) expected.insert(expected.begin(), "Please replace another writable disc!");
      EXPECT_EQ(messages.Texts(), expected);
      // The temporary image and its parts are gone; a chosen clone image stays.
      EXPECT_FALSE(fs::exists(temp));
      EXPECT_FALSE(fs::exists(kestrune::clone::PartPath(temp, 1)));
      EXPECT_TRUE(fs::exists(image));
      DevDeque::Instance().Clear();
      auto copy = Load(target);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(enginetest::CompareDiscs(*original.cmd, *copy), "");
      if (route == Route::SameDrive) {
        auto kept = Load(sourceDisc);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(enginetest::CompareDiscs(*original.cmd, *kept), "") << "the swapped-out source disc is kept";
      }
    }
  }
}

// A written rewritable target is offered for erasing; Yes erases it and the copy goes on.
TEST_F(DiscCopyPage, WrittenTargetIsErasedOnRequest) {
  const std::string image = ImageOf(enginetest::MixedModeMultiSession(), "mixed.tvl");
  const std::string target = Path("target.tvdisc");
  UseDrives({"writer:cdrw:" + target});
  {
    auto* writer = dynamic_cast<CDevCmdRW*>(DevDeque::Instance().GetDevice('D' - 'A'));
    disccopy::CopyBurnJob::Options options;
    options.writer = writer;
    options.sourceIsDrive = false;
    options.imagePath = ImageOf(enginetest::BuildCd({{{soft::TrackMode::Mode1, 300}}}), "old.tvl");
    disccopy::CopyBurnJob seed(options);
    ASSERT_EQ(seed.Run().messageId, disccopy::kMsgCopyOver);
  }
  CopyMessages messages;
  {
    CMP3CDDlg window;
    CDlgDiscCopy* page = OpenPage(window, 'D');
    ASSERT_NE(page, nullptr);
    page->FileModeButton()->click();
    page->SourceFileEdit()->setText(QString::fromStdString(image));
    page->StartCopy(1);
  }
  EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"the disc is not blank disc, erase it?", "Copy disc over!"}));
  DevDeque::Instance().Clear();
  enginetest::Drive original = enginetest::MakeReader(enginetest::MixedModeMultiSession());
  auto copy = Load(target);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(enginetest::CompareDiscs(*original.cmd, *copy), "");
}

// A folder that cannot hold the temporary image is refused before a sector is read.
TEST_F(DiscCopyPage, TempFolderTooSmallIsRefusedBeforeReading) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a small folder here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{small};
  const std::string image = ImageOf(enginetest::MixedModeMultiSession(), "mixed.tvl");
  UseDrives({"writer:cdr:" + Path("target.tvdisc"), "reader:" + image});
  CopyMessages messages;
  CMP3CDDlg window;
  CDlgDiscCopy* page = OpenPage(window, 'E');
  ASSERT_NE(page, nullptr);
  page->OnFlyBox()->click();
  page->TempPathEdit()->setText(QString::fromStdString((small / "Temp.tvl").string()));
  SoftOf('E').ClearLog();
  page->StartCopy(1);
  const auto texts = messages.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Current hard disc free space is only 1.00 M, but the temp file size is ", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find(" M, please select another!"), std::string::npos) << texts[0];
  for (const auto& command : SoftOf('E').CommandLog())
    EXPECT_FALSE(command.Is(mmc::kReadCd) || command.Is(mmc::kRead10)) << "a sector was read";
  EXPECT_TRUE(fs::is_empty(small));
}
