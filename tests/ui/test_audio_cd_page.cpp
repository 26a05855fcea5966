// The audio CD page as the window registers it, on software drives: adding MP3 and WAV files
// (Add, drop, paste), the 99-track limit, totals, Delete, moving rows, New, Open and Save of
// audio projects, and a burn whose disc reads back sample for sample as the decoder gives
// the files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "audio/audio_project.h"
#include "audio/ui/audio_commands.h"
#include "audio/ui/dlg_audio_cd.h"
#include "audio_fixtures.h"
#include "controls/list_ctrl_ex.h"
#include "controls/palvenor.h"
#include "kestrune/devcmd.h"
#include "mirrodal/audecode.h"
#include "shell/core/message_box.h"
#include "shell/mp3cd_dlg.h"
#include "test_support.h"

namespace fs = std::filesystem;
using D = CMP3CDDlg;

namespace {

constexpr const char* kApology = "Sorry, some files can't be decode now !\nPlease select another file.";
constexpr const char* kTooMany = "AUDIO CD maximum number of songs is 99 !";

// A 16-bit CD-audio WAV of `frames` stereo frames, a ramp different for each seed.
fs::path MakeWav(const fs::path& file, size_t frames, int seed) {
  std::vector<int16_t> samples(frames * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 13 + size_t(seed) * 977) % 30000 - 15000);
  fixtures::WriteWav16(file, 44100, 2, samples);
  return file;
}

fs::path MakeMp3(const fs::path& dir, const std::string& name, double seconds) {
  const fs::path wav = dir / (name + ".source.wav");
  fixtures::WriteAudio(wav, fixtures::Tone(44100, 2, size_t(seconds * 44100), 440, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const fs::path mp3 = dir / name;
  fixtures::EncodeMp3(wav, mp3, "-b 128");
  fs::remove(wav);
  return mp3;
}

class AudioCdPage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(DevDeque::Instance().InitWith({"writer:cdr:" + (dir_ / "d.tvdisc").string()}, false, error)) << error;
    window_ = std::make_unique<CMP3CDDlg>();
    window_->show();
    window_->SwitchMode(D::kModeAudioCD);
    page_ = dynamic_cast<CDlgAudioCD*>(window_->GetPage(D::kModeAudioCD));
    ASSERT_NE(page_, nullptr) << "the window has no audio CD page";
  }
  void TearDown() override {
    audioui::SetProjectFileChooser(nullptr);
    window_.reset();
    DevDeque::Instance().Clear();
  }
  // The Add button with these choices in the open dialog.
  void Add(QStringList files, QStringList folders = {}) {
    page_->SetOpenChooser([=](QWidget*, QStringList& f, QStringList& d) {
      f = files;
      d = folders;
      return true;
    });
    static_cast<QAbstractButton*>(window_->Control(D::IDC_ADD))->click();
  }
  QString Cell(int row, int column) const { return page_->List()->GetItemText(row, column); }
  QString TotalFiles() const { return page_->findChild<CTransBtn*>("1019")->text(); }
  QString TotalSize() const { return page_->findChild<CTransBtn*>("1020")->text(); }
  static QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

  testsupport::TempDir dir_;
  shell::ScriptedMessageBoxes messages_;
  std::unique_ptr<CMP3CDDlg> window_;
  CDlgAudioCD* page_ = nullptr;
};

}  // namespace

TEST_F(AudioCdPage, OpensEmptyWithItsColumnsAndTotals) {
  CListCtrlExBase* list = page_->List();
  ASSERT_EQ(list->objectName(), "1015");
  const QStringList titles{"Track Index", "TITLE", "TIMES", "PATH", "SECTORS"};
  const int widths[] = {100, 200, 90, 90, 60};
  ASSERT_EQ(list->columnCount(), 5);
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(list->headerItem()->text(c), titles[c]);
    EXPECT_EQ(list->columnWidth(c), widths[c]);
  }
  EXPECT_EQ(TotalFiles(), "Total files: 0");
  EXPECT_EQ(TotalSize(), "Total size: 0 M");
  EXPECT_EQ(list->palette().color(QPalette::Text), QColor(162, 246, 166));
  const QRect frame = window_->Control(D::IDC_FRAME)->rect();
  EXPECT_EQ(list->geometry(), QRect(0, 0, frame.width(), frame.height() - 20));
  EXPECT_EQ(page_->findChild<CTransBtn*>("1019")->geometry().top(), frame.height() - 20);
}

