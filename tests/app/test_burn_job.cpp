// The burn sequence and its checks through software writers: the capacity check with its
// spare room, cancelling the whole burn, a failing writer, and the disc checks per medium.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "audio_fixtures.h"
#include "authoring/compilation_tree.h"
#include "authoring/data_file.h"
#include "authoring/file_manager.h"
#include "burn/burn_job.h"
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
constexpr const char* kNotEnough = "the Capacity of this disc is not enough! please retry!";

// A 16-bit 44.1 kHz stereo WAV of exactly `sectors` CD sectors (a recognisable ramp).
fs::path MakeWav(const fs::path& file, uint32_t sectors, int seed) {
  std::vector<int16_t> samples(size_t(sectors) * fixtures::kFramesPerSector * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 7 + size_t(seed) * 1000) % 20000 - 10000);
  fixtures::WriteWav16(file, 44100, 2, samples);
  return file;
}

// An audio CD project of these tracks, saved by the burn as its page saves it.
burn::BurnJob::Options AudioBurn(CDevCmdRW* writer, std::vector<std::string> tracks) {
  burn::BurnJob::Options options;
  options.writer = writer;
  options.saveProject = [tracks](const std::string& project) {
    CFileManager manager;
    return manager.SaveAudioProject(project, tracks);
  };
  return options;
}

bool TrayOpen(const Drive& drive) { return drive.soft->TrayOpen(); }

}  // namespace

// The blank disc must hold the compilation and 10,240 sectors more.
TEST(BurnJob, CapacityKeepsTenThousandTwoHundredFortySectorsSpare) {
  struct Case {
    int32_t capacity;
    uint32_t trackSectors;  // a multiple of 32: the track length as measured
    bool burns;
  };
  const Case cases[] = {
      {10240 + 320, 320, true},    // exactly the spare room left
      {10240 + 320, 352, false},   // one block too many
      {10000 + 320, 320, false},   // 10,000 sectors smaller than the disc: refused
      {10000, 32, false},          // a disc smaller than the spare refuses every compilation
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " / " + std::to_string(c.trackSectors));
    shell::ScriptedMessageBoxes boxes;
    Drive writer = MakeWriter(soft::MediumKind::CdR);
    writer.soft->WithDisc([&](soft::Disc* disc) { disc->capacity = c.capacity; });
    const auto wav = MakeWav(dir / ("t" + std::to_string(c.trackSectors) + ".wav"), c.trackSectors, 1);
    burn::BurnJob job(AudioBurn(writer.cmd.get(), {wav.string()}));
    const auto result = job.BurnThread();
    EXPECT_TRUE(job.IsIdle());
    EXPECT_EQ(result.totalSectors, c.trackSectors);
    EXPECT_EQ(result.capacity, unsigned(c.capacity));
    if (c.burns) {
      EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Completed);
      EXPECT_TRUE(boxes.Texts().empty());
      EXPECT_EQ(result.tracksWritten, 1);
    } else {
      EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::CapacityTooSmall);
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kNotEnough});
      EXPECT_TRUE(burntest::Sent(writer, mmc::kWrite10).empty());
      EXPECT_TRUE(TrayOpen(writer)) << "the tray opens";
    }
  }
}

