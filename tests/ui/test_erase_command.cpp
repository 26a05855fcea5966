// The main window's Erase button and the erase the Burn command asks for, against software
// writers holding finished data discs: the erase progress window fed by timer 2, the disc
// blank afterwards and taking a new burn; refusals and a wipe that fails.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QProgressBar>
#include <QTimer>
#include <filesystem>

#include "burn/burn_job.h"
#include "copy/ui/erase_command.h"
#include "engine_discs.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"
#include "shell/core/message_box.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

namespace mmc = kestrune::mmc;

class EraseCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::SetProgramFolder(fs::path(TORVIK_BINARY_DIR) / "app");
    fs::create_directories(dir_ / "old");
    testsupport::WriteFileBytes(dir_ / "old" / "a.bin", std::vector<uint8_t>(70000, 0x33));
    fs::create_directories(dir_ / "new");
    testsupport::WriteFileBytes(dir_ / "new" / "b.bin", std::vector<uint8_t>(90000, 0x44));
    ASSERT_EQ(Cli("mkiso " + Q(dir_ / "new") + " -o " + Q(dir_ / "new.iso")).exitCode, 0);
  }
  void TearDown() override {
    DevDeque::Instance().Clear();
    shell::SetProgramFolder({});
  }
  static std::string Q(const fs::path& path) { return ShellQuote(path.string()); }
  testsupport::RunResult Cli(const std::string& args) const {
    return testsupport::Run("XDG_CONFIG_HOME=" + Q(dir_ / "config") + " TORVIK_TIME_SCALE=0.01 " +
                            ShellQuote(TORVIK_CLI) + " " + args);
  }
  std::string Writer(const std::string& kind) const { return "writer:" + kind + ":" + (dir_ / (kind + ".tvdisc")).string(); }
  // A finished data disc in a software writer of this kind, then the window's drive list with it.
  void FinishedDiscIn(const std::string& kind) {
    auto burned = Cli("--drive " + ShellQuote(Writer(kind)) + " burn --data " + Q(dir_ / "old") + " D");
    ASSERT_EQ(burned.exitCode, 0) << burned.err;
    std::string error;
    ASSERT_TRUE(DevDeque::Instance().InitWith({Writer(kind)}, false, error)) << error;
  }
  kestrune::soft::SoftDrive& Soft() {
    return static_cast<kestrune::soft::SoftDrive&>(DevDeque::Instance().GetDevice('D' - 'A')->GetTransport());
  }
  CDevCmdRW& Drive() { return dynamic_cast<CDevCmdRW&>(*DevDeque::Instance().GetDevice('D' - 'A')); }

  testsupport::TempDir dir_;
};

}  // namespace

TEST_F(EraseCommand, EraseButtonMakesEachRewritableDiscBlankForANewBurn) {
  for (const std::string kind : {"cdrw", "dvdrw", "dvdplusrw", "dvdram"}) {
    SCOPED_TRACE(kind);
    FinishedDiscIn(kind);
    Soft().SetBusyPolls(20);
    shell::ScriptedMessageBoxes messages({shell::IDOK});
    std::vector<int> bar;
    {
      CMP3CDDlg window;
      ASSERT_EQ(window.GetCurrentDevice(), &Drive());
      // Watch the erase window's bar while it runs.
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window.GetEProgress().isVisible()) bar.push_back(window.GetEProgress().GetPos());
      });
      watch.start(1);
      static_cast<QAbstractButton*>(window.Control(CMP3CDDlg::IDC_ERASE))->click();
      EXPECT_FALSE(window.GetEProgress().isVisible());
      EXPECT_EQ(window.GetEProgress().GetPos(), 100);
    }
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Are you sure to erase this disc?"});
    ASSERT_FALSE(bar.empty());
    for (size_t i = 1; i < bar.size(); ++i) EXPECT_GE(bar[i], bar[i - 1]);
    EXPECT_LE(bar.back(), 100);
    // The erase window ends with the tray open; loaded again, the disc is blank.
    EXPECT_TRUE(Soft().TrayOpen());
    ASSERT_EQ(Drive().Eject(false), 0u);
    EXPECT_EQ(burn::ProbeBlankDisc(&Drive()), burn::BlankState::Blank);
    DevDeque::Instance().Clear();
    auto burned = Cli("--drive " + ShellQuote(Writer(kind)) + " burn --image " + Q(dir_ / "new.iso") + " D");
    ASSERT_EQ(burned.exitCode, 0) << burned.err;
    std::string error;
    auto transport = kestrune::soft::MakeSoftDrive("reader:" + (dir_ / (kind + ".tvdisc")).string(), error);
    ASSERT_NE(transport, nullptr) << error;
    CDevCmdROM reader(std::move(transport), 3);
    EXPECT_EQ(enginetest::CompareWithImage(reader, (dir_ / "new.iso").string()), "");
  }
}