TEST_F(AudioCdPage, FolderAddsItsMp3AndWaveFilesWithLengths) {
  const fs::path music = dir_ / "music";
  fs::create_directories(music / "sub");
  MakeMp3(music, "a.MP3", 1.0);
  MakeWav(music / "b.wav", 588 * 75 * 2 + 100, 1);  // 2 s and 100 frames: 151 sectors
  std::ofstream(music / "notes.txt") << "not audio";
  std::ofstream(music / "sub" / "broken.wav") << "RIFF, but nothing of a wave";
  std::ofstream(music / "sub" / "broken.mp3") << "no frames at all";
  Add({}, {Q(music)});

  ASSERT_EQ(page_->List()->GetItemCount(), 2);
  CAuDecode decoder;
  decoder.Init((music / "a.MP3").string());
  const uint32_t mp3Sectors = decoder.GetSectorLength();
  ASSERT_GT(mp3Sectors, 0u);
  EXPECT_EQ(Cell(0, 0), "1");
  EXPECT_EQ(Cell(0, 1), "a.MP3");
  EXPECT_EQ(Cell(0, 2), QString::asprintf("%02u:%02u:%02u", mp3Sectors / 75 / 60, mp3Sectors / 75 % 60, mp3Sectors % 75));
  EXPECT_EQ(Cell(0, 3), Q(music / "a.MP3"));
  EXPECT_EQ(Cell(0, 4), QString::number(mp3Sectors));
  EXPECT_EQ(Cell(1, 0), "2");
  EXPECT_EQ(Cell(1, 1), "b.wav");
  EXPECT_EQ(Cell(1, 2), "00:02:01");
  EXPECT_EQ(Cell(1, 4), "151");
  EXPECT_EQ(TotalFiles(), "Total files: 2");
  EXPECT_EQ(TotalSize(), QString::asprintf("Total size: %.2f M", (mp3Sectors + 151) * 2352.0 / 1048576.0));
  // Two undecodable files, one apology after the add.
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{kApology});

  // Delete: selected rows go, the numbers of the others stay; no rows is a size of 0.
  page_->List()->SelectRow(0);
  QTest::keyClick(page_->List(), Qt::Key_Delete);
  ASSERT_EQ(page_->List()->GetItemCount(), 1);
  EXPECT_EQ(Cell(0, 0), "2");
  EXPECT_EQ(TotalFiles(), "Total files: 1");
  EXPECT_EQ(TotalSize(), QString::asprintf("Total size: %.2f M", 151 * 2352.0 / 1048576.0));
  page_->List()->SelectRow(0);
  QTest::keyClick(page_->List(), Qt::Key_Delete);
  EXPECT_EQ(TotalFiles(), "Total files: 0");
  EXPECT_EQ(TotalSize(), "Total size: 0.00 M");
}

TEST_F(AudioCdPage, NinetyNineTracksAtMost) {
  QStringList files;
  for (int i = 0; i < 101; ++i) files << Q(MakeWav(dir_ / ("t" + std::to_string(1000 + i) + ".wav"), 588, i));
  Add(files);
  EXPECT_EQ(page_->List()->GetItemCount(), 99);
  EXPECT_EQ(Cell(98, 3), files[98]);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{kTooMany});
  // A further add adds nothing and says so again.
  Add({files[99]});
  EXPECT_EQ(page_->List()->GetItemCount(), 99);
  EXPECT_EQ(messages_.Texts().size(), 2u);
  EXPECT_EQ(TotalFiles(), "Total files: 99");
}

