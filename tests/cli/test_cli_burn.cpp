// torvik-cli burn: compilations and image files onto software writers of every medium and
// onto a new ISO image file, read back with outside tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "audio_fixtures.h"
#include "iso_fixture.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"
#include "test_support.h"

namespace fs = std::filesystem;
using isofixture::Q;
using isofixture::Tool;
using isofixture::WriteText;
using testsupport::TempDir;

namespace {

namespace mmc = kestrune::mmc;

// torvik-cli with its settings in the test's folder.
std::string Cli(const TempDir& dir) {
  return "XDG_CONFIG_HOME=" + Q(dir / "config") + " " + testsupport::ShellQuote(TORVIK_CLI);
}

std::string Writer(const std::string& kind, const fs::path& disc) { return "--drive writer:" + kind + ":" + disc.string(); }

std::map<std::string, std::string> Extract(const fs::path& iso, const fs::path& into) {
  fs::create_directories(into);
  auto r = Tool("bsdtar -xf " + Q(iso) + " -C " + Q(into));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return isofixture::TreeContents(into);
}

// The written disc of a software writer as a plain image, through the reader and export.
fs::path ExportDisc(const TempDir& dir, const fs::path& disc, const std::string& name) {
  auto run = Tool(Cli(dir) + " --drive " + Q("reader:" + disc.string()) + " export D " + Q(dir / name));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return dir / (name + ".iso");
}

std::map<std::string, std::string> Under(const std::map<std::string, std::string>& files, const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, content] : files)
    if (rel.rfind(folder + "/", 0) == 0 && rel != folder + "/") out[rel.substr(folder.size() + 1)] = content;
  return out;
}

}  // namespace

// A data compilation on every writable medium and as an image file: read back byte for byte.
TEST(CliBurn, DataCompilationOnEveryMediumReadsBackAsItsSources) {
  TempDir dir;
  isofixture::MakeFixtureTree(dir / "tree");
  WriteText(dir / "loose.txt", "a file at the root\n");
  const auto expected = isofixture::TreeContents(dir / "tree");
  for (const std::string kind : {"cdr", "cdrw", "dvdr", "dvdrw", "dvdplusr", "dvdplusrw", "dvdram", "image"}) {
    SCOPED_TRACE(kind);
    fs::path iso;
    std::string target;
    std::string drives;
    const auto disc = dir / (kind + ".tvdisc");
    if (kind == "image") {
      iso = dir / "DataCD.iso";
      target = Q("image:" + iso.string());
    } else {
      drives = Writer(kind, disc) + " ";
      target = "D";
    }
    auto run = Tool(Cli(dir) + " " + drives + "burn --speed 4 --data " + Q(dir / "tree") + " " + Q(dir / "loose.txt") +
                    " " + target);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("burned 1 tracks"), std::string::npos) << run.err;
    if (kind == "image") {
      EXPECT_FALSE(fs::exists(iso.string() + ".part"));
      // A plain image: whole sectors, as many as the track has (the image rounded up to 32).
      ASSERT_TRUE(fs::exists(iso));
      EXPECT_EQ(fs::file_size(iso) % (32 * mmc::kUserDataSize), 0u);
    } else {
      iso = ExportDisc(dir, disc, kind + "-export");
    }
    auto info = Tool("isoinfo -d -i " + Q(iso));
    EXPECT_NE(info.out.find("Volume id: DataCD"), std::string::npos) << info.out;
    auto files = Extract(iso, dir / ("x-" + kind));
    EXPECT_EQ(Under(files, "tree"), expected);
    EXPECT_EQ(files["loose.txt"], "a file at the root\n");
  }
}

TEST(CliBurn, Mp3DiscCarriesItsFilesAndThePlaylist) {
  TempDir dir;
  WriteText(dir / "music" / "a.mp3", "first");
  WriteText(dir / "music" / "Album" / "b.MP3", "second");
  WriteText(dir / "music" / "Album" / "cover.jpg", "not music");
  const auto disc = dir / "cdr.tvdisc";
  auto run = Tool(Cli(dir) + " " + Writer("cdr", disc) + " burn --mp3 " + Q(dir / "music" / "a.mp3") + " " +
                  Q(dir / "music" / "Album") + " D");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto iso = ExportDisc(dir, disc, "mp3");
  EXPECT_NE(Tool("isoinfo -d -i " + Q(iso)).out.find("Volume id: Do3ZU"), std::string::npos);
  EXPECT_EQ(Extract(iso, dir / "x"), (std::map<std::string, std::string>{{"Album/", ""},
                                                                         {"Album/b.MP3", "second"},
                                                                         {"Playlist.M3U", "\\Album\\b.MP3\r\na.mp3\r\n"},
                                                                         {"a.mp3", "first"}}));
}

