// NRG images (both footers, disc-at-once and track-at-once, data, audio, mixed, several
// sessions, CD-TEXT) built around genisoimage and sox output, loaded into a reading drive and
// read back sector by sector through the drive commands.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrune/devcmd.h"
#include "kestrune/imagefile.h"
#include "kestrune/sector.h"
#include "kestrune/softdrive.h"
#include "cd_info.h"
#include "nrg_writer.h"
#include "test_support.h"

using namespace kestrune;

namespace {

constexpr int kRaw = 2352, kUser = 2048, kSub = 96;

std::unique_ptr<CDevCmdROM> Reader(const std::filesystem::path& image, std::string& error) {
  auto drive = soft::MakeSoftDrive("reader:" + image.string(), error);
  if (!drive) return nullptr;
  return std::make_unique<CDevCmdROM>(std::move(drive), 3);
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  return {bytes.begin() + long(offset), bytes.begin() + long(offset + size)};
}

class NrgImages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto content = dir_ / "content";
    std::filesystem::create_directories(content);
    std::vector<uint8_t> data(250000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + i / 2048);
    testsupport::WriteFileBytes(content / "data.bin", data);
    auto run = testsupport::Run("genisoimage -quiet -o " + testsupport::ShellQuote(dir_ / "data.iso") + " " +
                                testsupport::ShellQuote(content));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    iso_ = testsupport::ReadFileBytes(dir_ / "data.iso");
    run = testsupport::Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + testsupport::ShellQuote(dir_ / "tone.raw") +
                           " synth 2 sine 440");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    audio_ = testsupport::ReadFileBytes(dir_ / "tone.raw");
    run = testsupport::Run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + testsupport::ShellQuote(dir_ / "chirp.raw") +
                           " synth 1 sine 200-900");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    chirp_ = testsupport::ReadFileBytes(dir_ / "chirp.raw");
    ASSERT_EQ(audio_.size() % kRaw, 0u);
    ASSERT_EQ(chirp_.size() % kRaw, 0u);
  }

  int IsoSectors() const { return int(iso_.size() / kUser); }
  int AudioSectors() const { return int(audio_.size() / kRaw); }
  int ChirpSectors() const { return int(chirp_.size() / kRaw); }

  // The ISO as raw mode 1 sectors at their disc addresses.
  std::vector<uint8_t> RawMode1(int32_t firstLba) const {
    std::vector<uint8_t> raw(size_t(IsoSectors()) * kRaw);
    for (int i = 0; i < IsoSectors(); ++i) sector::EncodeMode1(firstLba + i, &iso_[size_t(i) * kUser], &raw[size_t(i) * kRaw]);
    return raw;
  }

  std::filesystem::path Save(const nrgtest::Image& image, const std::string& name) {
    auto path = dir_ / name;
    testsupport::WriteFileBytes(path, nrgtest::Write(image));
    return path;
  }

  // Every user-data sector of a data track against the ISO.
  void ExpectUserData(CDevCmdROM& reader, long start, const std::string& what) {
    std::vector<uint8_t> user(iso_.size());
    ASSERT_EQ(reader.ReadCD_10(user.data(), user.size(), IsoSectors(), start), 0u) << what;
    EXPECT_EQ(user, iso_) << what;
  }
  void ExpectAudio(CDevCmdROM& reader, long start, const std::vector<uint8_t>& expected, const std::string& what) {
    std::vector<uint8_t> audio(expected.size());
    ASSERT_EQ(reader.ReadCD_AudioTrack(audio.data(), audio.size(), audio.size() / kRaw, start), 0u) << what;
    EXPECT_EQ(audio, expected) << what;
  }

  testsupport::TempDir dir_;
  std::vector<uint8_t> iso_, audio_, chirp_;
};

