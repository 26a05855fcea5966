// The CD ripping page as the window registers it, on software drives: the track list with
// CD-TEXT titles (data tracks left out), title editing and check flags, the row of a disc
// still being recorded, and Save of the ticked tracks, whose files hold every sector of their
// tracks under safe names; a disc with a sector that never reads ends with a warning.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "audio/secure_read.h"
#include "audio/ui/dlg_cd_rip.h"
#include "controls/list_ctrl_ex.h"
#include "kestrune/bytes.h"
#include "kestrune/devcmd.h"
#include "kestrune/softdrive.h"
#include "shell/core/message_box.h"
#include "shell/mp3cd_dlg.h"
#include "soft_discs.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace soft = kestrune::soft;
using D = CMP3CDDlg;

namespace {

constexpr size_t kSector = 2352;

soft::SoftDrive& SoftOf(unsigned char letter) {
  return static_cast<soft::SoftDrive&>(DevDeque::Instance().GetDevice(letter)->GetTransport());
}

// A pressed CD: a data track, then audio tracks of these lengths, with CD-TEXT titles.
std::unique_ptr<soft::Disc> AudioDisc(const std::vector<int32_t>& lengths, const std::vector<std::string>& titles) {
  soft::DiscLayout layout;
  layout.kind = soft::MediumKind::CdRom;
  soft::SessionLayout session;
  session.tracks.push_back(testdiscs::Track(soft::TrackMode::Mode1, 300));
  for (int32_t length : lengths) session.tracks.push_back(testdiscs::Track(soft::TrackMode::Audio, length));
  layout.sessions.push_back(session);
  auto text = [](const std::string& title, const std::string& performer) {
    soft::CdTextEntry entry;
    entry.title = title;
    entry.performer = performer;
    return entry;
  };
  layout.cdText.push_back(text("Album", "Band"));
  layout.cdText.push_back(text("Data", ""));
  for (const auto& title : titles) layout.cdText.push_back(text(title, ""));
  return testdiscs::Build(layout);
}

class CdRipPage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(DevDeque::Instance().InitWith({"writer:cdr:" + (dir_ / "d.tvdisc").string()}, false, error)) << error;
  }
  void TearDown() override {
    window_.reset();
    DevDeque::Instance().Clear();
  }
  // The window on the ripping page with drive D holding disc.
  void Open(std::unique_ptr<soft::Disc> disc) {
    if (disc) SoftOf('D' - 'A').InsertDisc(std::move(disc));
    window_ = std::make_unique<CMP3CDDlg>();
    window_->show();
    page_ = dynamic_cast<CDlgCDRip*>(window_->GetPage(D::kModeCDRip));
    ASSERT_NE(page_, nullptr) << "the window has no ripping page";
  }
  QString Cell(int row, int column) const { return page_->List()->GetItemText(row, column); }
  // Save with the answer to the MP3 question and this folder.
  void SaveTo(int answer, const fs::path& folder) {
    messages_.Answer(answer);
    page_->SetFolderChooser([folder](QWidget*) { return QString::fromStdString(folder.string()); });
    static_cast<QAbstractButton*>(window_->Control(D::IDC_SAVE))->click();
  }

  testsupport::TempDir dir_;
  shell::ScriptedMessageBoxes messages_;
  std::unique_ptr<CMP3CDDlg> window_;
  CDlgCDRip* page_ = nullptr;
};

}  // namespace