// Cancel ends the whole burn: the track being written stops, no further track begins, and
// the tracks already written stay readable on a closed session.
TEST(BurnJob, CancelEndsTheWholeBurnAndLeavesTheDiscReadable) {
  testsupport::TempDir dir;
  shell::ScriptedMessageBoxes boxes;
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  // Track 2 never gets written: the drive stays busy on it until the burn is stopped.
  soft::FaultRule busy;
  busy.opcode = mmc::kWrite10;
  busy.firstLba = 64 + 150;
  busy.times = -1;
  busy.key = mmc::kSenseNotReady;
  busy.asc = mmc::kAscNotReady;
  busy.ascq = mmc::kAscqLongWriteInProgress;
  writer.soft->AddFault(busy);
  std::vector<std::string> tracks;
  for (int i = 0; i < 3; ++i) tracks.push_back(MakeWav(dir / ("t" + std::to_string(i) + ".wav"), 64, i).string());
  burn::BurnJob job(AudioBurn(writer.cmd.get(), tracks));
  burn::BurnJob::Result result;
  std::thread worker([&] { result = job.BurnThread(); });
  // Wait (through the scaled clock) until the second track is being written.
  for (int i = 0; i < 100000; ++i) {
    const auto progress = job.GetProgress();
    if (progress.burning && progress.track == 2) break;
    platform::Sleep(100);
  }
  ASSERT_EQ(job.GetProgress().track, 2);
  job.Cancel();
  EXPECT_TRUE(job.IsIdle());
  worker.join();
  EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Cancelled);
  EXPECT_EQ(result.tracksWritten, 1);
  EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front();
  EXPECT_TRUE(TrayOpen(writer)) << "the disc is ejected at the end";
  // No write reached the third track.
  for (const auto& write : burntest::Sent(writer, mmc::kWrite10))
    EXPECT_LT(burntest::WriteAddress(write), 64 + 150 + 64 + 150);
  writer.soft->ClearFaults();
  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  DISC_INFO info;
  ASSERT_EQ(writer.cmd->ReadDiscInfo(info), 0u);
  EXPECT_NE(info.data[2] & 0x03, 0) << "the disc is no longer blank";
  SessionInfo sessions;
  ASSERT_EQ(writer.cmd->GetSessionInfo(sessions), 0u);
  ASSERT_EQ(sessions.GetSessionNum(), 1);
  EXPECT_EQ(sessions[0].GetFirstTrackNo(), 1);
  const auto first = burntest::ReadSectors(*writer.cmd, burntest::PlaceOf(*writer.cmd, 1).start, 64, true);
  CAuDecode decoder;
  decoder.Init(tracks[0]);
  const auto samples = fixtures::DecodeAll(decoder);
  ASSERT_EQ(first.size(), samples.size() * 2);
  EXPECT_EQ(std::memcmp(first.data(), samples.data(), first.size()), 0) << "track 1 reads back";
}

// A writer that fails reports its message once and no further track is begun.
TEST(BurnJob, AFailingWriterReportsItsMessageOnce) {
  testsupport::TempDir dir;
  shell::ScriptedMessageBoxes boxes;
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  soft::FaultRule broken;
  broken.opcode = mmc::kWrite10;
  broken.times = -1;
  broken.key = mmc::kSenseMediumError;
  broken.asc = mmc::kAscWriteError;
  writer.soft->AddFault(broken);
  std::vector<std::string> tracks;
  for (int i = 0; i < 2; ++i) tracks.push_back(MakeWav(dir / ("t" + std::to_string(i) + ".wav"), 32, i).string());
  burn::BurnJob job(AudioBurn(writer.cmd.get(), tracks));
  const auto result = job.BurnThread();
  EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Failed);
  EXPECT_TRUE(result.writeFailed);
  EXPECT_EQ(result.failedTrack, 1);
  EXPECT_EQ(result.tracksWritten, 0);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kBurnFailed});
  EXPECT_TRUE(job.IsIdle());
}