TEST_F(NrgImages, DiscAtOnceMixedModeWithTextUnderBothFooters) {
  for (bool newFormat : {true, false}) {
    const std::string what = newFormat ? "NER5" : "NERO";
    nrgtest::Image image;
    image.newFormat = newFormat;
    image.catalog = "0123456789012";
    image.cdText = soft::EncodeCdText({{"Nero Disc", "Torvik", "", "", "", "", ""}, {"Data", "", "", "", "", "", ""},
                                      {"Chirp", "Band", "", "", "", "", ""}});
    nrgtest::Track data;
    data.mode = 0x05;
    data.control = 0x4;
    data.pregap.assign(size_t(150) * kRaw, 0);  // the first pregap kept in the file, as the format allows
    data.data = RawMode1(0);
    data.start = 0;
    nrgtest::Track audio;
    audio.mode = 0x07;
    audio.control = 0x2;
    audio.isrc = "ABCDE1234567";
    audio.pregap = Slice(audio_, 0, size_t(75) * kRaw);  // a pregap taken from the file
    audio.data = chirp_;
    audio.start = IsoSectors() + 150;
    image.sessions.push_back({{data, audio}});
    std::string error;
    auto reader = Reader(Save(image, "mixed.nrg"), error);
    ASSERT_TRUE(reader) << what << ": " << error;

    SessionInfo sessions;
    ASSERT_EQ(reader->GetSessionInfo(sessions), 0u);
    ASSERT_EQ(sessions.GetSessionNum(), 1) << what;
    const TocData& toc = sessions[0];
    ASSERT_EQ(toc.GetLastTrackNo(), 2) << what;
    EXPECT_TRUE(toc.GetTrackData(1)->is_data_track());
    EXPECT_TRUE(toc.GetTrackData(2)->is_audio_track());
    EXPECT_EQ(toc.GetTrackData(1)->GetStartPos(), 0);
    EXPECT_EQ(toc.GetTrackData(2)->GetStartPos(), IsoSectors() + 150) << what;
    EXPECT_EQ(toc.GetLeadOutStartPosEx(), IsoSectors() + 150 + ChirpSectors()) << what;
    EXPECT_EQ(reader->GetDiscType(), CD_MIXMODE);

    // Every raw sector of the data track as stored, with valid EDC and ECC; user data as in the ISO.
    std::vector<uint8_t> raw(data.data.size());
    ASSERT_EQ(reader->ReadCD_All(raw.data(), raw.size(), IsoSectors(), 0), 0u);
    EXPECT_EQ(raw, data.data) << what;
    EXPECT_TRUE(sector::VerifyEdc(&raw[size_t(17) * kRaw]));
    EXPECT_TRUE(sector::VerifyEcc(&raw[size_t(17) * kRaw]));
    ExpectUserData(*reader, 0, what);
    // The audio track's pregap from the file, then the track itself.
    ExpectAudio(*reader, IsoSectors() + 75, audio.pregap, what + " pregap");
    ExpectAudio(*reader, IsoSectors() + 150, chirp_, what);

    TRACK_INFO info;
    ASSERT_EQ(reader->ReadTrackInfo(info, 1, 2), 0u);
    EXPECT_EQ(info.data[5] & 0x0F, 0x02) << what;  // audio, copy permitted
    std::string catalog, isrc1, isrc2;
    ASSERT_EQ(reader->ReadMediaCatalog(catalog), 0u);
    EXPECT_EQ(catalog, "0123456789012") << what;
    ASSERT_EQ(reader->ReadTrackIsrc(1, isrc1), 0u);
    ASSERT_EQ(reader->ReadTrackIsrc(2, isrc2), 0u);
    EXPECT_EQ(isrc1, "");
    EXPECT_EQ(isrc2, "ABCDE1234567") << what;
    auto text = std::make_unique<FS_CDTEXT_INFO>();
    ASSERT_EQ(reader->GetCDText(*text), 0u);
    EXPECT_STREQ(text->track[0].title, "Nero Disc");
    EXPECT_STREQ(text->track[0].artist, "Torvik");
    EXPECT_STREQ(text->track[2].title, "Chirp");
    EXPECT_STREQ(text->track[2].artist, "Band");
    EXPECT_EQ(image::Detect((dir_ / "mixed.nrg").string()), image::ImageKind::Nrg);
  }
}

