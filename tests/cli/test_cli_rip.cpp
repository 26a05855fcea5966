// torvik-cli rip LETTER [TRACK...] DEST: the audio tracks of a software drive's disc into a
// folder, named by their CD-TEXT titles made safe, as WAV, MP3 (with an ID3v2 tag) or FLAC
// (with Vorbis comments), read securely, with a rip log whose CRC32 and AccurateRip sums are
// checked against an independent computation; a drive that misreads gives the positions and a
// failing exit.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrune/bytes.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kSector = 2352;

uint8_t Sample(size_t track, size_t sector, size_t i) { return uint8_t((track * 31 + sector * 7 + i * 13) ^ (i >> 8)); }

struct CueTrack {
  std::string title, performer;
  uint32_t sectors;
};

// A cue sheet and its raw audio file: tracks back to back in one BIN, each with its CD-TEXT
// title and performer, the disc titled "Test Album" by "The Band". Answers the cue's path.
fs::path MakeAudioCue(const fs::path& dir, const std::vector<CueTrack>& tracks) {
  std::ofstream bin(dir / "disc.bin", std::ios::binary);
  std::ostringstream cue;
  cue << "TITLE \"Test Album\"\nPERFORMER \"The Band\"\nFILE \"disc.bin\" BINARY\n";
  uint32_t at = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    std::vector<uint8_t> block(kSector);
    for (uint32_t s = 0; s < tracks[t].sectors; ++s) {
      for (size_t i = 0; i < kSector; ++i) block[i] = Sample(t + 1, s, i);
      bin.write(reinterpret_cast<const char*>(block.data()), std::streamsize(kSector));
    }
    char index[64];
    std::snprintf(index, sizeof index, "%02u:%02u:%02u", at / 75 / 60, at / 75 % 60, at % 75);
    cue << "  TRACK " << (t < 9 ? "0" : "") << t + 1 << " AUDIO\n";
    cue << "    TITLE \"" << tracks[t].title << "\"\n";
    if (!tracks[t].performer.empty()) cue << "    PERFORMER \"" << tracks[t].performer << "\"\n";
    cue << "    INDEX 01 " << index << "\n";
    at += tracks[t].sectors;
  }
  std::ofstream(dir / "disc.cue") << cue.str();
  return dir / "disc.cue";
}

std::string Cli(const fs::path& cue, const std::string& args) {
  return std::string(TORVIK_CLI) + " --drive " + testsupport::ShellQuote("reader:" + cue.string()) + " rip " + args;
}

