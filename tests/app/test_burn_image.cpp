// Opened image files of mode 2 (CD-ROM XA, VideoCD), audio or several tracks, burned by the
// burn sequence onto software CD writers: written session at once, the disc reads back with
// the image's track list and every raw sector; a DVD refuses them before it is touched. One
// mode 1 data track stays on the track-at-once path.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "burn/burn_job.h"
#include "burn/image_tracks.h"
#include "burn_support.h"
#include "cd_images.h"
#include "engine_discs.h"
#include "kestrune/mmc.h"
#include "pellucor/burnmana_sao.h"
#include "shell/core/message_box.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;
using enginetest::Drive;
using enginetest::MakeWriter;

namespace {

constexpr const char* kBurnFailed = "Burn file is failed! please try again.";

struct ImageCase {
  const char* name;
  std::function<fs::path(const fs::path&)> make;
  int tracks;
  bool audio, mode2;
  CD_TYPE discType;
};

const ImageCase kImages[] = {
    {"XaCueBin", cdimages::XaCue, 2, false, true, CD_ROMXA},
    {"XaNrg", cdimages::XaNrg, 2, false, true, CD_ROMXA},
    {"MixedCueBin", cdimages::MixedCue, 3, true, false, CD_MIXMODE},
    {"MixedNrg", cdimages::MixedNrg, 3, true, true, CD_MIXMODE},
};

std::unique_ptr<CDevCmdRW> OpenImage(const fs::path& image) {
  auto reader = NewImageFileDrive();
  EXPECT_TRUE(reader->SetImageFile(image.string())) << reader->GetImageError();
  return reader;
}

burn::BurnJob::Options ImageBurn(CDevCmdRW* writer, const fs::path& image) {
  burn::BurnJob::Options options;
  options.writer = writer;
  options.imagePath = image.string();
  options.speedMultiple = 8;
  options.speedListEntries = 4;
  return options;
}

class BurnImage : public ::testing::TestWithParam<ImageCase> {
 protected:
  testsupport::TempDir dir_;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

// The image's tracks are told apart as the choice of writer needs.
TEST_P(BurnImage, TracksAreInspectedThroughTheImageReader) {
  const ImageCase& c = GetParam();
  auto reader = OpenImage(c.make(dir_.path()));
  EXPECT_EQ(reader->GetDiscType(), c.discType);
  const burn::ImageTracks tracks = burn::InspectImageTracks(*reader);
  EXPECT_EQ(tracks.sessions, 1);
  EXPECT_EQ(tracks.tracks, c.tracks);
  EXPECT_EQ(tracks.audio, c.audio);
  EXPECT_EQ(tracks.mode2, c.mode2);
  EXPECT_TRUE(burn::NeedsSessionAtOnce(tracks));
}

// Onto a CD-R and a CD-RW: the same sessions, track entries and raw sectors as the image.
TEST_P(BurnImage, BurnedOntoACdItReadsBackAsTheImageRaw) {
  const ImageCase& c = GetParam();
  const fs::path image = c.make(dir_.path());
  for (soft::MediumKind kind : {soft::MediumKind::CdR, soft::MediumKind::CdRw}) {
    SCOPED_TRACE(kind == soft::MediumKind::CdR ? "CD-R" : "CD-RW");
    shell::ScriptedMessageBoxes boxes;
    Drive writer = MakeWriter(kind);
    burn::BurnJob job(ImageBurn(writer.cmd.get(), image));
    const auto result = job.BurnThread();
    ASSERT_EQ(result.outcome, burn::BurnJob::Outcome::Completed)
        << "begin " << result.beginResult << " end " << result.endResult << " write sense "
        << int(result.writeSense.key) << "/" << int(result.writeSense.asc);
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_TRUE(result.sessionAtOnce);
    EXPECT_EQ(result.tracksWritten, c.tracks);
    EXPECT_EQ(result.unreadableSectors, 0u);
    EXPECT_TRUE(job.IsIdle());
    const auto progress = job.GetProgress();
    EXPECT_EQ(progress.tracksDone, c.tracks);
    EXPECT_EQ(progress.sectorsDone, result.totalSectors);
    // Written session at once with a cue sheet, never track at once as mode 1 data.
    EXPECT_EQ(burntest::Sent(writer, mmc::kSendCueSheet).size(), 1u);
    EXPECT_TRUE(writer.soft->TrayOpen()) << "the finished disc comes out";

    ASSERT_EQ(writer.cmd->Eject(false), 0u);
    auto reader = OpenImage(image);
    EXPECT_EQ(enginetest::CompareDiscs(*reader, *writer.cmd), "");
    EXPECT_EQ(writer.cmd->GetDiscType(), c.discType);
    DISC_INFO info;
    ASSERT_EQ(writer.cmd->ReadDiscInfo(info), 0u);
    EXPECT_EQ(info.data[2] & mmc::kDiscStatusMask, mmc::kDiscStatusComplete);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, BurnImage, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

// A DVD (and the image-file writer, which writes 2048-byte sectors) takes none of them: each
// is refused with its reason before anything is written, and the disc stays blank.
TEST(BurnImageRefused, MediaThatCannotTakeTheTracksRefuseBeforeWriting) {
  testsupport::TempDir dir;
  const fs::path xa = cdimages::XaCue(dir.path());
  const fs::path mixed = cdimages::MixedNrg(dir.path());
  // One mode 2 track alone is still no DVD track.
  std::vector<uint8_t> single = cdimages::Mode2Sectors(0, cdimages::kFirstTrack, true, 1);
  testsupport::WriteFileBytes(dir / "single.bin", single);
  cdimages::WriteText(dir / "single.cue", "FILE \"single.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  struct Case {
    fs::path image;
    soft::MediumKind medium;
    std::string message;
  };
  const Case cases[] = {
      {dir / "single.cue", soft::MediumKind::DvdR, burn::kMode2NeedsCdText},
      {dir / "single.cue", soft::MediumKind::DvdPlusRw, burn::kMode2NeedsCdText},
      {xa, soft::MediumKind::DvdRam, burn::kMode2NeedsCdText},
      {mixed, soft::MediumKind::DvdRwSequential, "Audio CD can't be burnd in this disc, abort!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image.filename().string() + " onto " + std::to_string(int(c.medium)));
    shell::ScriptedMessageBoxes boxes;
    Drive writer = MakeWriter(c.medium);
    burn::BurnJob job(ImageBurn(writer.cmd.get(), c.image));
    const auto result = job.BurnThread();
    EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::UnsuitableMedium);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
    EXPECT_TRUE(burntest::Sent(writer, mmc::kWrite10).empty());
    EXPECT_TRUE(burntest::Sent(writer, mmc::kModeSelect10).empty());
    EXPECT_TRUE(job.IsIdle());
  }
  // Onto the image-file writer.
  shell::ScriptedMessageBoxes boxes;
  auto output = NewImageFileDrive();
  ASSERT_TRUE(output->SetImageFile((dir / "out.iso").string()));
  burn::BurnJob job(ImageBurn(output.get(), dir / "single.cue"));
  EXPECT_EQ(job.BurnThread().outcome, burn::BurnJob::Outcome::UnsuitableMedium);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{burn::kMode2NeedsCdText});
}

// One mode 1 data track is burned track at once as before, and reads back as the image.
TEST(BurnImagePlain, OneModeOneTrackStaysTrackAtOnce) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "data.bin", cdimages::Mode1Sectors(0, cdimages::kFirstTrack, 3));
  cdimages::WriteText(dir / "data.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  shell::ScriptedMessageBoxes boxes;
  Drive writer = MakeWriter(soft::MediumKind::CdR);
  burn::BurnJob job(ImageBurn(writer.cmd.get(), dir / "data.cue"));
  const auto result = job.BurnThread();
  ASSERT_EQ(result.outcome, burn::BurnJob::Outcome::Completed);
  EXPECT_FALSE(result.sessionAtOnce);
  EXPECT_TRUE(burntest::Sent(writer, mmc::kSendCueSheet).empty());
  ASSERT_EQ(writer.cmd->Eject(false), 0u);
  auto reader = OpenImage(dir / "data.cue");
  const auto back = burntest::ReadSectors(*writer.cmd, 0, cdimages::kFirstTrack, false);
  EXPECT_EQ(back, burntest::ReadSectors(*reader, 0, cdimages::kFirstTrack, false));
}

// A session-at-once image burn whose closing fails is a failed burn, with the message.
TEST(BurnImageFaults, AFailedFlushOrCloseIsReportedAsAFailure) {
  testsupport::TempDir dir;
  const fs::path image = cdimages::XaNrg(dir.path());
  for (uint8_t opcode : {uint8_t(mmc::kSynchronizeCache), uint8_t(mmc::kCloseTrackSession)}) {
    SCOPED_TRACE(int(opcode));
    shell::ScriptedMessageBoxes boxes;
    Drive writer = MakeWriter(soft::MediumKind::CdR);
    soft::FaultRule fault;
    fault.opcode = opcode;
    fault.key = mmc::kSenseMediumError;
    fault.asc = mmc::kAscWriteError;
    writer.soft->AddFault(fault);
    burn::BurnJob job(ImageBurn(writer.cmd.get(), image));
    const auto result = job.BurnThread();
    EXPECT_EQ(result.outcome, burn::BurnJob::Outcome::Failed);
    EXPECT_TRUE(result.sessionAtOnce);
    EXPECT_EQ(result.endResult, BurnMana_SAO::kBeginFailed);
    EXPECT_FALSE(result.writeFailed);
    EXPECT_EQ(result.failedSession, 1);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kBurnFailed});
    EXPECT_TRUE(job.IsIdle());
  }
}