TEST_F(NrgImages, TrackAtOnceSessionsUnderEveryEntryKind) {
  struct Variant {
    const char* what;
    bool newFormat, tinf;
  };
  // TINF entries carry no addresses: the tracks are laid out as a recorder writes them.
  for (const Variant& v : {Variant{"ETN2", true, false}, Variant{"ETNF", false, false}, Variant{"TINF", false, true}}) {
    const std::string what = v.what;
    nrgtest::Image image;
    image.newFormat = v.newFormat;
    image.tinf = v.tinf;
    image.cuePoints = !v.tinf;
    image.dao = false;
    nrgtest::Track one, two, three;
    one.data = audio_;
    two.data = chirp_;
    two.start = AudioSectors();
    const int32_t leadOut1 = AudioSectors() + ChirpSectors();
    three.mode = 0x00;
    three.sectorSize = kUser;
    three.control = 0x4;
    three.data = iso_;
    three.start = leadOut1 + 11400;
    image.sessions.push_back({{one, two}});
    image.sessions.push_back({{three}});
    std::string error;
    auto reader = Reader(Save(image, "tao.nrg"), error);
    ASSERT_TRUE(reader) << what << ": " << error;

    SessionInfo sessions;
    ASSERT_EQ(reader->GetSessionInfo(sessions), 0u);
    ASSERT_EQ(sessions.GetSessionNum(), 2) << what;
    EXPECT_EQ(sessions[0].GetTrackData(2)->GetStartPos(), AudioSectors());
    EXPECT_EQ(sessions[0].GetLeadOutStartPosEx(), leadOut1) << what;
    EXPECT_EQ(sessions[1].GetTrackData(3)->GetStartPos(), leadOut1 + 11400) << what;
    EXPECT_EQ(sessions[1].GetLeadOutStartPosEx(), leadOut1 + 11400 + IsoSectors()) << what;
    EXPECT_EQ(reader->GetDiscType(), CD_EXTRA);
    ExpectAudio(*reader, 0, audio_, what);
    ExpectAudio(*reader, AudioSectors(), chirp_, what);
    ExpectUserData(*reader, leadOut1 + 11400, what);
    // Raw data sectors are encoded by the drive with their EDC and ECC.
    std::vector<uint8_t> raw(kRaw);
    ASSERT_EQ(reader->ReadCD_All(raw.data(), kRaw, 1, leadOut1 + 11400 + 16), 0u);
    EXPECT_TRUE(sector::VerifyEdc(raw.data()));
    EXPECT_TRUE(sector::VerifyEcc(raw.data()));
    EXPECT_EQ(Slice(raw, 16, kUser), Slice(iso_, 16 * kUser, kUser));
  }
}

TEST_F(NrgImages, ModeTwoAndSubchannelSectors) {
  // Mode 2 form 1 raw sectors, then audio kept with 96 bytes of sub-channel a sector.
  nrgtest::Image image;
  nrgtest::Track xa;
  xa.mode = 0x06;
  xa.control = 0x4;
  xa.data.resize(size_t(IsoSectors()) * kRaw);
  for (int i = 0; i < IsoSectors(); ++i)
    sector::EncodeMode2Form1(i, sector::kForm1Subheader, &iso_[size_t(i) * kUser], &xa.data[size_t(i) * kRaw]);
  nrgtest::Track audio;
  audio.mode = 0x10;
  audio.sectorSize = kRaw + kSub;
  for (int i = 0; i < AudioSectors(); ++i) {
    nrgtest::Append(audio.data, Slice(audio_, size_t(i) * kRaw, kRaw));
    audio.data.insert(audio.data.end(), kSub, uint8_t(0xC0 | (i & 0x3F)));
  }
  audio.start = IsoSectors() + 150;
  image.sessions.push_back({{xa, audio}});
  std::string error;
  auto reader = Reader(Save(image, "xa.nrg"), error);
  ASSERT_TRUE(reader) << error;
  SessionInfo sessions;
  ASSERT_EQ(reader->GetSessionInfo(sessions), 0u);
  EXPECT_EQ(sessions[0].GetLeadOutStartPosEx(), IsoSectors() + 150 + AudioSectors());
  std::vector<uint8_t> raw(xa.data.size());
  ASSERT_EQ(reader->ReadCD_All(raw.data(), raw.size(), IsoSectors(), 0), 0u);
  EXPECT_EQ(raw, xa.data);
  ExpectUserData(*reader, 0, "mode 2 form 1");
  ExpectAudio(*reader, IsoSectors() + 150, audio_, "audio with sub-channel");
}

