// Copying discs end to end through software drives: on the fly and through a clone image,
// CD sources onto CD-R and CD-RW, a DVD-ROM onto every writable DVD; the copy reads back
// identical (sessions, track entries, every sector).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "copy/copyburn.h"
#include "kestrune/mmc.h"
#include "pellucor/datasource_clonefile.h"
#include "engine_discs.h"
#include "test_support.h"

using enginetest::CompareDiscs;
using enginetest::Drive;
using enginetest::MakeReader;
using enginetest::MakeWriter;
using kestrune::soft::Disc;
using kestrune::soft::MediumKind;

namespace {

struct CopyCase {
  const char* name;
  std::function<std::unique_ptr<Disc>()> source;
  MediumKind target;
  bool viaImage;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class DiscCopy : public ::testing::TestWithParam<CopyCase> {
 protected:
  testsupport::TempDir dir_;
};

}  // namespace

TEST_P(DiscCopy, CopyReadsBackIdentical) {
  const CopyCase& c = GetParam();
  Drive reader = MakeReader(c.source());
  Drive writer = MakeWriter(c.target);

  bool complete = false;
  ASSERT_EQ(disccopy::CheckSourceDisc(*reader.cmd, complete), 0);
  EXPECT_TRUE(complete);

  disccopy::CopyBurnJob::Options options;
  options.writer = writer.cmd.get();
  options.sourceComplete = complete;
  options.speedMultiple = 4;
  if (c.viaImage) {
    const std::string image = (dir_ / "Temp.tvl").string();
    const bool cd = kestrune::mmc::IsCdProfile(reader.cmd->GetMediumType());
    DataSource_CloneFile clone(image);
    ASSERT_EQ(clone.GeneFile(reader.cmd.get(), cd ? 2352 : 2048), 0u);
    EXPECT_EQ(clone.GeneFile_GetUnreadable(), 0u);
    options.sourceIsDrive = false;
    options.imagePath = image;
    DataSource_CloneFile source(image);
    EXPECT_TRUE(disccopy::CheckCapacity(source, *writer.cmd).pass);
  } else {
    options.sourceIsDrive = true;
    options.sourceDrive = reader.cmd.get();
    DataSource_Device source(reader.cmd.get());
    EXPECT_TRUE(disccopy::CheckCapacity(source, *writer.cmd).pass);
  }
  disccopy::CopyBurnJob job(options);
  const auto result = job.Run();
  EXPECT_TRUE(job.IsFinished());
  ASSERT_EQ(result.messageId, disccopy::kMsgCopyOver)
      << "session " << result.failedSession << " begin " << result.beginResult << " end " << result.endResult
      << " write sense " << int(result.writeSense.key) << "/" << int(result.writeSense.asc) << "/"
      << int(result.writeSense.ascq);
  EXPECT_EQ(result.unreadableSectors, 0u);
  EXPECT_EQ(CompareDiscs(*reader.cmd, *writer.cmd), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cd, DiscCopy,
    ::testing::Values(CopyCase{"MixedMultiSessionToCdROnTheFly", enginetest::MixedModeMultiSession, MediumKind::CdR, false},
                      CopyCase{"MixedMultiSessionToCdRViaImage", enginetest::MixedModeMultiSession, MediumKind::CdR, true},
                      CopyCase{"MixedMultiSessionToCdRwOnTheFly", enginetest::MixedModeMultiSession, MediumKind::CdRw, false},
                      CopyCase{"MixedMultiSessionToCdRwViaImage", enginetest::MixedModeMultiSession, MediumKind::CdRw, true},
                      CopyCase{"CdRomXaToCdROnTheFly", enginetest::CdRomXa, MediumKind::CdR, false},
                      CopyCase{"CdRomXaToCdRViaImage", enginetest::CdRomXa, MediumKind::CdR, true},
                      CopyCase{"CdRomXaToCdRwOnTheFly", enginetest::CdRomXa, MediumKind::CdRw, false},
                      CopyCase{"CdRomXaToCdRwViaImage", enginetest::CdRomXa, MediumKind::CdRw, true}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
std::unique_ptr<Disc> SmallDvd() { return enginetest::DvdRom(700); }
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Dvd, DiscCopy,
    ::testing::Values(CopyCase{"DvdRomToDvdR", SmallDvd, MediumKind::DvdR, false},
                      CopyCase{"DvdRomToDvdRwSequential", SmallDvd, MediumKind::DvdRwSequential, false},
                      CopyCase{"DvdRomToDvdRwRestricted", SmallDvd, MediumKind::DvdRwRestricted, false},
                      CopyCase{"DvdRomToDvdPlusR", SmallDvd, MediumKind::DvdPlusR, false},
                      CopyCase{"DvdRomToDvdPlusRw", SmallDvd, MediumKind::DvdPlusRw, false},
                      CopyCase{"DvdRomToDvdRam", SmallDvd, MediumKind::DvdRam, false},
                      CopyCase{"DvdRomToDvdRViaImage", SmallDvd, MediumKind::DvdR, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Sectors the source cannot read reach the copy as zeros and are counted, also where their
// ring slots held earlier sectors (the disc is longer than the ring); every other sector is
// copied as it is.
TEST(DiscCopyUnreadable, UnreadableSectorsArriveAsZerosAndAreCounted) {
  const long total = 3000, firstBad = 2000, lastBad = 2002;
  Drive reader = MakeReader(enginetest::DvdRom(static_cast<int>(total)));
  Drive writer = MakeWriter(MediumKind::DvdR);
  kestrune::soft::FaultRule bad;
  bad.opcode = kestrune::mmc::kRead10;
  bad.firstLba = firstBad;
  bad.lastLba = lastBad;
  bad.times = -1;
  bad.key = kestrune::mmc::kSenseMediumError;
  bad.asc = kestrune::mmc::kAscUnrecoveredReadError;
  reader.soft->AddFault(bad);

  disccopy::CopyBurnJob::Options options;
  options.writer = writer.cmd.get();
  options.sourceDrive = reader.cmd.get();
  options.sourceIsDrive = true;
  options.sourceComplete = true;
  options.speedMultiple = 4;
  disccopy::CopyBurnJob job(options);
  const auto result = job.Run();
  ASSERT_EQ(result.messageId, disccopy::kMsgCopyOver);
  EXPECT_EQ(result.unreadableSectors, static_cast<unsigned long>(lastBad - firstBad + 1));

  const size_t size = kestrune::mmc::kUserDataSize;
  std::vector<uint8_t> expected(size), copied(size);
  for (long lba = 0; lba < total; ++lba) {
    ASSERT_EQ(writer.cmd->ReadCD_10(copied.data(), size, 1, lba), 0u) << lba;
    if (lba >= firstBad && lba <= lastBad) {
      EXPECT_EQ(copied, std::vector<uint8_t>(size, 0)) << lba;
      continue;
    }
    ASSERT_EQ(reader.cmd->ReadCD_10(expected.data(), size, 1, lba), 0u) << lba;
    ASSERT_EQ(copied, expected) << lba;
  }
}