TEST_F(CdRipPage, ListsAudioTracksWithTitlesTimesAndPositions) {
  Open(AudioDisc({13500, 200, 75}, {"First Song", "", "Third"}));
  CListCtrlEx* list = page_->List();
  EXPECT_EQ(list->objectName(), "1003");
  const QStringList titles{"TRACK INDEX", "TITLE", "TIMES", "START POS", "END POS"};
  const int widths[] = {180, 100, 90, 90, 90};
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(list->headerItem()->text(c), titles[c]);
    EXPECT_EQ(list->columnWidth(c), widths[c]);
  }
  EXPECT_NE(page_->PlayerFrame(), nullptr);
  EXPECT_EQ(page_->PlayerFrame()->objectName(), "1046");
  EXPECT_EQ(page_->PlayerFrame()->geometry().height(), 20);
  EXPECT_EQ(page_->PlayerFrame()->geometry().bottom(), page_->rect().bottom());

  CDevCmdROM* drive = DevDeque::Instance().GetDevice('D' - 'A');
  SessionInfo sessions;
  ASSERT_EQ(drive->GetSessionInfo(sessions), 0u);
  const long start2 = sessions[0].GetTrackData(2)->GetStartPos();
  const long start3 = sessions[0].GetTrackData(3)->GetStartPos();
  // The data track is left out; the others keep their numbers. A track followed by one that
  // starts 13,500 sectors later ends on the sector before it and lasts 03:00:00.
  ASSERT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(Cell(0, 0), "2");
  EXPECT_EQ(Cell(0, 1), "First Song");
  EXPECT_EQ(Cell(0, 3), QString::number(start2));
  EXPECT_EQ(Cell(0, 4), QString::number(start3 - 1));
  EXPECT_EQ(Cell(0, 2), "03:00:00");
  EXPECT_EQ(Cell(1, 1), "TRACK3");  // no CD-TEXT title
  EXPECT_EQ(Cell(2, 1), "Third");
  EXPECT_EQ(Cell(2, 4), QString::number(sessions[0].GetLeadOutStartPosEx() - 1));
  EXPECT_EQ(page_->StartPos(2), uint32_t(start2));
  EXPECT_EQ(page_->EndPos(2), uint32_t(start3 - 1));
  EXPECT_EQ(list->GetSelectedRow(), 0);

  // Titles: F2 edits, blanks only restore the default; Escape keeps the title; Space ticks.
  list->setFocus();
  list->SelectRow(2);
  QTest::keyClick(list, Qt::Key_F2);
  ASSERT_NE(list->TitleEditor(), nullptr);
  list->TitleEditor()->setText("   ");
  QTest::keyClick(list->TitleEditor(), Qt::Key_Return);
  EXPECT_EQ(Cell(2, 1), "TRACK4");
  QTest::keyClick(list, Qt::Key_F2);
  list->TitleEditor()->setText("  New Name ");
  QTest::keyClick(list->TitleEditor(), Qt::Key_Return);
  EXPECT_EQ(Cell(2, 1), "New Name");
  QTest::keyClick(list, Qt::Key_F2);
  list->TitleEditor()->setText("thrown away");
  QTest::keyClick(list->TitleEditor(), Qt::Key_Escape);
  EXPECT_EQ(Cell(2, 1), "New Name");
  EXPECT_TRUE(window_->isVisible());
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_TRUE(list->GetCheck(2));
}

TEST_F(CdRipPage, TickedTracksSaveEverySectorUnderSafeNames) {
  Open(AudioDisc({150, 80, 40, 60}, {"../../escaped", "a/b\\c", "", "Same"}));
  ASSERT_EQ(page_->List()->GetItemCount(), 4);
  for (int row = 0; row < 4; ++row) page_->List()->SetCheck(row, true);
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  SaveTo(shell::IDNO, out);  // WAV
  ASSERT_EQ(messages_.Texts().size(), 1u) << messages_.Texts().back();
  EXPECT_EQ(messages_.Requests()[0].text, CDlgCDRip::kSaveQuestion);
  EXPECT_EQ(messages_.Requests()[0].style, unsigned(shell::MB_YESNOCANCEL | shell::MB_ICONQUESTION));

  const std::vector<std::string> names{".._.._escaped.wav", "a_b_c.wav", "TRACK4.wav", "Same.wav"};
  const std::vector<int32_t> lengths{150, 80, 40, 60};
  for (size_t t = 0; t < names.size(); ++t) {
    SCOPED_TRACE(names[t]);
    const uint32_t start = page_->StartPos(int(t) + 2), end = page_->EndPos(int(t) + 2);
    const auto bytes = testsupport::ReadFileBytes(out / names[t]);
    ASSERT_EQ(bytes.size(), 44 + size_t(end - start + 1) * kSector);
    for (uint32_t s = 0; s <= end - start; ++s) {
      for (size_t i = 0; i < kSector; i += 89)
        ASSERT_EQ(bytes[44 + s * kSector + i], testdiscs::Pattern(start + s, i)) << "sector " << s;
    }
  }
  // Nothing left the folder; the log is beside the files.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file() && entry.path().parent_path() != out) {
      EXPECT_EQ(entry.path().filename(), "d.tvdisc");
    }
  }
  EXPECT_EQ(page_->LastLog(), (out / "rip.log").string());

  // Two ticked tracks of one title: T and T-a; again: T-a-a and T-a-a-a.
  for (int row = 0; row < 4; ++row) page_->List()->SetCheck(row, row >= 2);
  page_->List()->SetItemText(2, 1, "Same");
  SaveTo(shell::IDYES, out);  // MP3
  SaveTo(shell::IDYES, out);
  for (const char* name : {"Same.mp3", "Same-a.mp3", "Same-a-a.mp3", "Same-a-a-a.mp3"})
    EXPECT_TRUE(fs::exists(out / name)) << name;
  const auto mp3 = testsupport::ReadFileBytes(out / "Same.mp3");
  ASSERT_GT(mp3.size(), 10u);
  EXPECT_EQ(std::string(mp3.begin(), mp3.begin() + 3), "ID3");
}