// A project saved by mkiso burns as it is and stays where it was.
TEST(CliBurn, SavedProjectBurnsToAnImageFile) {
  TempDir dir;
  isofixture::MakeFixtureTree(dir / "tree");
  const auto project = dir / "saved.tvd";
  auto saved = Tool(Cli(dir) + " mkiso --save-project " + Q(project) + " " + Q(dir / "tree") + " -o " + Q(dir / "m.iso"));
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  const auto before = testsupport::ReadFileBytes(project);
  const auto iso = dir / "fromproject.iso";
  auto run = Tool(Cli(dir) + " burn --project " + Q(project) + " " + Q("image:" + iso.string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(testsupport::ReadFileBytes(project), before);
  EXPECT_EQ(Under(Extract(iso, dir / "x"), "tree"), isofixture::TreeContents(dir / "tree"));
}

// An image file burned track by track onto a CD-R reads back identical.
TEST(CliBurn, ImageFileOnCdrReadsBackIdentical) {
  TempDir dir;
  isofixture::MakeFixtureTree(dir / "tree");
  const auto image = dir / "source.iso";
  auto made = Tool(Cli(dir) + " burn --data " + Q(dir / "tree") + " " + Q("image:" + image.string()));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto disc = dir / "cdr.tvdisc";
  auto run = Tool(Cli(dir) + " " + Writer("cdr", disc) + " burn --image " + Q(image) + " D");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto back = ExportDisc(dir, disc, "back");
  EXPECT_EQ(testsupport::ReadFileBytes(back), testsupport::ReadFileBytes(image));
  // The same image as the output of its own burn is refused.
  auto same = Tool(Cli(dir) + " burn --image " + Q(image) + " " + Q("image:" + image.string()));
  EXPECT_NE(same.exitCode, 0);
  EXPECT_NE(same.err.find("The file name to be save is same as the selected image file name, please save another!"),
            std::string::npos)
      << same.err;
  // Not an image at all.
  WriteText(dir / "letter.txt", "dear reader");
  auto invalid = Tool(Cli(dir) + " " + Writer("cdr", dir / "other.tvdisc") + " burn --image " + Q(dir / "letter.txt") + " D");
  EXPECT_NE(invalid.exitCode, 0);
  EXPECT_NE(invalid.err.find("This is not valid image File!"), std::string::npos) << invalid.err;
}

// A written CD-R cannot be burned again; a written CD-RW needs erasing first; an audio CD needs
// a CD.
TEST(CliBurn, DiscsThatCannotTakeTheBurnAreRefused) {
  TempDir dir;
  WriteText(dir / "tree" / "file.txt", "content\n");
  for (const std::string kind : {"cdr", "cdrw"}) {
    const auto disc = dir / (kind + ".tvdisc");
    ASSERT_EQ(Tool(Cli(dir) + " " + Writer(kind, disc) + " burn --data " + Q(dir / "tree") + " D").exitCode, 0);
    const auto written = testsupport::ReadFileBytes(disc);
    auto again = Tool(Cli(dir) + " " + Writer(kind, disc) + " burn --data " + Q(dir / "tree") + " D");
    EXPECT_NE(again.exitCode, 0) << kind;
    const char* message = kind == "cdr" ? "the disc can't be burnd, abort!" : "the disc is not blank disc, erase it?";
    EXPECT_NE(again.err.find(message), std::string::npos) << again.err;
    EXPECT_EQ(testsupport::ReadFileBytes(disc), written) << kind << ": the disc is left as it was";
  }
  isofixture::WriteRandomFile(dir / "a.wav", 1000, 1);
  auto audio = Tool(Cli(dir) + " " + Writer("dvdplusrw", dir / "dvd.tvdisc") + " burn --audio " + Q(dir / "a.wav") + " D");
  EXPECT_NE(audio.exitCode, 0);
  EXPECT_NE(audio.err.find("Audio CD can't be burnd in this disc, abort!"), std::string::npos) << audio.err;
  auto toImage = Tool(Cli(dir) + " burn --audio " + Q(dir / "a.wav") + " " + Q("image:" + (dir / "a.iso").string()));
  EXPECT_NE(toImage.exitCode, 0);
  EXPECT_FALSE(fs::exists(dir / "a.iso"));
  EXPECT_FALSE(fs::exists(dir / "a.iso.part"));
}

// The blank disc must hold the compilation with 10,240 sectors to spare: a compilation 10,000
// sectors smaller than the CD-R is refused before anything is written, and the tray opens.
TEST(CliBurn, CompilationWithoutTheSpareRoomIsRefused) {
  TempDir dir;
  fs::create_directories(dir / "big");
  // Sparse: the image is laid out, never read.
  const uintmax_t sectors = uintmax_t(kestrune::soft::kCd80Capacity) - 10000 - 64;
  WriteText(dir / "big" / "huge.bin", "");
  fs::resize_file(dir / "big" / "huge.bin", sectors * mmc::kUserDataSize);
  const auto disc = dir / "cdr.tvdisc";
  auto run = Tool(Cli(dir) + " " + Writer("cdr", disc) + " burn --data " + Q(dir / "big") + " D");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("the Capacity of this disc is not enough! please retry!"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("burning:"), std::string::npos) << run.err;
  auto toc = Tool(Cli(dir) + " " + Writer("cdr", disc) + " toc D");
  EXPECT_NE(toc.exitCode, 0) << "the tray was opened: " << toc.out;
}

// An audio CD from WAV files of several layouts and an MP3 with its gapless header: every
// track reads back exactly as the decoder delivers it, the tracks one after the other.
TEST(CliBurn, AudioCdReadsBackAsTheDecoderDeliversIt) {
  TempDir dir;
  std::vector<fs::path> files = {dir / "cd.wav", dir / "hires.wav", dir / "mono.wav", dir / "song.mp3"};
  fixtures::WriteAudio(files[0], fixtures::Tone(44100, 2, 44100 * 2 + 123, 440, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  fixtures::WriteAudio(files[1], fixtures::Tone(96000, 2, 96000 + 777, 1000, 0.4), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  fixtures::WriteAudio(files[2], fixtures::Tone(22050, 1, 22050 * 2, 300, 0.3), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  fixtures::WriteAudio(dir / "for-mp3.wav", fixtures::Tone(44100, 2, 44100 * 3, 660, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  fixtures::EncodeMp3(dir / "for-mp3.wav", files[3], "-b 192");

  const auto disc = dir / "cdr.tvdisc";
  std::string list;
  for (const auto& f : files) list += " " + Q(f);
  auto run = Tool(Cli(dir) + " " + Writer("cdr", disc) + " burn --audio" + list + " D");
  ASSERT_EQ(run.exitCode, 0) << run.err;

  std::string error;
  auto reader = kestrune::soft::MakeSoftDrive("reader:" + disc.string(), error);
  ASSERT_NE(reader, nullptr) << error;
  CDevCmdROM drive(std::move(reader), 3);
  SessionInfo sessions;
  ASSERT_EQ(drive.GetSessionInfo(sessions), 0u);
  ASSERT_EQ(sessions.GetSessionNum(), 1);
  const TocData& session = sessions[0];
  ASSERT_EQ(session.GetLastTrackNo(), int(files.size()));
  long previousEnd = -1;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    CAuDecode decoder;
    decoder.Init(files[i].string());
    const uint32_t length = decoder.GetSectorLength();
    ASSERT_GT(length, 0u);
    const uint32_t trackLength = (length + 31) / 32 * 32;
    auto expected = fixtures::DecodeAll(decoder, trackLength - length);
    decoder.DecodeClose();
    const TocData::_Data* entry = session.GetTrackData(int(i) + 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->is_data_track());
    const long start = entry->GetStartPos();
    // Track at once: each track at the next writable address after the one before (its
    // two-second pregap in between).
    if (previousEnd >= 0) {
      EXPECT_EQ(start, previousEnd + 150);
    }
    std::vector<int16_t> back(size_t(trackLength) * fixtures::kSectorBytes / 2);
    for (uint32_t done = 0; done < trackLength; done += 16) {
      const uint32_t n = std::min<uint32_t>(16, trackLength - done);
      ASSERT_EQ(drive.ReadCD_AudioTrack(reinterpret_cast<uint8_t*>(back.data()) + size_t(done) * fixtures::kSectorBytes,
                                        n * fixtures::kSectorBytes, n, start + long(done)),
                0u);
    }
    ASSERT_EQ(back.size(), expected.size());
    EXPECT_TRUE(back == expected) << "the track differs from the decoder's output";
    previousEnd = start + long(trackLength);
  }
}

// "WriteType" = 1 sends every burned block to the file named by "TempFile": that file holds
// the data disc image, and nothing reaches the disc.
TEST(CliBurn, WriteTypeOneBurnsIntoTheTemporaryFile) {
  TempDir dir;
  isofixture::MakeFixtureTree(dir / "tree");
  const auto target = dir / "burned.bin";
  WriteText(dir / "config" / "Quelmark" / "Torvik.conf",
            "[Torvik]\nWriteType=1\nTempFile=" + target.string() + "\n");
  const auto disc = dir / "cdr.tvdisc";
  auto run = Tool(Cli(dir) + " " + Writer("cdr", disc) + " burn --data " + Q(dir / "tree") + " D");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target) % (16 * mmc::kUserDataSize), 0u);
  EXPECT_EQ(Under(Extract(target, dir / "x"), "tree"), isofixture::TreeContents(dir / "tree"));
  std::string error;
  auto reader = kestrune::soft::MakeSoftDrive("reader:" + disc.string(), error);
  ASSERT_NE(reader, nullptr) << error;
  CDevCmdROM drive(std::move(reader), 3);
  std::vector<uint8_t> sector(mmc::kUserDataSize);
  EXPECT_NE(drive.ReadCD_10(sector.data(), sector.size(), 1, 16), 0u) << "no volume descriptor reached the disc";
}

// A DVD takes one data track written from its start: an image of several tracks, or of audio
// tracks, is refused before anything is written (the second track would land on the first);
// a CD takes it, written session at once with its track list.
TEST(CliBurn, ImagesOfSeveralTracksOrAudioGoOntoCdsOnly) {
  TempDir dir;
  WriteText(dir / "tree" / "a.txt", "hello\n");
  const auto first = dir / "first.iso";
  ASSERT_EQ(Tool(Cli(dir) + " burn --data " + Q(dir / "tree") + " " + Q("image:" + first.string())).exitCode, 0);
  auto bytes = testsupport::ReadFileBytes(first);
  const size_t firstSectors = bytes.size() / mmc::kUserDataSize;
  for (size_t i = 0; i < 300 * size_t(mmc::kUserDataSize); ++i) bytes.push_back(uint8_t(i * 7 + (i >> 11)));
  testsupport::WriteFileBytes(dir / "both.bin", bytes);
  char msf[64];
  std::snprintf(msf, sizeof(msf), "%02zu:%02zu:%02zu", firstSectors / 75 / 60, firstSectors / 75 % 60, firstSectors % 75);
  WriteText(dir / "both.cue", std::string("FILE \"both.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n") +
                                  "  TRACK 02 MODE1/2048\n    INDEX 01 " + msf + "\n");
  testsupport::WriteFileBytes(dir / "audio.bin", std::vector<uint8_t>(400 * size_t(mmc::kRawSectorSize), 3));
  WriteText(dir / "audio.cue", "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  constexpr const char* kOneTrack = "a DVD takes only one data track";
  constexpr const char* kAudioRefused = "Audio CD can't be burnd in this disc, abort!";

  struct Case {
    std::string cue, target;
    const char* message;
  };
  const std::string dvd = (dir / "dvd.tvdisc").string();
  const Case cases[] = {
      {"both.cue", "image:" + (dir / "out.iso").string(), kOneTrack},
      {"both.cue", "dvdplusrw", kOneTrack},
      {"both.cue", "dvdr", kOneTrack},
      {"audio.cue", "image:" + (dir / "out.iso").string(), kAudioRefused},
      {"audio.cue", "dvdram", kAudioRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cue + " onto " + c.target);
    const bool image = c.target.rfind("image:", 0) == 0;
    fs::remove(dvd);
    const std::string target = image ? Q(c.target) : Writer(c.target, dvd) + " ";
    auto run = Tool(Cli(dir) + " " + (image ? "" : target) + "burn --image " + Q(dir / c.cue) + " " + (image ? target : "D"));
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("burning:"), std::string::npos) << run.err;
    if (image) {
      EXPECT_FALSE(fs::exists(dir / "out.iso"));
      EXPECT_FALSE(fs::exists(dir / "out.iso.part"));
    } else {
      // The disc is still blank: a data compilation burns onto it and reads back.
      auto data = Tool(Cli(dir) + " " + Writer(c.target, dvd) + " burn --data " + Q(dir / "tree") + " D");
      EXPECT_EQ(data.exitCode, 0) << data.err;
    }
  }

  // A CD-R takes both tracks, one after the other.
  const auto cdr = dir / "cdr.tvdisc";
  auto run = Tool(Cli(dir) + " " + Writer("cdr", cdr) + " burn --image " + Q(dir / "both.cue") + " D");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("burned 2 tracks"), std::string::npos) << run.err;
  auto toc = Tool(Cli(dir) + " " + Writer("cdr", cdr) + " toc D");
  EXPECT_EQ(toc.exitCode, 0) << toc.err;
  EXPECT_NE(toc.out.find("track\t1\t1\tDATA"), std::string::npos) << toc.out;
  EXPECT_NE(toc.out.find("track\t1\t2\tDATA"), std::string::npos) << toc.out;
}
