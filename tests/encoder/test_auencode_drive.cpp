// CAuEncode, drive form: audio sectors read through the real command path from a software
// drive holding an audio disc built in code, to WAV and to MP3.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "kestrune/bytes.h"
#include "mp3_check.h"
#include "platform/sleep.h"
#include "soft_discs.h"
#include "sorvanel/auencode.h"
#include "test_support.h"

using namespace testdiscs;
namespace mmc = kestrune::mmc;

namespace {
constexpr size_t kSector = 2352;

// A drive holding an audio CD of one long track of the pattern.
TestDrive AudioDrive(int32_t sectors = 3000) {
  return MakeDrive(soft::MediumKind::CdRom,
                   Build(LayoutOf(soft::MediumKind::CdRom, {{Track(soft::TrackMode::Audio, sectors)}})));
}

long TrackStart(TestDrive& d) {
  SessionInfo sessions;
  EXPECT_EQ(d->GetSessionInfo(sessions), 0u);
  return sessions[0].GetTrackData(1)->GetStartPos();
}

// (sector count, first address) of every READ CD command the drive saw.
std::vector<std::pair<uint32_t, uint32_t>> Reads(const TestDrive& d) {
  std::vector<std::pair<uint32_t, uint32_t>> reads;
  for (const auto& c : d.Log(mmc::kReadCd)) reads.push_back({kestrune::get_be24(&c.cdb[6]), kestrune::get_be32(&c.cdb[2])});
  return reads;
}

std::vector<std::pair<uint32_t, uint32_t>> ExpectedReads(uint32_t start, uint32_t count) {
  std::vector<std::pair<uint32_t, uint32_t>> reads;
  uint32_t current = start;
  while (current < start + count) {
    uint32_t n = start + count - current > 16 ? 16 : 1;
    reads.push_back({n, current});
    current += n;
  }
  return reads;
}
}  // namespace

