#pragma once
// CD image files of several tracks for the burn tests, written the way other programs write
// them: cue sheets with BIN files and NRG images (through nrg_writer.h) holding CD-ROM XA
// discs (a mode 2 form 1 track, then a track of form 1 and form 2 sectors behind a pregap kept
// in the file, as a VideoCD has) and mixed-mode discs (a data track, then audio tracks with
// their pregaps). Every raw sector carries its own disc address, sync, header, subheader, EDC
// and ECC, so that a burned disc can be compared with the image sector by sector, raw.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrune/sector.h"
#include "nrg_writer.h"
#include "test_support.h"

namespace cdimages {

namespace fs = std::filesystem;
namespace sector = kestrune::sector;

inline constexpr int kRaw = 2352;
inline constexpr int kUser = 2048;
inline constexpr int kForm2Data = 2324;
inline constexpr int kPregap = 150;

// Track lengths of the images below, in sectors.
inline constexpr int kFirstTrack = 300;
inline constexpr int kSecondTrack = 400;
inline constexpr int kThirdTrack = 220;

inline uint8_t PatternByte(int32_t lba, size_t i, int seed) {
  return uint8_t((int64_t(lba) * 31 + int64_t(i) * 7 + seed * 101) ^ (i >> 9));
}

// Raw mode 2 sectors from firstLba on: form 1, or with mixedForms every third one form 2.
inline std::vector<uint8_t> Mode2Sectors(int32_t firstLba, int count, bool mixedForms, int seed) {
  std::vector<uint8_t> raw(size_t(count) * kRaw);
  std::vector<uint8_t> data(kForm2Data);
  for (int n = 0; n < count; ++n) {
    const int32_t lba = firstLba + n;
    for (size_t i = 0; i < data.size(); ++i) data[i] = PatternByte(lba, i, seed);
    uint8_t* out = &raw[size_t(n) * kRaw];
    if (mixedForms && n % 3 == 2) sector::EncodeMode2Form2(lba, sector::kForm2Subheader, data.data(), out);
    else sector::EncodeMode2Form1(lba, sector::kForm1Subheader, data.data(), out);
  }
  return raw;
}

// Raw mode 1 sectors from firstLba on.
inline std::vector<uint8_t> Mode1Sectors(int32_t firstLba, int count, int seed) {
  std::vector<uint8_t> raw(size_t(count) * kRaw);
  std::vector<uint8_t> user(kUser);
  for (int n = 0; n < count; ++n) {
    for (size_t i = 0; i < user.size(); ++i) user[i] = PatternByte(firstLba + n, i, seed);
    sector::EncodeMode1(firstLba + n, user.data(), &raw[size_t(n) * kRaw]);
  }
  return raw;
}

// CD audio: a different stereo ramp in every sector.
inline std::vector<uint8_t> AudioSectors(int count, int seed) {
  std::vector<uint8_t> pcm(size_t(count) * kRaw);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 3 + i / kRaw * 5 + size_t(seed) * 17);
  return pcm;
}

inline std::string Msf(int frames) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", frames / 4500, frames / 75 % 60, frames % 75);
  return text;
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

inline void WriteText(const fs::path& file, const std::string& text) {
  testsupport::WriteFileBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
}

// CD-ROM XA in one BIN: track 1 mode 2 form 1 at 0; track 2's pregap (form 2 sectors) and
// then track 2, form 1 and form 2 sectors.
inline fs::path XaCue(const fs::path& dir) {
  std::vector<uint8_t> bin = Mode2Sectors(0, kFirstTrack, false, 1);
  Append(bin, Mode2Sectors(kFirstTrack, kPregap, true, 2));
  Append(bin, Mode2Sectors(kFirstTrack + kPregap, kSecondTrack, true, 3));
  testsupport::WriteFileBytes(dir / "xa.bin", bin);
  WriteText(dir / "xa.cue", "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 MODE2/2352\n    INDEX 00 " + Msf(kFirstTrack) + "\n    INDEX 01 " +
                                Msf(kFirstTrack + kPregap) + "\n");
  return dir / "xa.cue";
}

// The same disc as an NRG image (disc at once, the pregap of track 2 kept in the file).
inline fs::path XaNrg(const fs::path& dir) {
  nrgtest::Image image;
  nrgtest::Track first;
  first.mode = 0x06;  // mode 2, raw 2352-byte sectors
  first.control = 0x4;
  first.data = Mode2Sectors(0, kFirstTrack, false, 1);
  first.start = 0;
  nrgtest::Track second = first;
  second.pregap = Mode2Sectors(kFirstTrack, kPregap, true, 2);
  second.data = Mode2Sectors(kFirstTrack + kPregap, kSecondTrack, true, 3);
  second.start = kFirstTrack + kPregap;
  image.sessions.push_back({{first, second}});
  testsupport::WriteFileBytes(dir / "xa.nrg", nrgtest::Write(image));
  return dir / "xa.nrg";
}

// Mixed mode from a cue sheet: a raw mode 1 data track, an audio track behind a generated
// two-second pregap, and an audio track whose pregap is kept in its file.
inline fs::path MixedCue(const fs::path& dir) {
  testsupport::WriteFileBytes(dir / "data.bin", Mode1Sectors(0, kFirstTrack, 4));
  testsupport::WriteFileBytes(dir / "tone.bin", AudioSectors(kSecondTrack, 5));
  std::vector<uint8_t> third = AudioSectors(kPregap, 6);
  Append(third, AudioSectors(kThirdTrack, 7));
  testsupport::WriteFileBytes(dir / "chirp.bin", third);
  WriteText(dir / "mixed.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                               "FILE \"tone.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
                               "FILE \"chirp.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 " +
                                   Msf(kPregap) + "\n");
  return dir / "mixed.cue";
}

// Mixed mode as an NRG image: a mode 2 form 1 data track, then two audio tracks with their
// pregaps kept in the file.
inline fs::path MixedNrg(const fs::path& dir) {
  nrgtest::Image image;
  nrgtest::Track data;
  data.mode = 0x06;
  data.control = 0x4;
  data.data = Mode2Sectors(0, kFirstTrack, false, 8);
  data.start = 0;
  nrgtest::Track tone;
  tone.mode = 0x07;
  tone.pregap = AudioSectors(kPregap, 9);
  tone.data = AudioSectors(kSecondTrack, 10);
  tone.start = kFirstTrack + kPregap;
  nrgtest::Track chirp = tone;
  chirp.pregap = AudioSectors(kPregap, 11);
  chirp.data = AudioSectors(kThirdTrack, 12);
  chirp.start = tone.start + kSecondTrack + kPregap;
  image.sessions.push_back({{data, tone, chirp}});
  testsupport::WriteFileBytes(dir / "mixed.nrg", nrgtest::Write(image));
  return dir / "mixed.nrg";
}

}  // namespace cdimages
