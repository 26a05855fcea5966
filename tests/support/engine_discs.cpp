#include "engine_discs.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"

namespace mmc = kestrune::mmc;

namespace enginetest {

namespace {

constexpr uint8_t kSubmodeData = 0x08;
constexpr uint8_t kSubmodeForm2 = 0x20;

uint8_t PatternByte(int seed, int64_t block, int position) {
  return static_cast<uint8_t>((seed * 131) ^ (block * 7) ^ (position * 13) ^ (block >> 8));
}

soft::TrackLayout Track(soft::TrackMode mode, int length, std::shared_ptr<soft::SectorStore> data) {
  soft::TrackLayout track;
  track.mode = mode;
  track.length = length;
  track.data = std::move(data);
  return track;
}

}  // namespace

std::shared_ptr<soft::SectorStore> PatternStore(soft::BlockFormat format, int64_t blocks, int seed, Forms forms) {
  return std::make_shared<soft::GeneratedStore>(format, blocks, [=](int64_t index, uint8_t* block) {
    const int size = soft::BlockSize(format);
    for (int i = 0; i < size; ++i) block[i] = PatternByte(seed, index, i);
    if (format == soft::BlockFormat::Mode2_2336) {
      const bool form2 = forms == Forms::AllForm2 || (forms == Forms::Mixed && index % 3 == 2);
      const uint8_t subheader[4] = {0, 0, static_cast<uint8_t>(form2 ? kSubmodeForm2 : kSubmodeData), 0};
      std::memcpy(block, subheader, 4);
      std::memcpy(block + 4, subheader, 4);
    }
  });
}

std::unique_ptr<soft::Disc> MixedModeMultiSession() {
  soft::DiscLayout layout;
  layout.kind = soft::MediumKind::CdRom;
  soft::SessionLayout first;
  first.tracks.push_back(Track(soft::TrackMode::Mode1, 300, PatternStore(soft::BlockFormat::User2048, 300, 1)));
  first.tracks.push_back(Track(soft::TrackMode::Audio, 200, PatternStore(soft::BlockFormat::Raw2352, 200, 2)));
  first.tracks.push_back(Track(soft::TrackMode::Audio, 180, PatternStore(soft::BlockFormat::Raw2352, 180, 3)));
  soft::SessionLayout second;
  second.tracks.push_back(Track(soft::TrackMode::Mode1, 250, PatternStore(soft::BlockFormat::User2048, 250, 4)));
  layout.sessions = {first, second};
  return soft::BuildDisc(layout);
}

std::unique_ptr<soft::Disc> CdRomXa() {
  soft::DiscLayout layout;
  layout.kind = soft::MediumKind::CdRom;
  soft::SessionLayout session;
  session.tracks.push_back(Track(soft::TrackMode::Mode2Form1, 260, PatternStore(soft::BlockFormat::Mode2_2336, 260, 5)));
  session.tracks.push_back(Track(soft::TrackMode::Mode2Mixed, 240, PatternStore(soft::BlockFormat::Mode2_2336, 240, 6, Forms::Mixed)));
  layout.sessions = {session};
  return soft::BuildDisc(layout);
}

std::unique_ptr<soft::Disc> BuildCd(const std::vector<std::vector<std::pair<soft::TrackMode, int>>>& sessions) {
  soft::DiscLayout layout;
  layout.kind = soft::MediumKind::CdRom;
  int seed = 10;
  for (const auto& tracks : sessions) {
    soft::SessionLayout session;
    for (const auto& [mode, length] : tracks) {
      const auto format = mode == soft::TrackMode::Audio   ? soft::BlockFormat::Raw2352
                          : mode == soft::TrackMode::Mode1 ? soft::BlockFormat::User2048
                                                           : soft::BlockFormat::Mode2_2336;
      const Forms forms = mode == soft::TrackMode::Mode2Form2 ? Forms::AllForm2 : Forms::AllForm1;
      session.tracks.push_back(Track(mode, length, PatternStore(format, length, seed++, forms)));
    }
    layout.sessions.push_back(session);
  }
  return soft::BuildDisc(layout);
}

std::unique_ptr<soft::Disc> DvdRom(int sectors) {
  soft::DiscLayout layout;
  layout.kind = soft::MediumKind::DvdRom;
  soft::SessionLayout session;
  session.tracks.push_back(Track(soft::TrackMode::Mode1, sectors, PatternStore(soft::BlockFormat::User2048, sectors, 7)));
  layout.sessions = {session};
  return soft::BuildDisc(layout);
}

Drive MakeReader(std::unique_ptr<soft::Disc> disc, unsigned char letterIndex) {
  const soft::MediumKind kind = disc->IsCd() ? soft::MediumKind::CdRom : soft::MediumKind::DvdRom;
  auto transport = std::make_unique<soft::SoftDrive>(soft::OptionsFor(kind), std::move(disc));
  Drive drive;
  drive.soft = transport.get();
  drive.cmd = std::make_unique<CDevCmdRW>(std::move(transport), letterIndex);
  return drive;
}

Drive MakeWriter(soft::MediumKind kind, unsigned char letterIndex) {
  auto options = soft::OptionsFor(kind);
  options.busyPolls = 2;
  auto transport = std::make_unique<soft::SoftDrive>(options, std::make_unique<soft::Disc>(kind));
  Drive drive;
  drive.soft = transport.get();
  drive.cmd = std::make_unique<CDevCmdRW>(std::move(transport), letterIndex);
  return drive;
}

namespace {

std::string EntryText(const TocData::_Data& e) {
  std::ostringstream out;
  out << std::hex << "ctl/adr " << int(e[0]) << " point " << int(e[2]) << " at " << std::dec << int(e[7]) << ":"
      << int(e[8]) << ":" << int(e[9]);
  return out.str();
}

std::string CompareSectors(CDevCmdROM& a, CDevCmdROM& b, long start, long count, bool cd, bool audio) {
  const unsigned long size = cd ? mmc::kRawSectorSize : mmc::kUserDataSize;
  std::vector<uint8_t> x(size), y(size);
  for (long lba = start; lba < start + count; ++lba) {
    auto read = [&](CDevCmdROM& d, uint8_t* into) {
      if (!cd) return d.ReadCD_10(into, size, 1, lba);
      return audio ? d.ReadCD_AudioTrack(into, size, 1, lba) : d.ReadCD_All(into, size, 1, lba);
    };
    if (read(a, x.data()) != 0) return "source sector " + std::to_string(lba) + " cannot be read";
    if (read(b, y.data()) != 0) return "copied sector " + std::to_string(lba) + " cannot be read";
    if (x != y) return "sector " + std::to_string(lba) + " differs";
  }
  return {};
}

}  // namespace

std::string CompareDiscs(CDevCmdROM& expected, CDevCmdROM& actual) {
  SessionInfo a, b;
  if (expected.GetSessionInfo(a) != 0) return "the source TOC cannot be read";
  if (actual.GetSessionInfo(b) != 0) return "the copy's TOC cannot be read";
  if (a.GetSessionNum() != b.GetSessionNum()) {
    return "sessions: " + std::to_string(a.GetSessionNum()) + " vs " + std::to_string(b.GetSessionNum());
  }
  const bool cd = mmc::IsCdProfile(expected.GetMediumType());
  for (int s = 0; s < a.GetSessionNum(); ++s) {
    const TocData& x = a[s];
    const TocData& y = b[s];
    // A DVD's lead-out is where its recorded area ends: a reservation or a formatted medium
    // reaches further than the source (checked below through the track sizes).
    for (uint8_t point : {uint8_t(0xA0), uint8_t(0xA1), uint8_t(0xA2)}) {
      if (!cd && point == 0xA2) continue;
      const TocData::_Data* ex = nullptr;
      const TocData::_Data* ey = nullptr;
      for (int i = 0; i < x.size(); ++i)
        if (x[i][2] == point) ex = &x[i];
      for (int i = 0; i < y.size(); ++i)
        if (y[i][2] == point) ey = &y[i];
      if ((ex == nullptr) != (ey == nullptr)) return "session " + std::to_string(s + 1) + " lacks a pointer";
      if (ex != nullptr && std::memcmp(ex->bytes, ey->bytes, sizeof ex->bytes) != 0) {
        return "session " + std::to_string(s + 1) + ": " + EntryText(*ex) + " vs " + EntryText(*ey);
      }
    }
    if (x.GetFirstTrackNo() != y.GetFirstTrackNo() || x.GetLastTrackNo() != y.GetLastTrackNo()) {
      return "session " + std::to_string(s + 1) + " has other tracks";
    }
    for (int t = x.GetFirstTrackNo(); t <= x.GetLastTrackNo(); ++t) {
      const TocData::_Data* ex = x.GetTrackData(t);
      const TocData::_Data* ey = y.GetTrackData(t);
      if (ex == nullptr || ey == nullptr) return "track " + std::to_string(t) + " missing";
      if ((*ex)[0] != (*ey)[0] || ex->GetStartPos() != ey->GetStartPos()) {
        return "track " + std::to_string(t) + ": " + EntryText(*ex) + " vs " + EntryText(*ey);
      }
      TRACK_INFO info;
      if (expected.ReadTrackInfoEx(info, 1, static_cast<unsigned long>(t)) != 0) return "no track information";
      const long start = static_cast<long>(kestrune::get_be32(info.data + 8));
      const long size = static_cast<long>(kestrune::get_be32(info.data + 24));
      TRACK_INFO copied;
      if (actual.ReadTrackInfoEx(copied, 1, static_cast<unsigned long>(t)) != 0) return "no track information on the copy";
      const long copiedSize = static_cast<long>(kestrune::get_be32(copied.data + 24));
      if (cd ? copiedSize != size : copiedSize < size) {
        return "track " + std::to_string(t) + " holds " + std::to_string(copiedSize) + " sectors, not " + std::to_string(size);
      }
      const std::string diff = CompareSectors(expected, actual, start, size, cd, ex->is_audio_track());
      if (!diff.empty()) return "track " + std::to_string(t) + ": " + diff;
    }
  }
  return {};
}

}  // namespace enginetest

namespace enginetest {

std::string CompareWithImage(CDevCmdROM& drive, const std::string& imagePath) {
  constexpr unsigned long kSector = kestrune::mmc::kUserDataSize, kChunk = 16;
  std::ifstream image(imagePath, std::ios::binary);
  if (!image) return "cannot open " + imagePath;
  std::vector<char> expected(kSector * kChunk);
  std::vector<char> read(kSector * kChunk);
  for (unsigned long at = 0;; at += kChunk) {
    image.read(expected.data(), std::streamsize(expected.size()));
    const auto got = static_cast<unsigned long>(image.gcount());
    if (got == 0) return "";
    if (got % kSector != 0) return "the image is not made of whole sectors";
    const unsigned long n = got / kSector;
    if (drive.ReadCD_10(read.data(), n * kSector, n, long(at)) != 0) return "sector " + std::to_string(at) + " cannot be read";
    for (unsigned long i = 0; i < n; ++i)
      if (std::memcmp(read.data() + i * kSector, expected.data() + i * kSector, kSector) != 0)
        return "sector " + std::to_string(at + i) + " differs";
  }
}

}  // namespace enginetest
