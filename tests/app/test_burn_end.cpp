// Finishing a track-at-once burn: a flush or a close that the drive refuses is a failed burn
// (the cache may never have reached the disc, or the disc is left open), reported once with
// the command that failed, while the remaining closing steps are still tried; also after a
// cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio_fixtures.h"
#include "authoring/file_manager.h"
#include "burn/burn_job.h"
#include "burn/burn_mana.h"
#include "burn_support.h"
#include "engine_discs.h"
#include "kestrune/mmc.h"
#include "platform/sleep.h"
#include "shell/core/message_box.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;
using enginetest::Drive;
using enginetest::MakeWriter;

namespace {

constexpr const char* kBurnFailed = "Burn file is failed! please try again.";
constexpr uint8_t kCloseSessionFunction = 2;

fs::path MakeWav(const fs::path& file, uint32_t sectors) {
  std::vector<int16_t> samples(size_t(sectors) * fixtures::kFramesPerSector * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i % 20000 - 10000);
  fixtures::WriteWav16(file, 44100, 2, samples);
  return file;
}

// A plain image of one mode 1 data track, for the DVD media.
fs::path MakeIso(const fs::path& file, int sectors) {
  std::vector<uint8_t> bytes(size_t(sectors) * mmc::kUserDataSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 11 + i / 2048);
  testsupport::WriteFileBytes(file, bytes);
  return file;
}

size_t CloseSessionsSent(const Drive& drive) {
  size_t n = 0;
  for (const auto& command : burntest::Sent(drive, mmc::kCloseTrackSession))
    if ((command.cdb[2] & 0x07) == kCloseSessionFunction) ++n;
  return n;
}

}  // namespace

TEST(BurnEnd, AFlushOrCloseTheDriveRefusesFailsTheBurn) {
  testsupport::TempDir dir;
  const fs::path wav = MakeWav(dir / "tone.wav", 64);
  const fs::path iso = MakeIso(dir / "data.iso", 64);
  struct Case {
    const char* name;
    soft::MediumKind medium;
    bool audio;          // an audio CD project, else the plain image
    uint8_t opcode;      // the first such command fails
    const char* command; // as the failure names it
  };
  const Case cases[] = {
      {"flush on a CD-R", soft::MediumKind::CdR, true, mmc::kSynchronizeCache, "SYNCHRONIZE CACHE"},
      {"close track on a CD-R", soft::MediumKind::CdR, true, mmc::kCloseTrackSession, "CLOSE TRACK/SESSION"},
      {"close track on a DVD+R", soft::MediumKind::DvdPlusR, false, mmc::kCloseTrackSession, "CLOSE TRACK/SESSION"},
      {"close session on a DVD-R", soft::MediumKind::DvdR, false, mmc::kCloseTrackSession, "CLOSE TRACK/SESSION"},
      {"flush on a DVD-RAM", soft::MediumKind::DvdRam, false, mmc::kSynchronizeCache, "SYNCHRONIZE CACHE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::ScriptedMessageBoxes boxes;
    Drive writer = MakeWriter(c.medium);
    soft::FaultRule fault;
    fault.opcode = c.opcode;
    fault.key = mmc::kSenseMediumError;
    fault.asc = mmc::kAscWriteError;
    writer.soft->AddFault(fault);
    burn::BurnJob::Options options;
    options.writer = writer.cmd.get();
    if (c.audio) {
      options.saveProject = [&](const std::string& project) {
        CFileManager manager;
        return manager.SaveAudioProject(project, {wav.string()});
      };
    } else {
      options.imagePath = iso.string();
    }
    burn::BurnJob job(options);
    const auto result = job.BurnThread();
    EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Failed);
    EXPECT_FALSE(result.sessionAtOnce);
    EXPECT_FALSE(result.writeFailed);
    EXPECT_EQ(result.endResult, burn::kEndCloseFailed);
    EXPECT_EQ(result.endCommand, c.command);
    EXPECT_EQ(result.endSense.key, mmc::kSenseMediumError);
    EXPECT_EQ(result.endSense.asc, mmc::kAscWriteError);
    EXPECT_EQ(result.failedTrack, 1);
    EXPECT_EQ(result.tracksWritten, 0);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kBurnFailed});
    EXPECT_TRUE(job.IsIdle());
    // The closing steps after the failed one still ran: the session was closed where the
    // medium has one, and the disc came out.
    if (c.medium != soft::MediumKind::DvdRam) {
      EXPECT_EQ(CloseSessionsSent(writer), 1u);
    }
    EXPECT_TRUE(writer.soft->TrayOpen());
  }
}