TEST_F(CdRipPage, UnreadableSectorEndsWithAWarning) {
  Open(AudioDisc({100, 50}, {"Fine", "Scratched"}));
  const uint32_t start = page_->StartPos(3);
  soft::FaultRule rule;
  rule.opcode = 0xBE;  // READ CD
  rule.firstLba = rule.lastLba = start + 10;
  rule.times = -1;
  rule.key = 3, rule.asc = 0x11, rule.ascq = 0;
  SoftOf('D' - 'A').AddFault(rule);
  page_->List()->SetCheck(0, true);
  page_->List()->SetCheck(1, true);
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  SaveTo(shell::IDNO, out);
  const auto texts = messages_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[1].find("Track 3 was not read reliably: 00:00:10 (unreadable)"), std::string::npos) << texts[1];
  EXPECT_EQ(texts[1].find("Track 2"), std::string::npos) << texts[1];
  EXPECT_NE(texts[1].find(page_->LastLog()), std::string::npos);
  EXPECT_EQ(messages_.Requests()[1].style & shell::MB_ICONMASK, unsigned(shell::MB_ICONWARNING));
  ASSERT_EQ(page_->LastResults().size(), 2u);
  EXPECT_TRUE(page_->LastResults()[0].Ok());
  EXPECT_FALSE(page_->LastResults()[1].Ok());
}

TEST_F(CdRipPage, UnwritableFolderStopsWithStringSixtyOne) {
  Open(AudioDisc({30}, {"One"}));
  page_->List()->SetCheck(0, true);
  SaveTo(shell::IDNO, dir_ / "no such folder");
  const auto texts = messages_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "This path can't create file, please try again!");
}

// An appendable CD-R whose first session is closed: the next writable address lies past the
// session's lead-out, in the next session, so the last track keeps its end (taking the
// address would rip the lead-out and the gap between the sessions).
TEST_F(CdRipPage, AppendableDiscKeepsItsClosedSessionsEnds) {
  soft::DiscLayout layout;
  layout.kind = soft::MediumKind::CdR;
  soft::SessionLayout first, second;
  first.tracks.push_back(testdiscs::Track(soft::TrackMode::Audio, 500));
  second.tracks.push_back(testdiscs::Track(soft::TrackMode::Audio, 300));
  layout.sessions = {first, second};
  layout.closeLastSession = false;
  SoftOf('D' - 'A').InsertDisc(testdiscs::Build(layout));
  Open(nullptr);
  ASSERT_EQ(page_->List()->GetItemCount(), 1);
  EXPECT_EQ(Cell(0, 3), "0");
  EXPECT_EQ(Cell(0, 4), "499");
  EXPECT_EQ(Cell(0, 2), "00:06:50");
}