TEST(CAuEncodeDrive, WaveRipHoldsTheDiscsSamplesExactly) {
  for (uint32_t sectors : {1u, 16u, 17u, 100u}) {
    SCOPED_TRACE(sectors);
    auto d = AudioDrive();
    const long start = TrackStart(d) + 5;
    testsupport::TempDir dir;
    const auto target = dir / "track.wav";
    d.soft->ClearLog();
    CAuEncode encoder;
    ASSERT_TRUE(encoder.Encode(d.drive.get(), start, start + sectors, target.string()));
    auto bytes = testsupport::ReadFileBytes(target);
    ASSERT_EQ(bytes.size(), 44 + sectors * kSector);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(kestrune::get_le32(&bytes[4]), sectors * kSector + 36);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(kestrune::get_le32(&bytes[16]), 16u);
    EXPECT_EQ(kestrune::get_le16(&bytes[20]), 1);
    EXPECT_EQ(kestrune::get_le16(&bytes[22]), 2);
    EXPECT_EQ(kestrune::get_le32(&bytes[24]), 44100u);
    EXPECT_EQ(kestrune::get_le32(&bytes[28]), 176400u);
    EXPECT_EQ(kestrune::get_le16(&bytes[32]), 4);
    EXPECT_EQ(kestrune::get_le16(&bytes[34]), 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(kestrune::get_le32(&bytes[40]), sectors * kSector);
    for (uint32_t s = 0; s < sectors; ++s)
      for (size_t i = 0; i < kSector; ++i)
        ASSERT_EQ(bytes[44 + s * kSector + i], Pattern(start + s, i)) << "sector " << s << " byte " << i;
    // 16 sectors a command while more than 16 remain, the last 16 or fewer one by one.
    EXPECT_EQ(Reads(d), ExpectedReads(uint32_t(start), sectors));
    // Progress is set before each read: the last value is that of the last read.
    const uint32_t lastRead = ExpectedReads(uint32_t(start), sectors).back().second;
    EXPECT_EQ(encoder.GetEncodeProgress(), int((lastRead - start) * 100 / sectors));
  }
}

TEST(CAuEncodeDrive, Mp3RipReadsLikeTheWaveRipAndDecodes) {
  for (uint32_t sectors : {2u, 3u, 16u, 17u, 300u}) {
    SCOPED_TRACE(sectors);
    auto d = AudioDrive();
    const long start = TrackStart(d);
    testsupport::TempDir dir;
    d.soft->ClearLog();
    CAuEncode encoder;
    ASSERT_TRUE(encoder.Encode(d.drive.get(), start, start + sectors, (dir / "Track.Mp3").string()));
    EXPECT_EQ(Reads(d), ExpectedReads(uint32_t(start), sectors));
    auto check = mp3check::Check(testsupport::ReadFileBytes(dir / "Track.Mp3"));
    EXPECT_EQ(check.structureProblem, "");
    EXPECT_EQ(check.decoderComplaints, "");
    EXPECT_EQ(check.frameSizes.size(), ((sectors * 588 + 575) / 576 + 2 + 1) / 2);
    // Progress from whole 4,608-byte takes; a short final take still counts whole, and the
    // percent stops at 100.
    const uint32_t takes = (sectors * kSector + 4607) / 4608;
    EXPECT_EQ(encoder.GetEncodeProgress(), std::min(100, int(takes * 4608 / kSector * 100 / sectors)));
  }
}

TEST(CAuEncodeDrive, EndingsAndArgumentsThatAreRefused) {
  auto d = AudioDrive(100);
  const long start = TrackStart(d);
  testsupport::TempDir dir;
  struct Case {
    CDevCmdROM* drive;
    unsigned long start, end;
    std::string target;
    bool accepted;
  };
  const Case cases[] = {
      {d.drive.get(), 0, 10, (dir / "a.MP3").string(), true},  {d.drive.get(), 0, 10, (dir / "b.wAv").string(), true},
      {d.drive.get(), 0, 10, (dir / "c.ogg").string(), false}, {d.drive.get(), 0, 10, (dir / "d.mp").string(), false},
      {d.drive.get(), 0, 10, (dir / "mp3").string(), false},   {d.drive.get(), 0, 10, "", false},
      {nullptr, 0, 10, (dir / "e.wav").string(), false},       {d.drive.get(), 10, 10, (dir / "f.wav").string(), false},
      {d.drive.get(), 10, 5, (dir / "g.wav").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    CAuEncode encoder;
    EXPECT_EQ(encoder.Encode(c.drive, start + c.start, start + c.end, c.target), c.accepted);
    if (!c.target.empty()) {
      EXPECT_EQ(std::filesystem::exists(c.target), c.accepted);
    }
  }
}

TEST(CAuEncodeDrive, ReadErrorsComeOutAsSilence) {
  auto d = AudioDrive(100);
  const long start = TrackStart(d);
  soft::FaultRule fault;
  fault.opcode = mmc::kReadCd;
  fault.firstLba = start + 20;
  fault.lastLba = start + 20;
  fault.times = -1;
  fault.key = mmc::kSenseMediumError;
  fault.asc = mmc::kAscUnrecoveredReadError;
  d.soft->AddFault(fault);
  testsupport::TempDir dir;
  CAuEncode encoder;
  ASSERT_TRUE(encoder.Encode(d.drive.get(), start, start + 40, (dir / "t.wav").string()));
  auto bytes = testsupport::ReadFileBytes(dir / "t.wav");
  ASSERT_EQ(bytes.size(), 44 + 40 * kSector);
  // The 16-sector read over sectors 16 to 31 failed as a whole.
  for (size_t s = 0; s < 40; ++s) {
    bool silent = s >= 16 && s < 32;
    for (size_t i = 0; i < kSector; ++i)
      ASSERT_EQ(bytes[44 + s * kSector + i], silent ? 0 : Pattern(start + long(s), i)) << s;
  }
}

TEST(CAuEncodeDrive, StoppingMidWayLeavesNoFile) {
  for (const char* name : {"long.wav", "long.mp3"}) {
    SCOPED_TRACE(name);
    auto d = AudioDrive(30000);
    const long start = TrackStart(d);
    testsupport::TempDir dir;
    const auto target = dir / name;
    CAuEncode encoder;
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
      result = encoder.Encode(d.drive.get(), start, start + 30000, target.string());
      done = true;
    });
    while (encoder.GetEncodeProgress() < 1 && !done) platform::Sleep(10);
    ASSERT_FALSE(done.load());
    encoder.EncodeStop();
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_LT(encoder.GetEncodeProgress(), 100);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

TEST(CAuEncodeDrive, TwoRipsAtOnceMatchOneAtATime) {
  auto a = AudioDrive(400);
  auto b = MakeDrive(soft::MediumKind::CdRom, Build(LayoutOf(soft::MediumKind::CdRom, {{Track(soft::TrackMode::Audio, 200),
                                                                                    Track(soft::TrackMode::Audio, 300)}})));
  testsupport::TempDir dir;
  auto rip = [&](TestDrive& d, long from, long to, const std::string& name) {
    CAuEncode encoder;
    EXPECT_TRUE(encoder.Encode(d.drive.get(), from, to, (dir / name).string()));
    return testsupport::ReadFileBytes(dir / name);
  };
  const long startA = TrackStart(a), startB = TrackStart(b);
  auto aloneA = rip(a, startA, startA + 400, "a1.mp3");
  auto aloneB = rip(b, startB + 100, startB + 450, "b1.mp3");
  std::vector<uint8_t> togetherA, togetherB;
  std::thread first([&] { togetherA = rip(a, startA, startA + 400, "a2.mp3"); });
  std::thread second([&] { togetherB = rip(b, startB + 100, startB + 450, "b2.mp3"); });
  first.join();
  second.join();
  EXPECT_EQ(togetherA, aloneA);
  EXPECT_EQ(togetherB, aloneB);
  EXPECT_NE(aloneA, aloneB);
}