TEST_F(AudioCdPage, DropAndPasteAddInOrder) {
  const fs::path a = MakeWav(dir_ / "a.wav", 588 * 3, 1);
  const fs::path b = MakeWav(dir_ / "b.WAV", 588 * 4, 2);
  const fs::path c = MakeWav(dir_ / "c.wav", 588 * 5, 3);
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(Q(b)), QUrl::fromLocalFile(Q(a)), QUrl::fromLocalFile(Q(dir_ / "gone.wav")),
                   QUrl::fromLocalFile(Q(c))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(page_, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(page_, &drop);
  // The add runs once the drop has been handled; a path that cannot be examined ends it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page_->List()->GetItemCount() == 2; }, 20000));
  QTest::qWait(50);
  EXPECT_EQ(page_->TrackPaths(), (std::vector<std::string>{b.string(), a.string()}));

  auto* pasted = new QMimeData;
  pasted->setUrls({QUrl::fromLocalFile(Q(c))});
  QApplication::clipboard()->setMimeData(pasted);
  page_->List()->setFocus();
  QTest::keyClick(page_->List(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(page_->TrackPaths(), (std::vector<std::string>{b.string(), a.string(), c.string()}));
  EXPECT_EQ(Cell(2, 0), "3");
  EXPECT_TRUE(messages_.Texts().empty());
}

TEST_F(AudioCdPage, RowsMoveAndNewClears) {
  QStringList files;
  for (int i = 0; i < 3; ++i) files << Q(MakeWav(dir_ / ("m" + std::to_string(i) + ".wav"), 588 * (i + 1), i));
  Add(files);
  page_->List()->SelectRow(2);
  QTest::keyClick(page_->List(), Qt::Key_Up, Qt::ControlModifier);
  QTest::keyClick(page_->List(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(page_->TrackPaths(), (std::vector<std::string>{files[2].toStdString(), files[0].toStdString(), files[1].toStdString()}));
  EXPECT_EQ(page_->TrackSectors(), (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(Cell(0, 0), "1");  // the numbers stay with the places
  EXPECT_FALSE(page_->MoveRow(0, -1));
  QTest::keyClick(page_->List(), Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(page_->TrackSectors(), (std::vector<uint32_t>{1, 3, 2}));

  // New: asks to save (No), then an empty page with totals at 0.
  messages_.Answer(shell::IDNO);
  static_cast<QAbstractButton*>(window_->Control(D::IDC_NEWB))->click();
  EXPECT_EQ(page_->List()->GetItemCount(), 0);
  EXPECT_EQ(TotalFiles(), "Total files: 0");
  EXPECT_EQ(TotalSize(), "Total size: 0.00 M");
}

TEST_F(AudioCdPage, SaveAndOpenAudioProjects) {
  const fs::path one = MakeWav(dir_ / "one.wav", 588 * 10, 1);
  const fs::path two = MakeWav(dir_ / "two.wav", 588 * 20, 2);
  const fs::path three = MakeWav(dir_ / "three.wav", 588 * 30, 3);
  Add({Q(one), Q(two), Q(three)});
  const fs::path project = dir_ / "songs.tvd";
  std::vector<std::pair<bool, QString>> asked;
  audioui::SetProjectFileChooser([&](QWidget*, bool save, const QString& name) {
    asked.emplace_back(save, name);
    return Q(project);
  });
  static_cast<QAbstractButton*>(window_->Control(D::IDC_SAVEB))->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(true, QString("AudioCD.tvd")));
  std::vector<std::string> saved;
  ASSERT_TRUE(audio::ReadAudioProject(project.string(), saved));
  EXPECT_EQ(saved, (std::vector<std::string>{one.string(), two.string(), three.string()}));
  // Nothing is left beside it.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();

  // Opening: a file gone is left out, one that cannot be decoded too (with the apology), the
  // others keep their numbers.
  fs::remove(two);
  std::ofstream(three, std::ios::trunc) << "no longer a wave";
  messages_.Answer(shell::IDNO);
  static_cast<QAbstractButton*>(window_->Control(D::IDC_NEWB))->click();
  window_->SwitchMode(D::kModeCDRip);
  static_cast<QAbstractButton*>(window_->Control(D::IDC_OPENB))->click();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[1].first);
  EXPECT_EQ(window_->GetMode(), D::kModeAudioCD);
  ASSERT_EQ(page_->List()->GetItemCount(), 1);
  EXPECT_EQ(Cell(0, 0), "1");
  EXPECT_EQ(page_->GetProjectPath(), project.string());
  EXPECT_EQ(TotalFiles(), "Total files: 1");
  EXPECT_EQ(messages_.Texts().back(), kApology);

  // A save that cannot be written leaves the project as it was.
  const auto before = testsupport::ReadFileBytes(project);
  EXPECT_FALSE(page_->SaveProject((dir_ / "no such folder" / "x.tvd").string()));
  fs::permissions(dir_.path(), fs::perms::owner_write, fs::perm_options::remove);
  const bool writable = ::access(dir_.path().c_str(), W_OK) == 0;  // root writes anyway
  if (!writable) {
    EXPECT_FALSE(page_->SaveProject(project.string()));
  }
  fs::permissions(dir_.path(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(testsupport::ReadFileBytes(project), before);
  // Saving again goes to the same project without asking.
  static_cast<QAbstractButton*>(window_->Control(D::IDC_SAVEB))->click();
  EXPECT_EQ(asked.size(), 2u);
  ASSERT_TRUE(audio::ReadAudioProject(project.string(), saved));
  EXPECT_EQ(saved, std::vector<std::string>{one.string()});
}

TEST_F(AudioCdPage, BurnedDiscReadsBackAsTheDecoderGivesTheFiles) {
  const fs::path wav = MakeWav(dir_ / "first.wav", 588 * 200 + 17, 5);  // not a whole sector
  const fs::path mp3 = MakeMp3(dir_.path(), "second.mp3", 2.5);
  const fs::path wav2 = MakeWav(dir_ / "third.wav", 588 * 64, 9);      // a multiple of 32
  Add({Q(wav), Q(mp3), Q(wav2)});
  ASSERT_EQ(page_->List()->GetItemCount(), 3);
  static_cast<QAbstractButton*>(window_->Control(D::IDC_BURN))->click();
  EXPECT_TRUE(messages_.Texts().empty()) << messages_.Texts().front();
  EXPECT_TRUE(window_->IsIdle());

  CDevCmdROM* drive = DevDeque::Instance().GetDevice('D' - 'A');
  drive->Eject(false);  // a finished burn opens the tray
  SessionInfo sessions;
  ASSERT_EQ(drive->GetSessionInfo(sessions), 0u);
  ASSERT_EQ(sessions.GetSessionNum(), 1);
  const TocData& session = sessions[0];
  ASSERT_EQ(session.GetLastTrackNo(), 3);
  const std::vector<fs::path> sources{wav, mp3, wav2};
  for (int t = 1; t <= 3; ++t) {
    SCOPED_TRACE(t);
    const TocData::_Data* entry = session.GetTrackData(t);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->is_audio_track());
    const long start = entry->GetStartPos();
    const long end = t < 3 ? session.GetTrackData(t + 1)->GetStartPos() : session.GetLeadOutStartPosEx();
    CAuDecode decoder;
    decoder.Init(sources[size_t(t - 1)].string());
    const uint32_t sectors = decoder.GetSectorLength();
    ASSERT_GT(sectors, 0u);
    ASSERT_GE(end - start, long(sectors));
    std::vector<uint8_t> expected(2352), read(2352);
    for (long s = 0; s < end - start; ++s) {
      std::fill(expected.begin(), expected.end(), 0);
      if (s < long(sectors)) {
        ASSERT_EQ(decoder.GetData(expected.data(), 2352), 0u);
      }
      ASSERT_EQ(drive->ReadCD_AudioTrack(read.data(), 2352, 1, start + s), 0u) << s;
      // The decoder's sectors exactly, then only silence (the rounding and the next pregap).
      ASSERT_EQ(read, expected) << "sector " << s << " of " << sectors;
    }
  }
}