// From the Burn command: no second question, and the disc is loaded and ready afterwards.
TEST_F(EraseCommand, EraseForTheBurnLeavesTheDiscReady) {
  FinishedDiscIn("cdrw");
  shell::ScriptedMessageBoxes messages;
  CMP3CDDlg window;
  EXPECT_TRUE(erasecmd::EraseWriterDisc(window, true));
  EXPECT_TRUE(messages.Texts().empty());
  EXPECT_FALSE(Soft().TrayOpen());
  EXPECT_EQ(Drive().TestUnitReady(), 0u);
  EXPECT_EQ(burn::ProbeBlankDisc(&Drive()), burn::BlankState::Blank);
}

TEST_F(EraseCommand, FailedWipeIsReportedAndTheDiscIsNotReadyForABurn) {
  FinishedDiscIn("dvdplusrw");
  kestrune::soft::FaultRule rule;
  rule.opcode = mmc::kWrite10;
  rule.firstLba = 0;
  rule.lastLba = 31;
  rule.times = -1;
  rule.key = 0x03;
  rule.asc = 0x0C;
  Soft().AddFault(rule);
  shell::ScriptedMessageBoxes messages;
  CMP3CDDlg window;
  Soft().ClearLog();
  EXPECT_FALSE(erasecmd::EraseWriterDisc(window, true));
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Erase error!"});
  // The wipe stopped at its first failed write.
  size_t writes = 0;
  for (const auto& command : Soft().CommandLog())
    if (command.Is(mmc::kWrite10)) ++writes;
  EXPECT_EQ(writes, 1u);
  ASSERT_EQ(Drive().Eject(false), 0u);
  EXPECT_EQ(burn::ProbeBlankDisc(&Drive()), burn::BlankState::NotBlank);
}

TEST_F(EraseCommand, RefusalsCarryTheirMessages) {
  struct Case {
    std::string kind;
    std::vector<int> answers;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"cdr", {shell::IDOK}, {"Are you sure to erase this disc?", "This disc can't be erased!"}},
      {"cdrw", {shell::IDCANCEL}, {"Are you sure to erase this disc?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    FinishedDiscIn(c.kind);
    const auto before = fs::last_write_time(dir_ / (c.kind + ".tvdisc"));
    shell::ScriptedMessageBoxes messages(c.answers);
    {
      CMP3CDDlg window;
      static_cast<QAbstractButton*>(window.Control(CMP3CDDlg::IDC_ERASE))->click();
    }
    EXPECT_EQ(messages.Texts(), c.texts);
    DevDeque::Instance().Clear();
    EXPECT_EQ(fs::last_write_time(dir_ / (c.kind + ".tvdisc")), before) << "the disc is left as it was";
  }
  // A reading drive cannot erase.
  testsupport::WriteFileBytes(dir_ / "disc.iso", std::vector<uint8_t>(300 * 2048, 0));
  std::string error;
  ASSERT_TRUE(DevDeque::Instance().InitWith({"reader:" + (dir_ / "disc.iso").string()}, false, error)) << error;
  shell::ScriptedMessageBoxes messages;
  CMP3CDDlg window;
  static_cast<QAbstractButton*>(window.Control(CMP3CDDlg::IDC_ERASE))->click();
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"This device can't support erase!"});
}
