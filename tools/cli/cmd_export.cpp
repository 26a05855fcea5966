// torvik-cli export LETTER FILE: the disc in a drive as an image file. A disc holding one
// data track of 2048-byte sectors becomes FILE.iso; any other disc FILE.cue with FILE.bin
// (raw 2352-byte sectors, REM SESSION lines for every session, CD-TEXT, CATALOG, ISRC and
// FLAGS when the disc carries them).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "drive_args.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "pellucor/datasource.h"

namespace {

constexpr unsigned long kSectorsPerRead = 16;
constexpr uint8_t kControlMask = 0x0F;
constexpr uint8_t kControlCopyPermitted = 0x02, kControlPreEmphasis = 0x01, kControlFourChannel = 0x08;

struct ExportTrack {
  int session = 1, number = 0;
  bool audio = false;
  uint8_t control = 0;  // CONTROL nibble of the TOC entry
  MODE_FORM form = MODE1;
  long start = 0, end = 0;  // end exclusive: the next track's start or the session's lead-out
};

std::vector<ExportTrack> Tracks(CDevCmdROM& drive, const SessionInfo& sessions) {
  DataSource_Device source(&drive);
  std::vector<ExportTrack> tracks;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    for (int t = session.GetFirstTrackNo(); t >= 1 && t <= session.GetLastTrackNo(); ++t) {
      const TocData::_Data* entry = session.GetTrackData(t);
      if (entry == nullptr) continue;
      ExportTrack track;
      track.session = s + 1;
      track.number = t;
      track.audio = entry->is_audio_track();
      track.control = (*entry)[0] & kControlMask;
      track.start = entry->GetStartPos();
      const TocData::_Data* next = t < session.GetLastTrackNo() ? session.GetTrackData(t + 1) : nullptr;
      track.end = next ? next->GetStartPos() : session.GetLeadOutStartPosEx();
      if (!track.audio && source.OpenSession(s + 1) && source.OpenTrack(t)) track.form = source.GetTrackModeForm();
      source.CloseTrack();
      tracks.push_back(track);
    }
  }
  return tracks;
}

// Copy [start, end) of the disc to the file, `size` bytes a sector, read by `read`.
template <typename Read>
bool CopySectors(std::FILE* out, long start, long end, size_t size, Read read, std::string& error) {
  std::vector<uint8_t> buffer(kSectorsPerRead * size);
  for (long lba = start; lba < end;) {
    unsigned long count = std::min<unsigned long>(kSectorsPerRead, static_cast<unsigned long>(end - lba));
    if (!read(buffer.data(), count * size, count, lba)) {
      error = "cannot read sector " + std::to_string(lba);
      return false;
    }
    if (std::fwrite(buffer.data(), size, count, out) != count) {
      error = "cannot write the image: disk full?";
      return false;
    }
    lba += static_cast<long>(count);
    std::fprintf(stderr, "\r%ld sectors", lba);
  }
  return true;
}

std::string Msf(long frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", frames / 4500, frames / 75 % 60, frames % 75);
  return text;
}

// A cue sheet has no escapes: a quote inside a value becomes an apostrophe, and a line break
// or other control character (CD-TEXT from a disc may hold any) a space, so that a value never
// ends its line early or starts a line of its own.
std::string Quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    const unsigned char ch = static_cast<unsigned char>(*c);
    out += ch == '"' ? '\'' : (ch < 0x20 || ch == 0x7F) ? ' ' : *c;
  }
  return out + "\"";
}

void WriteCdText(std::ofstream& cue, const FS_CDTEXT_INFO::Record& record, const char* indent) {
  const std::pair<const char*, const char*> fields[] = {
      {"TITLE", record.title}, {"PERFORMER", record.artist}, {"SONGWRITER", record.songwriter},
      {"COMPOSER", record.composer}};
  for (const auto& [key, value] : fields)
    if (value[0] != '\0') cue << indent << key << ' ' << Quoted(value) << '\n';
}

// FLAGS of a track as its CONTROL nibble says: digital copy permitted, and for audio four
// channels and pre-emphasis. Empty when no flag is set.
std::string Flags(const ExportTrack& t) {
  std::string flags;
  if (t.control & kControlCopyPermitted) flags += " DCP";
  if (t.audio && (t.control & kControlFourChannel)) flags += " 4CH";
  if (t.audio && (t.control & kControlPreEmphasis)) flags += " PRE";
  return flags;
}

