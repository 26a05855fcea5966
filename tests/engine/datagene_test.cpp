// Sector generators: gap runs, track copies and what they say they are doing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pellucor/bufmana.h"
#include "pellucor/datagene.h"
#include "pellucor/datasource.h"

namespace {

// A disc source of one session and one track whose sector k holds k in every byte; it notes
// the calls made on it, so the generator's order of opening and closing can be seen.
class CountingSource : public DataSource {
 public:
  CountingSource(std::vector<std::string>& calls, long trackLength, bool trackOpens = true)
      : calls_(calls), trackLength_(trackLength), trackOpens_(trackOpens) {}
  ~CountingSource() override { calls_.push_back("delete"); }

  bool OpenSession(int session) override {
    calls_.push_back("OpenSession " + std::to_string(session));
    return session == 1;
  }
  bool OpenTrack(int track) override {
    calls_.push_back("OpenTrack " + std::to_string(track));
    readAddress_ = 0;
    return trackOpens_;
  }
  void CloseSession() override { calls_.push_back("CloseSession"); }
  void CloseTrack() override { calls_.push_back("CloseTrack"); }
  int GetFirstTrackNo(int) override { return 1; }
  int GetLastTrackNo(int) override { return 1; }
  CD_TYPE GetDiscType() override { return CD_DATA; }
  int GetSessionNum() override { return 1; }
  int GetTrackNum() override { return 1; }
  unsigned char GetTrackMode() override { return 4; }
  MODE_FORM GetTrackModeForm() override { return MODE1; }
  long GetTrackLength() override { return trackLength_; }
  long GetSectorData(uint8_t* destination, int length) override {
    std::memset(destination, static_cast<int>(readAddress_ + 1), static_cast<size_t>(length));
    ++readAddress_;
    return 0;
  }
  void GetSessionInfo(SessionInfo& out) override { out = SessionInfo(); }
  void SetStartAdd(long) override {}
  DataSource* CloneSource() override { return new CountingSource(calls_, trackLength_, trackOpens_); }
  unsigned long GetTrackStartAdd() override { return 0; }

 private:
  std::vector<std::string>& calls_;
  long trackLength_;
  bool trackOpens_;
};

// Walk a generator the way the burn pipeline does, collecting its sectors and texts.
void Produce(DataGeneBase& generator, int sectorSize, std::vector<std::vector<uint8_t>>& sectors,
             std::vector<std::string>& texts) {
  const unsigned long size = generator.Size();
  BufMana ring;
  ring.InitBlock(sectorSize, 1, size, static_cast<long>(sectorSize) * static_cast<long>(size + 1));
  for (unsigned long i = 0; i < size; ++i) {
    uint8_t* sector = ring.GetGeneBuf();
    ASSERT_NE(sector, nullptr);
    std::memset(sector, 0xEE, static_cast<size_t>(sectorSize));  // what a previous run left
    std::memset(sector, 0, static_cast<size_t>(sectorSize));     // as the ring hands it out
    generator.GetData(sector, sectorSize);
    sectors.emplace_back(sector, sector + sectorSize);
    texts.push_back(generator.GetCurrBurnFile());
  }
}

}  // namespace

TEST(DataGene, GapOf150YieldsZeroSectorsNamedGapData) {
  DataGene_Space gap(150);
  EXPECT_EQ(gap.Size(), 150u);
  EXPECT_EQ(gap.GetSession(), 0);
  EXPECT_EQ(gap.GetTrack(), 0);
  std::vector<std::vector<uint8_t>> sectors;
  std::vector<std::string> texts;
  Produce(gap, 2352, sectors, texts);
  ASSERT_EQ(sectors.size(), 150u);
  for (size_t i = 0; i < sectors.size(); ++i) {
    EXPECT_EQ(sectors[i], std::vector<uint8_t>(2352, 0)) << i;
    EXPECT_EQ(texts[i], "Gap data......");
  }
}

TEST(DataGene, DataGeneratorWithoutSourceIsEmpty) {
  DataGene_Data generator(nullptr, 1, 1);
  EXPECT_EQ(generator.Size(), 0u);
  EXPECT_EQ(generator.GetCurrBurnFile(), "Burning......");
  uint8_t sector[16] = {};
  EXPECT_EQ(generator.GetData(sector, sizeof sector), 0u);
}

TEST(DataGene, DataGeneratorReadsItsTrackInOrderAndNamesTheSector) {
  std::vector<std::string> calls;
  DataGene_Data generator(new CountingSource(calls, 5), 1, 1);
  EXPECT_EQ(generator.Size(), 5u);
  EXPECT_EQ(generator.GetSession(), 1);
  EXPECT_EQ(generator.GetTrack(), 1);
  std::vector<std::vector<uint8_t>> sectors;
  std::vector<std::string> texts;
  Produce(generator, 2048, sectors, texts);
  ASSERT_EQ(sectors.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(sectors[k], std::vector<uint8_t>(2048, static_cast<uint8_t>(k + 1)));
    EXPECT_EQ(texts[k], "Current sector : " + std::to_string(k + 1));
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"OpenSession 1", "OpenTrack 1"}));
}

// The number behind the progress text, and whether the ring must zero a sector first.
TEST(DataGene, SectorNumberAndWholeSectorAnswers) {
  std::vector<std::string> calls;
  DataGene_Data data(new CountingSource(calls, 5), 1, 1);
  int32_t number = -1;
  for (int k = 0; k < 3; ++k) {
    uint8_t sector[64] = {};
    data.GetData(sector, sizeof sector);
    ASSERT_TRUE(data.GetCurrSector(number));
    EXPECT_EQ(data.GetCurrBurnFile(), "Current sector : " + std::to_string(number));
    EXPECT_EQ(number, k + 1);
  }
  // The test source does not promise to write whole sectors: the ring zeroes them for it.
  EXPECT_FALSE(data.FillsWholeSector());
  DataGene_Data empty(nullptr, 1, 1);
  EXPECT_FALSE(empty.GetCurrSector(number));
  EXPECT_FALSE(empty.FillsWholeSector());
  DataGene_Space gap(4);
  EXPECT_FALSE(gap.GetCurrSector(number));
  EXPECT_FALSE(gap.FillsWholeSector());
}

TEST(DataGene, TrackThatCannotBeOpenedGivesNoSectors) {
  std::vector<std::string> calls;
  {
    DataGene_Data wrongSession(new CountingSource(calls, 5), 2, 1);
    EXPECT_EQ(wrongSession.Size(), 0u);
    DataGene_Data wrongTrack(new CountingSource(calls, 5, false), 1, 1);
    EXPECT_EQ(wrongTrack.Size(), 0u);
  }
  EXPECT_EQ(calls[0], "OpenSession 2");
  EXPECT_EQ(calls[1], "OpenSession 1");
  EXPECT_EQ(calls[2], "OpenTrack 1");
}

TEST(DataGene, DestroyingClosesTrackThenSessionThenDeletesTheSource) {
  std::vector<std::string> calls;
  { DataGene_Data generator(new CountingSource(calls, 3), 1, 1); }
  EXPECT_EQ(calls, (std::vector<std::string>{"OpenSession 1", "OpenTrack 1", "CloseTrack", "CloseSession", "delete"}));
}
