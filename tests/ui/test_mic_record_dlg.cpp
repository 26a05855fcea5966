// The microphone window as the main window's Record button runs it (the registered command),
// on its real widgets, with a software CD-R writer and ALSA's file plugin as the microphone
// and the speaker: a recording to disc reads back with the sound from its first sample; a
// test recording is a WAV file that Listen plays to its end; an input device that cannot be
// opened gives its message; Cancel removes the test file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "alsa_files.h"
#include "audio/ui/dlg_mic_record.h"
#include "kestrune/bytes.h"
#include "kestrune/devcmd.h"
#include "shell/core/message_box.h"
#include "shell/mp3cd_dlg.h"
#include "shell/skin.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRaw = 2352;

class MicRecordWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::SetProgramFolder(fs::path(TORVIK_BINARY_DIR) / "app");
    sound_.resize(size_t(2 * 75 + 30) * kRaw);
    for (size_t i = 0; i < sound_.size(); ++i) sound_[i] = uint8_t(i * 11 + i / 613 + 3);
    testsupport::WriteFileBytes(dir_ / "mic.raw", sound_);
    std::string error;
    ASSERT_TRUE(DevDeque::Instance().InitWith({"writer:cdr:" + (dir_ / "d.tvdisc").string()}, false, error)) << error;
  }
  void TearDown() override {
    DevDeque::Instance().Clear();
    shell::SetProgramFolder({});
  }

  // Press Record in the main window and act on the microphone window while it is open; the
  // action closes it (Cancel).
  void WithMicWindow(CMP3CDDlg& window, const std::function<void(CDlgMicRecord&)>& act) {
    bool seen = false;
    QTimer::singleShot(0, &window, [&] {
      auto* dialog = qobject_cast<CDlgMicRecord*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      seen = true;
      act(*dialog);
      if (dialog->isVisible()) Click(*dialog, "1007");
    });
    window.OnRecord();
    EXPECT_TRUE(seen) << "the microphone window opened";
  }

  static void Click(QWidget& dialog, const char* id) {
    auto* button = dialog.findChild<QAbstractButton*>(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  testsupport::TempDir dir_;
  std::vector<uint8_t> sound_;
  shell::ScriptedMessageBoxes messages_;
};

}  // namespace

TEST_F(MicRecordWindow, RecordToDiscWritesTheSoundAsATrack) {
  alsatest::FileSoundDevices devices(dir_.path(), dir_ / "mic.raw");
  CMP3CDDlg window;
  ASSERT_NE(window.GetCurrentDevice(), nullptr);
  WithMicWindow(window, [&](CDlgMicRecord& dialog) {
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("1072")->isChecked());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("1021")->isEnabled()) << "Listen belongs to test recording";
    Click(dialog, "1019");
    ASSERT_TRUE(dialog.Recorder().IsRecording());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("1007")->isEnabled()) << "no Cancel while recording";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Recorder().GetElapsed() >= long(sound_.size() / kRaw); }, 60000));
    Click(dialog, "1020");
    EXPECT_FALSE(dialog.Recorder().IsRecording());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("1019")->isEnabled());
  });
  EXPECT_TRUE(messages_.Texts().empty()) << messages_.Texts().front();
  CDevCmdROM* writer = window.GetCurrentDevice();
  TRACK_INFO info;
  ASSERT_EQ(writer->ReadTrackInfo(info, 1, 1), 0u);
  std::vector<uint8_t> back(sound_.size());
  ASSERT_EQ(writer->ReadCD_AudioTrack(back.data(), back.size(), unsigned(sound_.size() / kRaw), long(info.TrackStart())),
            0u);
  EXPECT_EQ(back, sound_);
}

TEST_F(MicRecordWindow, TestRecordThenListenPlaysTheRecordingToItsEnd) {
  alsatest::FileSoundDevices devices(dir_.path(), dir_ / "mic.raw");
  CMP3CDDlg window;
  std::string testFile;
  WithMicWindow(window, [&](CDlgMicRecord& dialog) {
    testFile = dialog.TestFilePath();
    Click(dialog, "1073");
    EXPECT_TRUE(dialog.findChild<QPushButton*>("1021")->isEnabled());
    Click(dialog, "1019");
    ASSERT_TRUE(dialog.Recorder().IsTest());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Recorder().GetElapsed() >= long(sound_.size() / kRaw); }, 60000));
    Click(dialog, "1020");
    const auto wav = testsupport::ReadFileBytes(testFile);
    ASSERT_GE(wav.size(), 44 + sound_.size());
    EXPECT_EQ(std::vector<uint8_t>(wav.begin() + 44, wav.begin() + 44 + long(sound_.size())), sound_);
    Click(dialog, "1021");
    ASSERT_TRUE(dialog.IsListening());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.IsListening(); }, 60000));
    EXPECT_TRUE(dialog.findChild<QPushButton*>("1021")->isEnabled());
    // Listening plays the recording from its first sample to its last.
    EXPECT_EQ(testsupport::ReadFileBytes(devices.played), std::vector<uint8_t>(wav.begin() + 44, wav.end()));
  });
  EXPECT_TRUE(messages_.Texts().empty());
  EXPECT_FALSE(fs::exists(testFile)) << "Cancel removes the test recording";
}

TEST_F(MicRecordWindow, AnInputThatCannotBeOpenedAndListeningBeforeRecordingAreReported) {
  alsatest::FileSoundDevices devices(dir_.path(), dir_ / "mic.raw");
  CMP3CDDlg window;
  WithMicWindow(window, [&](CDlgMicRecord& dialog) {
    Click(dialog, "1073");
    Click(dialog, "1021");
    EXPECT_FALSE(dialog.IsListening());
    auto* input = dialog.findChild<QComboBox*>("1067");
    ASSERT_NE(input, nullptr);
    ASSERT_GE(input->count(), 1);
    EXPECT_EQ(input->itemText(0), "default");
    input->addItem("no_such_device");
    input->setCurrentIndex(input->count() - 1);
    Click(dialog, "1019");
    EXPECT_FALSE(dialog.Recorder().IsRecording());
  });
  EXPECT_EQ(messages_.Texts(),
            (std::vector<std::string>{CDlgMicRecord::kNoRecordText, audio::MicRecorder::kInputOpenError}));
}
