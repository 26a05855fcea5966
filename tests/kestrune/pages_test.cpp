// Drive answers read through their named fields: DISC INFORMATION, TRACK INFORMATION, the
// write parameters page (05h) as WriteParam becomes it, and the capabilities page (2Ah).
#include <gtest/gtest.h>

#include <vector>

#include "kestrune/bytes.h"
#include "kestrune/pages.h"
#include "soft_discs.h"
#include "test_support.h"

using namespace testdiscs;
using soft::MediumKind;
namespace mmc = kestrune::mmc;
namespace write_page = kestrune::write_page;

TEST(DriveAnswers, DiscAndTrackInformationByName) {
  auto d = MakeDrive(MediumKind::CdR, std::make_unique<soft::Disc>(MediumKind::CdR));
  DISC_INFO disc;
  ASSERT_EQ(d->ReadDiscInfo(disc), 0u);
  EXPECT_TRUE(disc.IsBlank());
  EXPECT_EQ(disc.DiscStatus(), mmc::kDiscStatusBlank);
  EXPECT_EQ(disc.DiscStatus(), disc.data[2] & 0x03);
  EXPECT_EQ(disc.LastTrackOfLastSession(), disc.data[6]);
  EXPECT_EQ(disc.LastLeadOutStartMsf(), &disc.data[20]);
  // The invisible track of a blank disc: writable at 0, the whole disc free.
  TRACK_INFO track;
  ASSERT_EQ(d->ReadTrackInfo(track, 1, 0xFF), 0u);
  EXPECT_TRUE(track.NextWritableValid());
  EXPECT_EQ(track.NextWritable(), 0u);
  EXPECT_EQ(track.NextWritable(), kestrune::get_be32(&track.data[12]));
  EXPECT_EQ(track.FreeBlocks(), kestrune::get_be32(&track.data[16]));
  EXPECT_GT(track.FreeBlocks(), 0u);
  // Written through the setters, read back through the getters and the raw bytes alike.
  TRACK_INFO made;
  made.SetTrackNumber(3);
  made.SetSessionNumber(2);
  made.SetControl(0x14);
  made.SetDataMode(2);
  made.SetTrackStart(11400);
  made.SetTrackSize(600);
  EXPECT_EQ(made.TrackNumber(), 3);
  EXPECT_EQ(made.SessionNumber(), 2);
  EXPECT_EQ(made.Control(), 4);
  EXPECT_EQ(made.DataMode(), 2);
  EXPECT_EQ(made.TrackStart(), 11400u);
  EXPECT_EQ(made.TrackSize(), 600u);
  EXPECT_EQ(kestrune::get_be32(&made.data[8]), 11400u);
  EXPECT_EQ(kestrune::get_be32(&made.data[24]), 600u);
}

TEST(DriveAnswers, WriteParamNamesItsBytes) {
  WriteParam param;
  param.SetTrackMode(mmc::kParamTrackModeDvdMinus);
  param.SetLinkSize(mmc::kDvdLinkSize);
  param.SetUnderrunProtection(true);
  param.SetMultiSession(true);
  param.SetDataBlockType(mmc::kBlockMode1);
  param.SetSessionFormat(mmc::kSessionFormatXa);
  const uint8_t expected[8] = {5, 0x10, 0, 1, 1, 1, 8, 0x20};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), param.param));
}

TEST(DriveAnswers, WritePageCarriesOnlyMmcBlockTypes) {
  // The writer's mode 2 values become MMC's 4-bit types; the reserved bits stay clear.
  struct Case {
    uint8_t given, page;
  };
  const Case cases[] = {
      {mmc::kBlockRaw2352, mmc::kBlockRaw2352},
      {mmc::kBlockMode1, mmc::kBlockMode1},
      {mmc::kBlockMode2Formless, mmc::kBlockMode2Formless},
      {mmc::kParamBlockMode2Form1, mmc::kBlockMode2Form1},
      {mmc::kParamBlockMode2Form2, mmc::kBlockMode2Form2},
  };
  for (const Case& c : cases) {
    auto d = MakeDrive(MediumKind::CdR, std::make_unique<soft::Disc>(MediumKind::CdR));
    WriteParam param;
    param.writeType = mmc::kWriteTypeSao;
    param.SetTrackMode(mmc::kParamTrackModeData);
    param.SetUnderrunProtection(true);
    param.SetDataBlockType(c.given);
    ASSERT_EQ(d->SetWriteParam(param), 0u) << int(c.given);
    const auto select = d.Log(mmc::kModeSelect10);
    ASSERT_EQ(select.size(), 1u);
    const std::vector<uint8_t>& sent = select[0].data;
    ASSERT_GT(sent.size(), 8u + write_page::kFieldsEnd);
    const uint8_t* page = sent.data() + 8 + kestrune::get_be16(&sent[6]);
    EXPECT_EQ(page[write_page::kDataBlockTypeByte], c.page) << int(c.given);
    EXPECT_EQ(write_page::DataBlockType(page), c.page);
    EXPECT_EQ(write_page::WriteType(page), mmc::kWriteTypeSao);
    EXPECT_EQ(write_page::TrackMode(page), mmc::kParamTrackModeData);
    EXPECT_TRUE(write_page::UnderrunProtection(page));
  }
}

TEST(DriveAnswers, CapabilitiesPageByName) {
  auto d = MakeDrive(MediumKind::CdR, std::make_unique<soft::Disc>(MediumKind::CdR));
  std::vector<uint8_t> answer(1024);
  ASSERT_EQ(d->ModeSense(mmc::kPageCapabilities, answer.data(), answer.size()), 0u);
  const kestrune::CapabilitiesPage page(answer.data() + 8, answer.size() - 8);
  EXPECT_TRUE(page.IsCapabilitiesPage());
  EXPECT_TRUE(page.CanWrite());
  const std::vector<int> speeds = page.WriteSpeeds();
  ASSERT_FALSE(speeds.empty());
  EXPECT_EQ(page.CurrentWriteSpeed(), kestrune::get_be16(answer.data() + 8 + 28));
  // A page cut short answers only what it holds.
  const kestrune::CapabilitiesPage cut(answer.data() + 8, 4);
  EXPECT_TRUE(cut.IsCapabilitiesPage());
  EXPECT_TRUE(cut.WriteSpeeds().empty());
  EXPECT_EQ(cut.CurrentWriteSpeed(), 0);
  // A reader writes nothing.
  uint8_t none[8] = {mmc::kPageCapabilities, 6, 0x3F, 0x00};
  EXPECT_FALSE(kestrune::CapabilitiesPage(none, sizeof none).CanWrite());
}
