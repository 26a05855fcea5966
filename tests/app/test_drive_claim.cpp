// A writer is the burn's alone while it burns: its tray is locked (PREVENT MEDIUM REMOVAL)
// from before the first write and let go again however the burn ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio_fixtures.h"
#include "authoring/file_manager.h"
#include "burn/burn_job.h"
#include "engine_discs.h"
#include "kestrune/mmc.h"
#include "shell/core/message_box.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;

namespace {

fs::path MakeWav(const fs::path& file, uint32_t sectors) {
  std::vector<int16_t> samples(size_t(sectors) * fixtures::kFramesPerSector * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i % 20000 - 10000);
  fixtures::WriteWav16(file, 44100, 2, samples);
  return file;
}

TEST(DriveClaim, TheTrayIsLockedWhileBurningAndFreedHoweverTheBurnEnds) {
  struct Case {
    const char* what;
    bool failingWrites;
  };
  for (const Case& c : {Case{"a burn that completes", false}, Case{"a burn whose writes fail", true}}) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    shell::ScriptedMessageBoxes boxes;
    enginetest::Drive writer = enginetest::MakeWriter(soft::MediumKind::CdR);
    if (c.failingWrites) {
      soft::FaultRule broken;
      broken.opcode = mmc::kWrite10;
      broken.times = -1;
      broken.key = mmc::kSenseMediumError;
      broken.asc = mmc::kAscWriteError;
      writer.soft->AddFault(broken);
    }
    const std::vector<std::string> tracks{MakeWav(dir / "a.wav", 40).string()};
    burn::BurnJob::Options options;
    options.writer = writer.cmd.get();
    options.saveProject = [tracks](const std::string& project) { return CFileManager().SaveAudioProject(project, tracks); };
    burn::BurnJob job(options);
    const auto result = job.BurnThread();
    EXPECT_EQ(result.outcome == burn::BurnJob::Outcome::Completed, !c.failingWrites);

    const auto log = writer.soft->CommandLog();
    int firstWrite = -1, lockedAt = -1, lastLock = -1;
    for (int i = 0; i < int(log.size()); ++i) {
      if (log[size_t(i)].Is(mmc::kWrite10) && firstWrite < 0) firstWrite = i;
      if (log[size_t(i)].Is(mmc::kPreventAllowMediumRemoval)) {
        if (log[size_t(i)].cdb[4] & 1 && lockedAt < 0) lockedAt = i;
        lastLock = i;
      }
    }
    ASSERT_GE(firstWrite, 0);
    ASSERT_GE(lockedAt, 0);
    EXPECT_LT(lockedAt, firstWrite);
    EXPECT_EQ(log[size_t(lastLock)].cdb[4] & 1, 0);  // allowed again at the end
    EXPECT_EQ(writer.cmd->Eject(true), 0u);           // and the tray opens
    EXPECT_TRUE(writer.soft->TrayOpen());
  }
}

TEST(DriveClaim, OneWriterOneBurnInAProcess) {
  enginetest::Drive writer = enginetest::MakeWriter(soft::MediumKind::CdR);
  ASSERT_EQ(writer.cmd->LockVolumn(true), 0u);
  // Anyone else asking the drive to open its tray (a button, another program) is refused.
  std::vector<uint8_t> none;
  const uint8_t eject[6] = {mmc::kStartStopUnit, 0, 0, 0, 0x02, 0};
  auto refused = writer.soft->execute(eject, kestrune::Direction::None, none, std::chrono::milliseconds(1000));
  EXPECT_EQ(refused.asc(), mmc::kAscMediaLoadEjectFailed);
  EXPECT_FALSE(writer.soft->TrayOpen());
  EXPECT_EQ(writer.cmd->LockVolumn(false), 0u);
  EXPECT_EQ(writer.cmd->Eject(true), 0u);
}

}  // namespace