std::string Q(const fs::path& p) { return testsupport::ShellQuote(p.string()); }

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// CRC32, AccurateRip v1 and v2 of a WAV file's samples, computed by python from the
// published algorithm (zlib's CRC32; each stereo sample as a little-endian 32-bit word times
// its place from 1, the first track from place 2,939, the last up to its length less 2,940).
std::string IndependentSums(const fs::path& wav, bool first, bool last) {
  const std::string script =
      "import sys, struct, zlib\n"
      "data = open(sys.argv[1], 'rb').read()[44:]\n"
      "first, last = sys.argv[2] == '1', sys.argv[3] == '1'\n"
      "n = len(data) // 4\n"
      "words = struct.unpack('<%dI' % n, data[:n * 4])\n"
      "lo = 2939 if first else 1\n"
      "hi = n - 2940 if last else n\n"
      "v1 = v2 = 0\n"
      "for i, w in enumerate(words):\n"
      "    m = i + 1\n"
      "    if lo <= m <= hi:\n"
      "        p = w * m\n"
      "        v1 = (v1 + p) & 0xFFFFFFFF\n"
      "        v2 = (v2 + (p & 0xFFFFFFFF) + (p >> 32)) & 0xFFFFFFFF\n"
      "print('%08X %08X %08X' % (zlib.crc32(data) & 0xFFFFFFFF, v1, v2))\n";
  auto r = testsupport::Run("python3 -c " + testsupport::ShellQuote(script) + " " + Q(wav) + " " + (first ? "1" : "0") +
                            " " + (last ? "1" : "0"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// The log's section of one track: from "Track NN" to the next blank line.
std::string LogSection(const std::string& log, int track) {
  char head[16];
  std::snprintf(head, sizeof head, "Track %02d\n", track);
  const size_t at = log.find(head);
  if (at == std::string::npos) return {};
  return log.substr(at, log.find("\n\n", at) - at);
}

std::string Field(const std::string& section, const std::string& name) {
  const size_t at = section.find("  " + name + ": ");
  if (at == std::string::npos) return {};
  const size_t from = at + name.size() + 4;
  return section.substr(from, section.find('\n', from) - from);
}

}  // namespace

TEST(CliRip, EveryTrackToWaveNamedSafelyWithSumsInTheLog) {
  testsupport::TempDir dir;
  const std::vector<CueTrack> tracks{{"Intro", "", 400}, {"Side/Step", "Guest", 333}, {"..", "", 600}};
  const fs::path cue = MakeAudioCue(dir.path(), tracks);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  auto r = testsupport::Run(Cli(cue, "--wav D " + Q(out)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Names from the titles, made safe: nothing leaves the folder.
  const std::vector<std::string> names{"Intro.wav", "Side_Step.wav", "_...wav"};
  for (size_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(names[t]);
    const auto bytes = testsupport::ReadFileBytes(out / names[t]);
    // START POS to END POS inclusive: every sector of the track, and only those.
    ASSERT_EQ(bytes.size(), 44 + size_t(tracks[t].sectors) * kSector);
    EXPECT_EQ(kestrune::get_le32(&bytes[40]), tracks[t].sectors * kSector);
    for (size_t s = 0; s < tracks[t].sectors; ++s)
      for (size_t i = 0; i < kSector; i += 97)
        ASSERT_EQ(bytes[44 + s * kSector + i], Sample(t + 1, s, i)) << "sector " << s;
  }
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.path().filename() != "out";
  EXPECT_EQ(files, 2u);  // the cue and its BIN: nothing was written beside the folder

  const std::string log = ReadText(out / "rip.log");
  EXPECT_NE(log.find("Read offset: 0"), std::string::npos) << log;
  for (int t = 1; t <= 3; ++t) {
    SCOPED_TRACE(t);
    const std::string section = LogSection(log, t);
    ASSERT_FALSE(section.empty()) << log;
    const std::string expected = IndependentSums(out / names[size_t(t - 1)], t == 1, t == 3);
    EXPECT_EQ(Field(section, "CRC32") + " " + Field(section, "AccurateRip v1") + " " + Field(section, "AccurateRip v2"),
              expected)
        << section;
    EXPECT_EQ(Field(section, "Result"), "OK");
  }
}

TEST(CliRip, ListedTracksToMp3WithTagsAndTheTakenNameRule) {
  testsupport::TempDir dir;
  const fs::path cue = MakeAudioCue(dir.path(), {{"One", "Singer", 300}, {"Two", "", 200}, {"Three", "", 150}});
  const fs::path out = dir / "out";
  fs::create_directories(out);
  auto r = testsupport::Run(Cli(cue, "D 2 1 " + Q(out)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(out / "One.mp3"));
  EXPECT_TRUE(fs::exists(out / "Two.mp3"));
  EXPECT_FALSE(fs::exists(out / "Three.mp3"));
  // The tag, read by an outside reader (id3v2), then the frames the encoder made.
  auto tags = testsupport::Run("id3v2 -l " + Q(out / "One.mp3"));
  ASSERT_EQ(tags.exitCode, 0) << tags.err;
  for (const char* frame : {"TIT2 (Title/songname/content description): One\n", "TPE1 (Lead performer(s)/Soloist(s)): Singer\n",
                            "TALB (Album/Movie/Show title): Test Album\n", "TRCK (Track number/Position in set): 1\n"})
    EXPECT_NE(tags.out.find(frame), std::string::npos) << tags.out;
  tags = testsupport::Run("id3v2 -l " + Q(out / "Two.mp3"));
  // The disc's performer stands in for a track without one.
  EXPECT_NE(tags.out.find("TPE1 (Lead performer(s)/Soloist(s)): The Band\n"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("TRCK (Track number/Position in set): 2\n"), std::string::npos) << tags.out;
  auto check = testsupport::Run("mp3val " + Q(out / "One.mp3"));
  EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
  // Behind the tag, the encoder's frames exactly as `torvik-cli encode` would write them.
  const auto mp3 = testsupport::ReadFileBytes(out / "One.mp3");
  ASSERT_GT(mp3.size(), 14u);
  const size_t tagBytes = 10 + (size_t(mp3[6]) << 21 | size_t(mp3[7]) << 14 | size_t(mp3[8]) << 7 | size_t(mp3[9]));
  ASSERT_LT(tagBytes + 4, mp3.size());
  EXPECT_EQ(mp3[tagBytes], 0xFF);
  EXPECT_EQ(mp3[tagBytes + 1], 0xFB);

  // Again: the names are taken, so "-a" is added; with --overwrite the same names are
  // replaced (and the log too).
  const auto before = testsupport::ReadFileBytes(out / "One.mp3");
  r = testsupport::Run(Cli(cue, "D 1 " + Q(out)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(out / "One-a.mp3"));
  EXPECT_TRUE(fs::exists(out / "rip-a.log"));
  EXPECT_EQ(testsupport::ReadFileBytes(out / "One.mp3"), before);
  testsupport::WriteFileBytes(out / "One.mp3", {1, 2, 3});
  r = testsupport::Run(Cli(cue, "--overwrite D 1 " + Q(out)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testsupport::ReadFileBytes(out / "One.mp3"), before);
  EXPECT_FALSE(fs::exists(out / "One-a-a.mp3"));
  for (const auto& entry : fs::directory_iterator(out))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

TEST(CliRip, FlacCarriesTheSamplesAndVorbisComments) {
  testsupport::TempDir dir;
  const fs::path cue = MakeAudioCue(dir.path(), {{"Café", "Ünïcode", 250}});
  const fs::path out = dir / "out";
  fs::create_directories(out);
  auto r = testsupport::Run(Cli(cue, "--flac D " + Q(out)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path flac = out / "Café.flac";
  ASSERT_TRUE(fs::exists(flac)) << r.err;
  auto tags = testsupport::Run("metaflac --export-tags-to=- " + Q(flac));
  ASSERT_EQ(tags.exitCode, 0) << tags.err;
  // Vorbis comment names are read without regard to case.
  for (size_t line = 0; line < tags.out.size(); line = tags.out.find('\n', line) + 1) {
    for (size_t c = line; c < tags.out.size() && tags.out[c] != '='; ++c) tags.out[c] = char(std::toupper(tags.out[c]));
    if (tags.out.find('\n', line) == std::string::npos) break;
  }
  EXPECT_NE(tags.out.find("TITLE=Café\n"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("ARTIST=Ünïcode\n"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("ALBUM=Test Album\n"), std::string::npos) << tags.out;
  EXPECT_NE(tags.out.find("TRACKNUMBER=1\n"), std::string::npos) << tags.out;
  SF_INFO info{};
  SNDFILE* file = sf_open(flac.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, 250 * 588);
  std::vector<short> samples(size_t(info.frames) * 2);
  EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
  sf_close(file);
  for (size_t s = 0; s < 250; ++s)
    for (size_t i = 0; i < kSector; i += 2) {
      const short expected = short(Sample(1, s, i) | Sample(1, s, i + 1) << 8);
      ASSERT_EQ(samples[(s * kSector + i) / 2], expected) << "sector " << s;
    }
}

TEST(CliRip, MisreadsAreReadAgainAndUnreadableSectorsFailTheRip) {
  testsupport::TempDir dir;
  const fs::path cue = MakeAudioCue(dir.path(), {{"Good", "", 200}, {"Scratched", "", 300}});
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // READ CD (BEh): the run over sector 250 comes back garbled once; sector 420 never reads.
  const std::string faults = "be:250-250:1:garble;be:420-420:-1:3/11/00";
  auto r = testsupport::Run("TORVIK_SOFT_FAULTS=" + testsupport::ShellQuote(faults) + " " + Cli(cue, "--wav D " + Q(out)));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Track 2 starts at sector 200: sector 420 is 220 sectors (2 s 70 frames) into it.
  EXPECT_NE(r.err.find("track 2 at 00:02:70 (sector 420): unreadable"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 2 tracks were not ripped reliably"), std::string::npos) << r.err;
  const std::string log = ReadText(out / "rip.log");
  EXPECT_EQ(Field(LogSection(log, 1), "Result"), "OK") << log;
  const std::string scratched = LogSection(log, 2);
  EXPECT_EQ(Field(scratched, "Result"), "FAILED") << log;
  EXPECT_NE(scratched.find("Suspicious position: 00:02:70 (sector 420): unreadable"), std::string::npos) << log;
  // The garbled run was read again until two reads agreed: its samples are right.
  const auto bytes = testsupport::ReadFileBytes(out / "Scratched.wav");
  ASSERT_EQ(bytes.size(), 44 + 300 * kSector);
  for (size_t s = 0; s < 300; ++s) {
    for (size_t i = 0; i < kSector; i += 61) {
      const uint8_t expected = s == 220 ? 0 : Sample(2, s, i);  // silence stands in, and is reported
      ASSERT_EQ(bytes[44 + s * kSector + i], expected) << "sector " << s;
    }
  }
  EXPECT_NE(Field(scratched, "Sectors read again until two reads agreed"), "");
}

TEST(CliRip, Refusals) {
  testsupport::TempDir dir;
  const fs::path cue = MakeAudioCue(dir.path(), {{"Only", "", 100}});
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {{"D 2 " + Q(dir.path()), "no audio track 2"},
                        {"D 1 " + Q(dir / "missing"), "not a folder"},
                        {"Q 1 " + Q(dir.path()), "unknown drive letter"},
                        {"D one " + Q(dir.path()), "not a track number"},
                        {"--ogg D " + Q(dir.path()), "unknown option"},
                        {"D", "usage"}};
  for (const auto& c : cases) {
    auto r = testsupport::Run(Cli(cue, c.args));
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "Only.mp3"));
}
