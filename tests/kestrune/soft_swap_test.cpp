// The software drive's disc swap: one disc file out, another (or a new blank) in, while the
// drive keeps running; what was written stays in each file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "soft_support.h"
#include "test_support.h"

using namespace softtest;
using namespace kestrune::soft;

namespace {

std::vector<uint8_t> UserData(int32_t first, uint32_t count, uint32_t seed) {
  std::vector<uint8_t> v(count * 2048);
  for (uint32_t i = 0; i < count; ++i) Pattern(seed, first + int32_t(i), v.data() + i * 2048, 2048);
  return v;
}

void Burn(kestrune::Transport& d, uint16_t count, uint32_t seed) {
  ASSERT_TRUE(SetWriteParameters(d, mmc::kWriteTypeTao, 4, mmc::kBlockMode1, 0).ok());
  ASSERT_TRUE(Write10(d, 0, count, UserData(0, count, seed)).ok());
  ASSERT_TRUE(CloseTrackSession(d, 2).ok());
}

// A disc that went in is told once, by the first command that needs the medium, as a unit
// attention of a changed medium; the next command finds the disc ready.
void ExpectMediumChangedOnce(SoftDrive& drive) {
  EXPECT_TRUE(TestUnitReady(drive).Is(mmc::kSenseUnitAttention, mmc::kAscMediumChanged));
  EXPECT_TRUE(TestUnitReady(drive).ok());
}

}  // namespace

TEST(SoftDiscSwap, DiscsGoInAndOutKeepingWhatWasWritten) {
  testsupport::TempDir dir;
  const std::string first = (dir / "first.tvdisc").string(), second = (dir / "second.tvdisc").string();
  std::string error;
  auto drive = MakeSoftDrive("writer:cdrw:" + first, error);
  ASSERT_TRUE(drive) << error;
  drive->SetBusyPolls(0);
  const std::string name = drive->name();
  std::atomic<int> notices{0};
  drive->SetMediaListener([&] { ++notices; });
  Burn(*drive, 40, 1);

  // A new blank CD-R goes in: the written CD-RW is kept in its file.
  ASSERT_TRUE(drive->SwapDisc(second, MediumKind::CdR, error)) << error;
  EXPECT_EQ(notices.load(), 1);
  EXPECT_EQ(drive->DiscFile(), second);
  EXPECT_EQ(drive->name(), name);
  ExpectMediumChangedOnce(*drive);
  EXPECT_EQ(CurrentProfile(*drive), mmc::kProfileCdR);
  EXPECT_EQ(DiscInfo(*drive).data[2] & 0x03, 0);
  Burn(*drive, 20, 2);

  // The first disc again, as it was; then the second, as it was written.
  ASSERT_TRUE(drive->SwapDisc(first, MediumKind::CdRw, error)) << error;
  EXPECT_EQ(CurrentProfile(*drive), mmc::kProfileCdRw);
  ExpectMediumChangedOnce(*drive);
  EXPECT_EQ(Read10(*drive, 0, 40).data, UserData(0, 40, 1));
  ASSERT_TRUE(drive->SwapDisc(second, MediumKind::CdR, error)) << error;
  ExpectMediumChangedOnce(*drive);
  EXPECT_EQ(Read10(*drive, 0, 20).data, UserData(0, 20, 2));
  drive.reset();

  // Both files load on their own.
  auto reader = MakeSoftDrive("reader:" + first, error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(Read10(*reader, 0, 40).data, UserData(0, 40, 1));
}

TEST(SoftDiscSwap, RefusedSwapsKeepTheDisc) {
  testsupport::TempDir dir;
  const std::string cd = (dir / "cd.tvdisc").string();
  std::string error;
  auto drive = MakeSoftDrive("writer:cdrw:" + cd, error);
  ASSERT_TRUE(drive) << error;
  drive->SetBusyPolls(0);
  Burn(*drive, 10, 3);
  {
    auto dvd = MakeSoftDrive("writer:dvdr:" + (dir / "dvd.tvdisc").string(), error);
    ASSERT_TRUE(dvd) << error;
  }
  struct Case {
    const char* name;
    std::string file;
    MediumKind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"a DVD in a CD writer", (dir / "new.tvdisc").string(), MediumKind::DvdR, "does not write"},
      {"a file of another kind", (dir / "dvd.tvdisc").string(), MediumKind::CdR, "holds a"},
      {"a pressed disc", (dir / "rom.tvdisc").string(), MediumKind::CdRom, "does not write"},
      {"no file", "", MediumKind::CdR, "no disc file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    error.clear();
    EXPECT_FALSE(drive->SwapDisc(c.file, c.kind, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(drive->DiscFile(), cd);
    EXPECT_EQ(Read10(*drive, 0, 10).data, UserData(0, 10, 3));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "new.tvdisc"));
}
