// The analysis of a disc without a window: the tree of sessions and tracks on multi-session
// and mode 2 discs, the TOC made up for a DVD (also one past 90 minutes of addresses), the
// sectors of an audio track, and the capability report's rows for given page bits.
#include <gtest/gtest.h>

#include "analysis/capability_report.h"
#include "analysis/disc_analysis.h"
#include "analysis/folder_view.h"
#include "kestrune/mmc.h"
#include "soft_discs.h"

namespace {

using namespace testdiscs;
using analysis::MemoryFolderTree;

std::vector<std::string> Texts(const MemoryFolderTree& tree, MemoryFolderTree::Item parent) {
  std::vector<std::string> texts;
  for (auto item : tree.Children(parent)) texts.push_back(tree.GetItemText(item));
  return texts;
}

TEST(DiscAnalysis, MultiSessionDiscShowsEachSessionsTracksAndTheLastLeadOut) {
  auto drive = MakeDrive(soft::MediumKind::CdR,
                         Build(LayoutOf(soft::MediumKind::CdR, {{Track(soft::TrackMode::Audio, 300),
                                                                 Track(soft::TrackMode::Audio, 200)},
                                                                {Track(soft::TrackMode::Mode2Form1, 400)}})));
  analysis::DiscAnalysis disc;
  MemoryFolderTree tree;
  disc.Build(*drive, tree);
  const auto& top = tree.Children(0);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(Texts(tree, top[0]), std::vector<std::string>({"AUDIO TRACK 1", "AUDIO TRACK 2"}));
  EXPECT_EQ(Texts(tree, top[1]), std::vector<std::string>({"DATA TRACK 3"}));  // no file system on it
  const SessionInfo& sessions = disc.Sessions();
  ASSERT_EQ(sessions.GetSessionNum(), 2);
  EXPECT_EQ(tree.GetItemText(top[0]), "Session 1");
  EXPECT_EQ(tree.GetItemText(top[2]), "(Lead Out) " + std::to_string(sessions[1].GetLeadOutStartPosEx()));
  EXPECT_EQ(disc.ModeKind(), 2);  // the data track is CD-ROM XA
  for (auto item : tree.Children(top[0])) EXPECT_EQ(tree.GetItemData(item), 0u);

  // The audio tracks' sectors: up to the next track, and up to the session's lead-out.
  unsigned long start = 0, end = 0;
  ASSERT_TRUE(analysis::AudioTrackRange(sessions, 1, 1, start, end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, static_cast<unsigned long>(sessions[0].GetTrackData(2)->GetStartPos()));
  ASSERT_TRUE(analysis::AudioTrackRange(sessions, 1, 2, start, end));
  EXPECT_EQ(end, static_cast<unsigned long>(sessions[0].GetLeadOutStartPosEx()));
  EXPECT_EQ(end - start, 200u);
  EXPECT_FALSE(analysis::AudioTrackRange(sessions, 1, 3, start, end));
  EXPECT_FALSE(analysis::AudioTrackRange(sessions, 3, 1, start, end));
  EXPECT_FALSE(analysis::AudioTrackRange(sessions, 0, 1, start, end));
}

TEST(DiscAnalysis, AudioTrackOfASessionWithoutLeadOutEndsAtTheNextSessionsTrack) {
  // Session 1 holds track 1 and has no lead-out point; session 2 starts with track 2.
  const uint8_t toc[] = {
      0x00, 0x00, 1, 2,
      1, 0x10, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0,
      1, 0x10, 0, 0xA1, 0, 0, 0, 0, 1, 0, 0,
      1, 0x10, 0, 1,    0, 0, 0, 0, 0, 2, 0,
      2, 0x14, 0, 0xA0, 0, 0, 0, 0, 2, 0x20, 0,
      2, 0x14, 0, 0xA1, 0, 0, 0, 0, 2, 0, 0,
      2, 0x14, 0, 0xA2, 0, 0, 0, 0, 9, 0, 0,
      2, 0x14, 0, 2,    0, 0, 0, 0, 5, 0, 0,
  };
  SessionInfo sessions(toc + 4, sizeof toc - 4);
  ASSERT_EQ(sessions.GetSessionNum(), 2);
  unsigned long start = 0, end = 0;
  ASSERT_TRUE(analysis::AudioTrackRange(sessions, 1, 1, start, end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 5u * 4500 - 150);
}

TEST(DiscAnalysis, DvdTocIsMadeUpFromTheFirstTrack) {
  // A full single-layer DVD: its lead-out lies past 90 minutes of TOC time (an hour step).
  const int32_t sectors = soft::CapacityOf(soft::MediumKind::DvdRom);
  auto drive = MakeDrive(soft::MediumKind::DvdRom,
                         Build(LayoutOf(soft::MediumKind::DvdRom, {{Track(soft::TrackMode::Mode1, sectors)}})));
  DISC_INFO info;
  ASSERT_EQ(drive->ReadDiscInfo(info), 0u);
  std::vector<uint8_t> toc;
  ASSERT_TRUE(analysis::MakeUpDvdToc(*drive, info, toc));
  ASSERT_EQ(toc.size(), 48u);
  EXPECT_EQ(toc[1], 46);
  SessionInfo sessions(toc.data() + 4, toc[1] - 2);
  ASSERT_EQ(sessions.GetSessionNum(), 1);
  EXPECT_EQ(sessions[0].GetLeadOutStartPosEx(), sectors);
  EXPECT_EQ(sessions[0].GetTrackData(1)->GetStartPos(), 0);
  EXPECT_TRUE(sessions[0].GetTrackData(1)->is_data_track());

  analysis::DiscAnalysis disc;
  MemoryFolderTree tree;
  disc.Build(*drive, tree);
  ASSERT_EQ(tree.Children(0).size(), 2u);
  EXPECT_EQ(Texts(tree, tree.Children(0)[0]), std::vector<std::string>({"DATA TRACK 1"}));
  EXPECT_EQ(tree.GetItemText(tree.Children(0)[1]), "(Lead Out) " + std::to_string(sectors));

  // A drive that cannot give the first track's information has no TOC to show.
  drive.soft->AddFault({kestrune::mmc::kReadTrackInformation, false, INT64_MIN, INT64_MAX, -1, 5, 0x24, 0});
  MemoryFolderTree none;
  disc.Build(*drive, none);
  EXPECT_EQ(Texts(none, 0), std::vector<std::string>({"Blank Disc"}));
}

TEST(CapabilityReport, RowsFollowThePageBitsAndFeatures) {
  uint8_t page[26] = {kestrune::mmc::kPageCapabilities, 24};
  page[2] = 0x3B;  // CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM read
  page[3] = 0x01;  // CD-R write only
  page[4] = 0x20;  // mode 2 form 2
  page[5] = 0x7C;  // C2, ISRC, UPC, R-W, R-W corrected
  auto rows = analysis::CapabilityRows(page, false, true);
  ASSERT_EQ(rows.size(), 29u);
  std::vector<std::string> yes;
  for (const auto& row : rows)
    if (row.support == "Yes") yes.push_back(row.parameter);
  EXPECT_EQ(yes, std::vector<std::string>({"C2_PointerSupport", "ISRC Support", "Mode2Form2 Support",
                                           "R_W_DC Support", "R_W Support", "UPC Support", "CD_R ReadSupport",
                                           "CD_RW ReadSupport", "DVD-R READSupport", "DVD-RW READSupport",
                                           "DVD_RAM READSupport", "DVD_ROM READSupport", "CD_R WriteSupport",
                                           "DVD-RW WRITESupport"}));

  // The feature walk stays inside the answer's length and the buffer.
  uint8_t config[32] = {0, 0, 0, 12};
  config[8] = 0x00, config[9] = 0x1F, config[11] = 0;       // 001Fh, no data
  config[12] = 0x00, config[13] = 0x2A, config[15] = 4;     // 002Ah with 4 bytes
  config[20] = 0x00, config[21] = 0x2F;                      // past the length: not counted
  EXPECT_TRUE(analysis::HasFeature(config, sizeof config, 0x002A));
  EXPECT_FALSE(analysis::HasFeature(config, sizeof config, 0x002F));
  config[3] = 200;  // a length past the buffer
  EXPECT_TRUE(analysis::HasFeature(config, sizeof config, 0x002F));
  EXPECT_FALSE(analysis::HasFeature(config, 4, 0x002A));
}

}  // namespace