bool AllOf(const std::string& text, int (*test)(int)) {
  return std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// Remove what a failed export left, so no half image is taken for a whole one.
void RemovePartial(const std::vector<std::filesystem::path>& files) {
  std::error_code ec;
  for (const auto& f : files) std::filesystem::remove(f, ec);
}

int RunExport(cli::Context& context) {
  if (context.args.size() != 2) return cli::Fail("usage: export LETTER FILE");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(context.args[0], error);
  if (drive == nullptr) return cli::Fail(error);
  if (!cli::Ready(*drive, error)) return cli::Fail(error);
  SessionInfo sessions;
  if (drive->GetSessionInfo(sessions) != 0 || sessions.GetSessionNum() == 0)
    return cli::Fail("cannot read the table of contents: " + cli::Failure(*drive));
  const std::vector<ExportTrack> tracks = Tracks(*drive, sessions);
  if (tracks.empty()) return cli::Fail("the disc has no track");
  const std::string base = context.args[1];
  const bool cd = kestrune::mmc::IsCdProfile(drive->GetMediumType());
  const bool plain = !cd || (tracks.size() == 1 && !tracks[0].audio && tracks[0].form == MODE1);
  // Never replace a file the user has: the image goes to new files only.
  for (const char* ext : plain ? std::vector<const char*>{".iso"} : std::vector<const char*>{".cue", ".bin"}) {
    std::error_code ec;
    if (std::filesystem::exists(base + ext, ec)) return cli::Fail(base + ext + " already exists");
  }

  if (plain) {
    const std::filesystem::path iso = base + ".iso";
    std::FILE* out = std::fopen(iso.c_str(), "wb");
    if (out == nullptr) return cli::Fail("cannot create " + iso.string());
    bool ok = true;
    for (const auto& t : tracks)
      ok = ok && CopySectors(out, t.start, t.end, kestrune::mmc::kUserDataSize,
                             [&](uint8_t* b, unsigned long bytes, unsigned long n, long lba) {
                               return drive->ReadCD_10(b, bytes, n, lba) == 0;
                             }, error);
    ok = (std::fclose(out) == 0) && ok;
    std::fprintf(stderr, "\n");
    if (!ok) {
      RemovePartial({iso});
      return cli::Fail(error.empty() ? "cannot write " + iso.string() : error);
    }
    std::printf("%s\n", iso.c_str());
    return 0;
  }

  const std::filesystem::path cuePath = base + ".cue", binPath = base + ".bin";
  std::FILE* bin = std::fopen(binPath.c_str(), "wb");
  if (bin == nullptr) return cli::Fail("cannot create " + binPath.string());
  auto text = std::make_unique<FS_CDTEXT_INFO>();
  const bool hasText = drive->GetCDText(*text) == 0;
  std::ofstream cue(cuePath, std::ios::trunc);
  if (hasText) WriteCdText(cue, text->track[0], "");
  std::string catalog;
  if (drive->ReadMediaCatalog(catalog) == 0 && catalog.size() == 13 && AllOf(catalog, ::isdigit))
    cue << "CATALOG " << catalog << '\n';
  cue << "FILE " << Quoted(binPath.filename().c_str()) << " BINARY\n";
  long binFrames = 0;
  int session = 0;
  bool ok = true;
  for (const auto& t : tracks) {
    if (t.session != session) {
      session = t.session;
      if (sessions.GetSessionNum() > 1) cue << "REM SESSION " << (session < 10 ? "0" : "") << session << '\n';
    }
    const char* mode = t.audio ? "AUDIO" : t.form == MODE1 ? "MODE1/2352" : "MODE2/2352";
    cue << "  TRACK " << (t.number < 10 ? "0" : "") << t.number << ' ' << mode << '\n';
    if (hasText) WriteCdText(cue, text->track[t.number], "    ");
    if (const std::string flags = Flags(t); !flags.empty()) cue << "    FLAGS" << flags << '\n';
    std::string isrc;
    if (drive->ReadTrackIsrc(t.number, isrc) == 0 && isrc.size() == 12 && AllOf(isrc, ::isalnum))
      cue << "    ISRC " << isrc << '\n';
    if (t.number == 1 && t.start > 0) cue << "    PREGAP " << Msf(t.start) << '\n';
    cue << "    INDEX 01 " << Msf(binFrames) << '\n';
    ok = ok && CopySectors(bin, t.start, t.end, kestrune::mmc::kRawSectorSize,
                           [&](uint8_t* b, unsigned long bytes, unsigned long n, long lba) {
                             return (t.audio ? drive->ReadCD_AudioTrack(b, bytes, n, lba)
                                             : drive->ReadCD_All(b, bytes, n, lba)) == 0;
                           }, error);
    binFrames += t.end - t.start;
  }
  ok = (std::fclose(bin) == 0) && ok;
  cue.close();
  ok = ok && !cue.fail();
  std::fprintf(stderr, "\n");
  if (!ok) {
    RemovePartial({cuePath, binPath});
    return cli::Fail(error.empty() ? "cannot write " + cuePath.string() : error);
  }
  std::printf("%s\n", cuePath.c_str());
  return 0;
}

cli::Registration registration("export", "export LETTER FILE           the disc as FILE.iso or FILE.cue + FILE.bin",
                               true, RunExport);

}  // namespace
