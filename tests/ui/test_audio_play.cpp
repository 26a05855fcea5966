// The player bar on its real widgets, against a software reading drive and ALSA's file plugin:
// Play, Pre and Next walk the track list (the first and last rows replay themselves), what is
// played is the track, Stop ends it, a row without a track number plays nothing, and a sound
// device that cannot be opened gives its message.
#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>

#include "alsa_files.h"
#include "audio/ui/dlg_audio_play.h"
#include "controls/bmp_btn.h"
#include "kestrune/bytes.h"
#include "shell/core/message_box.h"
#include "soft_discs.h"
#include "test_support.h"

namespace soft = kestrune::soft;

namespace {

constexpr int kRaw = 2352;

// The ripping page's list as the bar sees it: rows of texts and one selected row.
struct FakeList {
  std::vector<CDlgAudioPlay::Row> rows;
  int selected = -1;
  CDlgAudioPlay::TrackList Bind() {
    return {[this] { return int(rows.size()); }, [this] { return selected; }, [this](int row) { selected = row; },
            [this](int row) { return rows[size_t(row)]; }};
  }
};

class AudioPlayBar : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = testdiscs::MakeDrive(
        soft::MediumKind::CdRom,
        testdiscs::Build(testdiscs::LayoutOf(soft::MediumKind::CdRom, {{testdiscs::Track(soft::TrackMode::Audio, 200),
                                                                         testdiscs::Track(soft::TrackMode::Audio, 320),
                                                                         testdiscs::Track(soft::TrackMode::Audio, 170)}})));
    for (int t = 1; t <= 3; ++t) {
      TRACK_INFO info;
      ASSERT_EQ(drive_->ReadTrackInfo(info, 1, unsigned(t)), 0u);
      const long start = long(kestrune::get_be32(info.data + 8));
      const long end = start + long(kestrune::get_be32(info.data + 24));
      list_.rows.push_back({QString::number(t), QString::number(start), QString::number(end)});
    }
  }

  std::vector<uint8_t> TrackBytes(int row) {
    const long start = list_.rows[size_t(row)].startPos.toLong(), end = list_.rows[size_t(row)].endPos.toLong();
    std::vector<uint8_t> bytes(size_t(end - start) * kRaw);
    EXPECT_EQ(drive_->ReadCD_All(bytes.data(), bytes.size(), unsigned(end - start), start), 0u);
    return bytes;
  }

  static void Click(CDlgAudioPlay& bar, const char* id) {
    auto* button = bar.findChild<CBmpBtn*>(id);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  static bool WaitEnd(CDlgAudioPlay& bar) { return QTest::qWaitFor([&] { return !bar.IsPlaying(); }, 60000); }

  testdiscs::TestDrive drive_;
  FakeList list_;
};

}  // namespace

TEST_F(AudioPlayBar, PreAndNextWalkTheListAndEachTrackPlaysWhole) {
  struct Step {
    const char* button;
    int selectedBefore;
    int playedRow;
  };
  const Step steps[] = {
      {"1020", -1, 0},  // Play with nothing selected plays the first row
      {"1024", 0, 1},   // Next
      {"1024", 2, 2},   // Next on the last row replays it
      {"1019", 0, 0},   // Pre on the first row replays it
      {"1019", 2, 1},   // Pre
  };
  CDlgAudioPlay bar;
  bar.Bind(drive_.drive.get(), list_.Bind());
  bar.show();
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.button) + " from row " + std::to_string(step.selectedBefore));
    testsupport::TempDir dir;
    alsatest::FileSoundDevices devices(dir.path());
    list_.selected = step.selectedBefore;
    Click(bar, step.button);
    EXPECT_EQ(list_.selected, step.playedRow);
    EXPECT_EQ(bar.PlayingTrack(), step.playedRow + 1);
    ASSERT_TRUE(WaitEnd(bar));
    EXPECT_EQ(bar.findChild<QSlider*>("1047")->value(), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(devices.played), TrackBytes(step.playedRow));
  }
}

TEST_F(AudioPlayBar, PauseAndPlayResumeAndStopEndsPlayback) {
  CDlgAudioPlay bar;
  bar.Bind(drive_.drive.get(), list_.Bind());
  bar.show();
  testsupport::TempDir dir;
  alsatest::FileSoundDevices devices(dir.path());
  list_.selected = 1;
  Click(bar, "1020");
  ASSERT_TRUE(bar.IsPlaying());
  Click(bar, "1021");
  EXPECT_TRUE(bar.IsPaused());
  Click(bar, "1020");  // Play resumes
  EXPECT_FALSE(bar.IsPaused());
  ASSERT_TRUE(WaitEnd(bar));
  EXPECT_EQ(testsupport::ReadFileBytes(devices.played), TrackBytes(1));
  Click(bar, "1020");
  ASSERT_TRUE(bar.IsPlaying());
  Click(bar, "1023");
  EXPECT_FALSE(bar.IsPlaying());
  EXPECT_EQ(bar.PlayingTrack(), 0);
}

TEST_F(AudioPlayBar, RowsWithoutATrackOrADeviceThatFailsPlayNothing) {
  shell::ScriptedMessageBoxes boxes;
  CDlgAudioPlay bar;
  list_.rows[0].trackIndex = "x";
  list_.selected = 0;
  bar.Bind(nullptr, list_.Bind());
  EXPECT_FALSE(bar.Play()) << "no drive";
  bar.SetDrive(drive_.drive.get());
  EXPECT_FALSE(bar.Play()) << "a track index that is not a number";
  bar.Bind(drive_.drive.get(), {});
  EXPECT_FALSE(bar.Play()) << "no list";
  EXPECT_TRUE(boxes.Texts().empty());
  testsupport::TempDir dir;
  alsatest::FileSoundDevices broken(dir.path(), {}, true);
  bar.SetTrackRange(2, list_.rows[1].startPos.toLong(), list_.rows[1].endPos.toLong());
  EXPECT_FALSE(bar.Play());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Open audio output device error, please try again!"});
}