// The temporary project goes at the end; a project that cannot be saved fails with the message.
TEST(BurnJob, TemporaryProjectIsRemovedAndASaveFailureIsReported) {
  testsupport::TempDir dir;
  shell::ScriptedMessageBoxes boxes;
  Drive writer = MakeWriter(soft::MediumKind::CdRw);
  std::string saved;
  auto options = AudioBurn(writer.cmd.get(), {MakeWav(dir / "a.wav", 32, 1).string()});
  auto save = options.saveProject;
  options.saveProject = [&](const std::string& project) {
    saved = project;
    EXPECT_EQ(fs::path(project).extension(), ".tvd");
    return save(project);
  };
  burn::BurnJob job(options);
  EXPECT_EQ(job.BurnThread().outcome, burn::BurnJob::Outcome::Completed);
  ASSERT_FALSE(saved.empty());
  EXPECT_FALSE(fs::exists(saved));

  Drive other = MakeWriter(soft::MediumKind::CdR);
  burn::BurnJob::Options failing;
  failing.writer = other.cmd.get();
  failing.saveProject = [](const std::string&) { return false; };
  burn::BurnJob refused(failing);
  EXPECT_EQ(refused.BurnThread().outcome, burn::BurnJob::Outcome::Failed);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kBurnFailed});
  EXPECT_TRUE(burntest::Sent(other, mmc::kWrite10).empty());
}

// A data compilation whose folder is scratch: the burn says when it has read the folder for
// the last time (before anything is written), and the folder can go while the track is burned.
TEST(BurnJob, TheCompilationFolderMayGoOnceTheBurnHasReadIt) {
  testsupport::TempDir dir;
  shell::ScriptedMessageBoxes boxes;
  const fs::path sources = dir / "sources";
  std::vector<uint8_t> bytes(300000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + (i >> 11));
  testsupport::WriteFileBytes(sources / "a.bin", bytes);
  testsupport::WriteFileBytes(sources / "sub" / "b.txt", {'b'});
  const fs::path folder = dir / "comp";
  fs::create_directories(folder);
  testsupport::WriteFileBytes(folder / "file.ls", {});
  authoring::MemoryCompilationTree tree;
  const authoring::TreeItem root = tree.InsertRoot("Scratch");
  CFileManager manager;
  manager.SetCompilationFolder(folder.string());
  manager.AddPath(tree, root, sources.string());
  // The image the builder makes of it, from a project of its own.
  const fs::path project = dir / "disc.tvd";
  ASSERT_EQ(manager.SaveProject(folder.string(), project.string(), "Scratch"), 1);
  CDataFile image;
  ASSERT_TRUE(image.Create(project.string(), 1, 1, folder.string())) << image.GetError();
  std::vector<uint8_t> expected(size_t(image.GetSectorCount()) * mmc::kUserDataSize);
  for (uint32_t i = 0; i < image.GetSectorCount(); ++i)
    image.ReadSector(expected.data() + size_t(i) * mmc::kUserDataSize, mmc::kUserDataSize);

  Drive writer = MakeWriter(soft::MediumKind::DvdRam);
  burn::BurnJob::Options options;
  options.writer = writer.cmd.get();
  options.compilationFolder = folder.string();
  options.saveProject = [&](const std::string& path) {
    return manager.SaveProject(folder.string(), path, "Scratch") == 1;
  };
  int calls = 0;
  bool writtenBefore = true;
  options.compilationFolderDone = [&] {
    ++calls;
    writtenBefore = !burntest::Sent(writer, mmc::kWrite10).empty();
    fs::remove_all(folder);
  };
  burn::BurnJob job(options);
  const auto result = job.BurnThread();
  EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Completed);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(writtenBefore);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(boxes.Texts().empty());
  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  EXPECT_TRUE(burntest::ReadSectors(*writer.cmd, 0, image.GetSectorCount(), false) == expected);
}