// The same burns with a drive that takes every command end as burned.
TEST(BurnEnd, ADriveThatClosesEverythingEndsTheBurnCompleted) {
  testsupport::TempDir dir;
  const fs::path wav = MakeWav(dir / "tone.wav", 64);
  shell::ScriptedMessageBoxes boxes;
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  burn::BurnJob::Options options;
  options.writer = writer.cmd.get();
  options.saveProject = [&](const std::string& project) {
    CFileManager manager;
    return manager.SaveAudioProject(project, {wav.string()});
  };
  burn::BurnJob job(options);
  const auto result = job.BurnThread();
  EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Completed);
  EXPECT_EQ(result.endResult, 0u);
  EXPECT_TRUE(result.endCommand.empty());
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(CloseSessionsSent(writer), 1u);
}

// The manager itself answers the failure, names the first command that failed, and clears it
// at the next end.
TEST(BurnEnd, TheManagerAnswersTheFailureAndForgetsItAtTheNextEnd) {
  testsupport::TempDir dir;
  const fs::path wav = MakeWav(dir / "tone.wav", 32);
  CFileManager manager;
  const fs::path project = dir / "audio.tvd";
  ASSERT_TRUE(manager.SaveAudioProject(project.string(), {wav.string(), wav.string()}));
  shell::ScriptedMessageBoxes boxes;
  Drive writer = MakeWriter(soft::MediumKind::CdRw);
  soft::FaultRule fault;
  fault.opcode = mmc::kSynchronizeCache;
  fault.key = mmc::kSenseMediumError;
  fault.asc = mmc::kAscWriteError;
  writer.soft->AddFault(fault);
  BurnMana mana;
  auto first = burntest::BurnOneTrack(mana, [&] { return mana.BurnPrepare(project.string(), 1, 1, writer.cmd.get(), ""); });
  EXPECT_EQ(first.end, burn::kEndCloseFailed);
  EXPECT_EQ(mana.GetEndFailure().command, "SYNCHRONIZE CACHE");
  auto second = burntest::BurnOneTrack(mana, [&] { return mana.BurnPrepare(project.string(), 1, 2, writer.cmd.get(), ""); });
  EXPECT_EQ(second.end, 0u);
  EXPECT_TRUE(mana.GetEndFailure().command.empty());
  // The manager shows no message of its own for it: the caller reports it.
  EXPECT_TRUE(boxes.Texts().empty());
}

// A cancel ends the burn with the disc closed; a close the drive refuses then is still a
// failure (the disc may not be readable), while the cut-short track's own close may fail
// without harm.
TEST(BurnEnd, ACancelledBurnWhoseSessionCannotBeClosedIsAFailure) {
  testsupport::TempDir dir;
  const fs::path wav = MakeWav(dir / "tone.wav", 64);
  for (bool sessionCloses : {true, false}) {
    SCOPED_TRACE(sessionCloses ? "the session closes" : "the session cannot be closed");
    shell::ScriptedMessageBoxes boxes;
    Drive writer = MakeWriter(soft::MediumKind::CdR);
    // The drive stays busy on the track until the burn is stopped.
    soft::FaultRule busy;
    busy.opcode = mmc::kWrite10;
    busy.times = -1;
    busy.key = mmc::kSenseNotReady;
    busy.asc = mmc::kAscNotReady;
    busy.ascq = mmc::kAscqLongWriteInProgress;
    writer.soft->AddFault(busy);
    soft::FaultRule close;
    close.opcode = mmc::kCloseTrackSession;
    close.times = sessionCloses ? 1 : -1;  // the track's close fails; with -1 the session's too
    close.key = mmc::kSenseIllegalRequest;
    close.asc = mmc::kAscInvalidFieldInCdb;
    writer.soft->AddFault(close);
    burn::BurnJob::Options options;
    options.writer = writer.cmd.get();
    options.saveProject = [&](const std::string& project) {
      CFileManager manager;
      return manager.SaveAudioProject(project, {wav.string()});
    };
    burn::BurnJob job(options);
    burn::BurnJob::Result result;
    std::thread worker([&] { result = job.BurnThread(); });
    for (int i = 0; i < 100000 && !job.GetProgress().burning; ++i) platform::Sleep(100);
    ASSERT_TRUE(job.GetProgress().burning);
    job.Cancel();
    worker.join();
    if (sessionCloses) {
      EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Cancelled);
      EXPECT_EQ(result.endResult, 0u);
      EXPECT_TRUE(boxes.Texts().empty());
    } else {
      EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Failed);
      EXPECT_EQ(result.endResult, burn::kEndCloseFailed);
      EXPECT_EQ(result.endCommand, "CLOSE TRACK/SESSION");
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kBurnFailed});
    }
    EXPECT_TRUE(job.IsIdle());
  }
}