TEST_F(NrgImages, VideoCdWrittenAtOnceKeepsEveryPregapFromTheFile) {
  // A VideoCD as written disc-at-once: three mode 2 tracks, each with its 150-sector pregap
  // stored in the file before it (the first one's before address 0).
  const int lengths[] = {IsoSectors(), 400, 520};
  std::vector<int32_t> starts;
  nrgtest::Session session;
  int32_t next = 0;
  for (int i = 0; i < 3; ++i) {
    nrgtest::Track t;
    t.mode = 0x06;
    t.control = 0x4;
    t.start = i == 0 ? 0 : next + 150;
    t.pregap.resize(size_t(150) * kRaw);
    t.data.resize(size_t(lengths[i]) * kRaw);
    std::vector<uint8_t> form2(2324);
    for (int k = 0; k < 150; ++k) {
      std::fill(form2.begin(), form2.end(), uint8_t(0x40 + i));
      sector::EncodeMode2Form2(t.start - 150 + k, sector::kForm2Subheader, form2.data(), &t.pregap[size_t(k) * kRaw]);
    }
    for (int k = 0; k < lengths[i]; ++k) {
      if (i == 0) {
        sector::EncodeMode2Form1(k, sector::kForm1Subheader, &iso_[size_t(k) * kUser], &t.data[size_t(k) * kRaw]);
      } else {
        std::fill(form2.begin(), form2.end(), uint8_t(k * 7 + i));
        sector::EncodeMode2Form2(t.start + k, sector::kForm2Subheader, form2.data(), &t.data[size_t(k) * kRaw]);
      }
    }
    starts.push_back(t.start);
    next = t.start + lengths[i];
    session.tracks.push_back(t);
  }
  const std::vector<cdinfo::Row> expected = {{1, 0, "XA"}, {2, starts[1], "XA"}, {3, starts[2], "XA"},
                                             {170, next, "leadout"}};
  EXPECT_EQ(starts[1], IsoSectors() + 150);
  for (bool newFormat : {true, false}) {
    const std::string what = newFormat ? "NER5" : "NERO";
    nrgtest::Image image;
    image.newFormat = newFormat;
    image.sessions.push_back(session);
    const auto path = Save(image, "vcd.nrg");
    std::string error;
    auto reader = Reader(path, error);
    ASSERT_TRUE(reader) << what << ": " << error;
    const auto ours = cdinfo::FromDrive(*reader);
    EXPECT_EQ(cdinfo::Describe(ours), cdinfo::Describe(expected)) << what;
    if (newFormat) {
      // libcdio reads the current format the same way.
      const auto theirs = cdinfo::Read("--nrg-file", path, error);
      ASSERT_FALSE(theirs.empty()) << error;
      EXPECT_EQ(cdinfo::Describe(ours), cdinfo::Describe(theirs));
    }
    EXPECT_EQ(reader->GetDiscType(), CD_ROMXA) << what;
    // Every sector where the file puts it: each later track's pregap just before it, each track whole.
    for (int i = 0; i < 3; ++i) {
      const nrgtest::Track& t = session.tracks[size_t(i)];
      std::vector<uint8_t> raw(t.data.size());
      ASSERT_EQ(reader->ReadCD_All(raw.data(), raw.size(), uint32_t(lengths[i]), starts[size_t(i)]), 0u) << what << " " << i;
      EXPECT_EQ(raw, t.data) << what << " track " << i + 1;
      if (i == 0) continue;
      std::vector<uint8_t> pregap(t.pregap.size());
      ASSERT_EQ(reader->ReadCD_All(pregap.data(), pregap.size(), 150, starts[size_t(i)] - 150), 0u) << what << " " << i;
      EXPECT_EQ(pregap, t.pregap) << what << " pregap of track " << i + 1;
      TRACK_INFO info;
      ASSERT_EQ(reader->ReadTrackInfo(info, 1, i), 0u);
      EXPECT_EQ(info.TrackSize(), uint32_t(lengths[i - 1] + 150)) << what << " track " << i << " runs to the next start";
    }
    ExpectUserData(*reader, 0, what);
  }
}

