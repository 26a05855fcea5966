#pragma once
// Discs and software drives for the engine's tests: source discs built in code with a
// recognisable pattern in every sector, reading and writing software drives reached through
// the real command path, and a comparison of two discs through that path.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/devcmd.h"
#include "kestrune/softdisc.h"
#include "kestrune/softdrive.h"

namespace enginetest {

namespace soft = kestrune::soft;

// Which form the subheaders of mode 2 blocks say.
enum class Forms { AllForm1, Mixed, AllForm2 };
// A store of blocks whose bytes depend on (seed, block index, byte position); mode 2 blocks
// carry a subheader of form 1 or form 2 (every third block is form 2 when mixed).
std::shared_ptr<soft::SectorStore> PatternStore(soft::BlockFormat format, int64_t blocks, int seed,
                                                Forms forms = Forms::AllForm1);

// Session 1: a mode 1 data track and two audio tracks; session 2: a mode 1 data track.
std::unique_ptr<soft::Disc> MixedModeMultiSession();
// One session, disc type 20h: a mode 2 form 1 track and a track of form 1 and form 2 sectors.
std::unique_ptr<soft::Disc> CdRomXa();
// A CD-ROM of these sessions, each a list of (mode, length) tracks, with pattern sectors.
std::unique_ptr<soft::Disc> BuildCd(const std::vector<std::vector<std::pair<soft::TrackMode, int>>>& sessions);
// A DVD-ROM with one track of `sectors` sectors.
std::unique_ptr<soft::Disc> DvdRom(int sectors);

struct Drive {
  std::unique_ptr<CDevCmdRW> cmd;
  soft::SoftDrive* soft = nullptr;
};
// A reading drive holding disc (CD-ROM or DVD-ROM drive after the disc's kind).
Drive MakeReader(std::unique_ptr<soft::Disc> disc, unsigned char letterIndex = 3);
// A writer holding a blank medium of this kind.
Drive MakeWriter(soft::MediumKind kind, unsigned char letterIndex = 4);

// Both discs have the same sessions and track entries (control, point and start time, and
// A0/A1/A2) and the same bytes in every sector of every track: raw 2352-byte sectors on CD
// (audio as audio), 2048-byte user data on DVD. Answers an empty string or the first difference.
std::string CompareDiscs(CDevCmdROM& expected, CDevCmdROM& actual);

// The disc's first sectors (2048-byte user data from sector 0) are the plain image's, byte
// for byte: an empty string, or the first sector that differs or cannot be read.
std::string CompareWithImage(CDevCmdROM& drive, const std::string& imagePath);

}  // namespace enginetest