// A file of the compilation that vanishes or shrinks after the image was laid out (here
// between the last prepare and the first write) fails the burn, naming the file; it is never
// burned as zeros under "completed".
TEST(BurnJob, SourceFileThatGoesOrShrinksFailsTheBurnNamingIt) {
  for (bool vanish : {true, false}) {
    SCOPED_TRACE(vanish ? "vanishes" : "shrinks");
    testsupport::TempDir dir;
    shell::ScriptedMessageBoxes boxes;
    const fs::path sources = dir / "sources";
    testsupport::WriteFileBytes(sources / "a.bin", std::vector<uint8_t>(300000, 0x41));
    testsupport::WriteFileBytes(sources / "b.bin", std::vector<uint8_t>(5000, 0x42));
    const fs::path folder = dir / "comp";
    fs::create_directories(folder);
    testsupport::WriteFileBytes(folder / "file.ls", {});
    authoring::MemoryCompilationTree tree;
    const authoring::TreeItem root = tree.InsertRoot("Scratch");
    CFileManager manager;
    manager.SetCompilationFolder(folder.string());
    manager.AddPath(tree, root, sources.string());
    Drive writer = MakeWriter(soft::MediumKind::DvdRam);
    burn::BurnJob::Options options;
    options.writer = writer.cmd.get();
    options.compilationFolder = folder.string();
    options.saveProject = [&](const std::string& path) {
      return manager.SaveProject(folder.string(), path, "Scratch") == 1;
    };
    const fs::path victim = sources / "a.bin";
    options.compilationFolderDone = [&] {
      if (vanish) fs::remove(victim);
      else fs::resize_file(victim, 1000);
    };
    burn::BurnJob job(options);
    const auto result = job.BurnThread();
    EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Failed);
    EXPECT_EQ(result.tracksWritten, 0);
    const std::string reason = vanish ? ": No such file or directory" : ": it became shorter while it was read";
    EXPECT_EQ(result.sourceFailure, victim.string() + reason);
    const auto texts = boxes.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], std::string(burn::kSourceFailedText) + ": " + victim.string() + reason);
    EXPECT_EQ(texts[1], kBurnFailed);
  }
}

// An audio file that can no longer be decoded whole fails the burn, naming it, instead of
// being burned as silence.
TEST(BurnJob, AudioFileThatCannotBeDecodedFailsTheBurnNamingIt) {
  testsupport::TempDir dir;
  shell::ScriptedMessageBoxes boxes;
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  const auto first = MakeWav(dir / "one.wav", 64, 1);
  const auto second = MakeWav(dir / "two.wav", 600, 2);
  auto options = AudioBurn(writer.cmd.get(), {first.string(), second.string()});
  options.compilationFolderDone = [&] { fs::resize_file(second, 44 + 100 * 2352); };
  burn::BurnJob job(options);
  const auto result = job.BurnThread();
  EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Failed);
  EXPECT_EQ(result.tracksWritten, 1);
  EXPECT_EQ(result.failedTrack, 2);
  EXPECT_EQ(result.sourceFailure.rfind(second.string() + ": ", 0), 0u) << result.sourceFailure;
  const auto texts = boxes.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], kBurnFailed);
}