TEST_F(NrgImages, BadImagesAreRefusedWithTheOffsetAndTheFault) {
  nrgtest::Image good;
  nrgtest::Track data;
  data.mode = 0x00;
  data.sectorSize = kUser;
  data.control = 0x4;
  data.data = iso_;
  good.sessions.push_back({{data}});
  const std::vector<uint8_t> image = nrgtest::Write(good);
  const size_t chain = iso_.size();  // the chunk chain follows the sectors
  auto find = [&](const char* id) {
    for (size_t at = chain; at + 4 <= image.size(); ++at)
      if (std::memcmp(&image[at], id, 4) == 0) return at;
    return size_t(0);
  };
  const size_t dao = find("DAOX"), cue = find("CUEX");
  ASSERT_GT(dao, 0u);
  ASSERT_GT(cue, 0u);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"footer outside the file", [](auto& b) { kestrune::set_be64(&b[b.size() - 8], b.size() * 2); }, "outside the file"},
      {"truncated", [](auto& b) { b.resize(b.size() / 2); }, "no NER5 or NERO footer"},
      {"sectors cut away", [&](auto& b) { b.erase(b.begin(), b.begin() + 4 * kUser); kestrune::set_be64(&b[b.size() - 8], chain - 4 * kUser); },
       "past the sector area"},
      {"silly chunk length", [&](auto& b) { kestrune::set_be32(&b[dao + 4], 0xFFFFFFF0u); }, "runs past the end of the chain"},
      {"unknown track mode", [&](auto& b) { b[dao + 8 + 22 + 14] = 0x09; }, "unknown track mode 0x09"},
      {"sector size against mode", [&](auto& b) { kestrune::set_be16(&b[dao + 8 + 22 + 12], 2352); }, "does not fit track mode"},
      {"offsets past the chain", [&](auto& b) { kestrune::set_be64(&b[dao + 8 + 22 + 34], uint64_t(1) << 40); }, "past the sector area"},
      {"not a chunk", [&](auto& b) { b[cue] = 0x01; }, "not a chunk"},
      {"cue point not BCD", [&](auto& b) { b[cue + 8 + 8 + 1] = 0x1F; }, "not a track number"},
      {"no END!", [&](auto& b) { std::memcpy(&b[find("END!")], "ENDX", 4); }, "without an END! chunk"},
      {"sessions miscounted", [&](auto& b) { kestrune::set_be32(&b[find("SINF") + 8], 3); }, "SINF chunks count 3 tracks"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = image;
    c.spoil(bytes);
    auto path = dir_ / "bad.nrg";
    testsupport::WriteFileBytes(path, bytes);
    std::string error;
    auto disc = image::OpenNrg(path.string(), error);
    EXPECT_FALSE(disc) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find("bad.nrg"), std::string::npos) << c.name << ": " << error;
  }
  // The offset of the fault is named: the spoilt DAO entry's.
  std::vector<uint8_t> bytes = image;
  bytes[dao + 8 + 22 + 14] = 0x09;
  testsupport::WriteFileBytes(dir_ / "bad.nrg", bytes);
  auto pseudo = soft::MakeImageDrive();
  std::string error;
  EXPECT_FALSE(pseudo->LoadImage((dir_ / "bad.nrg").string(), error));
  EXPECT_NE(error.find("offset " + std::to_string(dao + 8 + 22)), std::string::npos) << error;
  // The good image loads.
  testsupport::WriteFileBytes(dir_ / "good.nrg", image);
  EXPECT_TRUE(pseudo->LoadImage((dir_ / "good.nrg").string(), error)) << error;
}

}  // namespace