// The checks before a burn, per medium.
TEST(BurnChecks, ReadyBurnableAndBlankPerMedium) {
  struct Case {
    soft::MediumKind kind;
    bool writtenFirst;  // a track written before the checks
    bool canBurn, blank;
  };
  const Case cases[] = {
      {soft::MediumKind::CdR, false, true, true},         {soft::MediumKind::CdR, true, false, false},
      {soft::MediumKind::CdRw, false, true, true},        {soft::MediumKind::CdRw, true, true, false},
      {soft::MediumKind::DvdR, false, true, true},        {soft::MediumKind::DvdPlusR, false, true, true},
      {soft::MediumKind::DvdPlusRw, false, true, true},   {soft::MediumKind::DvdPlusRw, true, true, false},
      {soft::MediumKind::DvdRam, false, true, true},      {soft::MediumKind::DvdRam, true, true, false},
      {soft::MediumKind::DvdRwSequential, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(soft::KindName(c.kind)) + (c.writtenFirst ? " written" : " blank"));
    shell::ScriptedMessageBoxes boxes;
    Drive writer = MakeWriter(c.kind);
    if (c.writtenFirst) {
      const bool cd = soft::IsCd(c.kind);
      std::vector<uint8_t> block(size_t(32) * mmc::kUserDataSize, 0x5A);
      WriteParam param;
      param.writeType = cd ? mmc::kWriteTypeTao : mmc::kWriteTypeSao;
      param.param[0] = cd ? 4 : 5;
      param.param[3] = 1;
      param.param[6] = 8;
      ASSERT_EQ(writer.cmd->SetWriteParam(param), 0u);
      unsigned long nwa = 0;
      if (cd) {
        ASSERT_EQ(writer.cmd->GetNextWriteAdd(nwa), 0u);
      }
      ASSERT_EQ(writer.cmd->Write(long(nwa), block.data(), block.size(), 32), 0u);
      ASSERT_EQ(writer.cmd->SynCache(), 0u);
      if (cd) {
        ASSERT_EQ(writer.cmd->CloseTrack(1), 0u);
        ASSERT_EQ(writer.cmd->CloseSession(), 0u);
        while (writer.cmd->TestUnitReady() != 0) {
        }
      }
    }
    EXPECT_TRUE(burn::CheckDeviceReady(writer.cmd.get()));
    EXPECT_EQ(burn::CanBurnDisc(writer.cmd.get()), c.canBurn);
    EXPECT_EQ(burn::IsBlankDisc(writer.cmd.get()), c.blank);
    EXPECT_TRUE(boxes.Texts().empty());
  }
  // No disc: not ready, with the message; nothing to burn on.
  shell::ScriptedMessageBoxes boxes;
  Drive empty = MakeWriter(soft::MediumKind::CdR);
  ASSERT_EQ(empty.cmd->Eject(true), 0u);
  EXPECT_FALSE(burn::CheckDeviceReady(empty.cmd.get()));
  EXPECT_FALSE(burn::CanBurnDisc(empty.cmd.get()));
  EXPECT_FALSE(burn::CheckDeviceReady(nullptr));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Device not Ready,Please try again!"});
  // A pressed disc in a writer cannot be burned.
  Drive pressed = enginetest::MakeReader(enginetest::DvdRom(100));
  EXPECT_EQ(burn::CheckBurnTarget(pressed.cmd.get(), burn::kModeData), burn::TargetCheck::Refused);
}

TEST(BurnChecks, TheImageFileWriterIsBlankAndTakesADataDisc) {
  testsupport::TempDir dir;
  shell::ScriptedMessageBoxes boxes;
  auto image = NewImageFileDrive();
  EXPECT_FALSE(burn::CheckDeviceReady(image.get())) << "nothing bound yet";
  ASSERT_TRUE(image->SetImageFile((dir / "DataCD.iso").string()));
  EXPECT_EQ(burn::CheckBurnTarget(image.get(), burn::kModeData), burn::TargetCheck::Ready);
  EXPECT_TRUE(burn::IsBlankDisc(image.get()));
  EXPECT_EQ(burn::CheckBurnTarget(image.get(), burn::kModeAudioCd), burn::TargetCheck::Refused);
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Device not Ready,Please try again!",
                                                     "Audio CD can't be burnd in this disc, abort!"}));
}

TEST(BurnChecks, WriteSpeedFromTheMultipleAndTheMedium) {
  struct Case {
    unsigned short medium;
    int multiple, entries;
    unsigned char id;
    int speed;
  };
  const Case cases[] = {
      {mmc::kProfileCdR, 8, 5, 3, 8 * 176},        {mmc::kProfileCdRw, 4, 2, 3, 4 * 176},
      {mmc::kProfileCdR, 8, 1, 3, 704},            {mmc::kProfileDvdR, 4, 5, 3, 4 * 1385},
      {mmc::kProfileDvdRam, 4, 5, 0, 1385},        {mmc::kProfileDvdPlusRw, 2, 0, 3, 1385},
      {mmc::kProfileDvdRwDl, 2, 3, 4, 2 * 1385},   {mmc::kProfileCdRom, 8, 5, 3, 0},
      {mmc::kProfileNone, 8, 5, 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(burn::BurnWriteSpeed(c.medium, c.multiple, c.entries, c.id), c.speed) << c.medium << " x" << c.multiple;
}
