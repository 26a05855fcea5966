// Cue sheets: FILE, TRACK, INDEX, PREGAP, POSTGAP, FLAGS, CATALOG, ISRC, the CD-TEXT fields
// and "REM SESSION nn" for multi-session images.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kestrune/imagefile.h"
#include "kestrune/mmc.h"

namespace kestrune::image {
namespace {

using namespace kestrune::soft;

struct CueTrack {
  int number = 0;
  int line = 0;
  int session = 1;
  TrackMode mode = TrackMode::Mode1;
  BlockFormat format = BlockFormat::User2048;
  size_t file = 0;                 // index into the files
  std::map<int, int64_t> indexes;  // index number -> frame in its file
  int32_t pregap = 0, postgap = 0; // generated sectors
  bool copyPermitted = false, preEmphasis = false;
  std::string isrc;
  CdTextEntry text;
};

struct CueFile {
  std::filesystem::path path;
  uint64_t size = 0;
  int line = 0;
};

std::string Upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Split a line into words; a double-quoted word keeps its spaces.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) end = line.size();
      word = line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// mm:ss:ff as a frame count; -1 when malformed.
int64_t Frames(const std::string& text) {
  int m, s, f;
  char c1, c2, extra;
  std::istringstream in(text);
  if (!(in >> m >> c1 >> s >> c2 >> f) || c1 != ':' || c2 != ':' || (in >> extra)) return -1;
  // A CD holds less than 100 minutes; larger times are no address on one (and would overflow).
  if (m < 0 || m > 99 || s < 0 || s > 59 || f < 0 || f > 74) return -1;
  return int64_t(m) * mmc::kSectorsPerMinute + s * mmc::kSectorsPerSecond + f;
}

bool ModeOf(const std::string& word, TrackMode& mode, BlockFormat& format) {
  const std::string w = Upper(word);
  if (w == "AUDIO") { mode = TrackMode::Audio; format = BlockFormat::Raw2352; return true; }
  if (w == "MODE1/2048") { mode = TrackMode::Mode1; format = BlockFormat::User2048; return true; }
  if (w == "MODE1/2352") { mode = TrackMode::Mode1; format = BlockFormat::Raw2352; return true; }
  if (w == "MODE2/2048") { mode = TrackMode::Mode2Form1; format = BlockFormat::User2048; return true; }
  if (w == "MODE2/2336") { mode = TrackMode::Mode2Mixed; format = BlockFormat::Mode2_2336; return true; }
  if (w == "MODE2/2352") { mode = TrackMode::Mode2Mixed; format = BlockFormat::Raw2352; return true; }
  return false;
}

// The file a cue sheet names: beside the cue sheet, matched without regard to case when the
// exact name is not there.
// A path that stays inside the sheet's folder: relative, without "..".
bool StaysInFolder(const std::filesystem::path& path) {
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

bool NamedByUser(const std::filesystem::path& path, const std::vector<std::string>& namedFiles) {
  std::error_code ec;
  for (const auto& named : namedFiles)
    if (std::filesystem::equivalent(path, named, ec)) return true;
  return false;
}

// The file a FILE line names; empty when there is none. leaves: set when the line names a
// file outside the sheet's folder that the user did not name.
std::filesystem::path FindFile(const std::filesystem::path& cueFolder, const std::string& name,
                               const std::vector<std::string>& namedFiles, bool& leaves) {
  leaves = false;
  std::filesystem::path wanted(name);
  std::error_code ec;
  if (StaysInFolder(wanted)) {
    std::filesystem::path direct = cueFolder / wanted;
    if (std::filesystem::is_regular_file(direct, ec)) return direct;
  } else {
    std::filesystem::path direct = wanted.is_absolute() ? wanted : cueFolder / wanted;
    if (std::filesystem::is_regular_file(direct, ec)) {
      if (NamedByUser(direct, namedFiles)) return direct;
      leaves = true;
    }
  }
  // A sheet made elsewhere: its file beside it, under the same name in any case.
  const std::string base = Upper(wanted.filename().string());
  if (base.empty() || base == "." || base == "..") return {};
  for (const auto& entry : std::filesystem::directory_iterator(cueFolder, ec))
    if (Upper(entry.path().filename().string()) == base && entry.is_regular_file(ec)) {
      leaves = false;
      return entry.path();
    }
  return {};
}

// The next line of the sheet, without its line end; read no further than kMaxLine bytes, so
// that a file without line ends is never held whole. False at the end of the file.
constexpr size_t kMaxLine = 4096;
enum class LineRead { Line, End, TooLong };
LineRead ReadLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) return line.empty() ? LineRead::End : LineRead::Line;
    if (c == '\n') return LineRead::Line;
    // A carriage return before the line feed is allowed one byte beyond the limit.
    if (line.size() > kMaxLine) return LineRead::TooLong;
    line.push_back(static_cast<char>(c));
  }
}

class CueParser {
 public:
  CueParser(const std::string& path, const std::vector<std::string>& namedFiles)
      : path_(path), folder_(std::filesystem::path(path).parent_path()), namedFiles_(namedFiles) {
    if (folder_.empty()) folder_ = ".";
  }

  std::unique_ptr<Disc> Parse(std::string& error) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return Fail(error, 0, "cannot be opened");
    std::string line;
    int number = 0;
    for (;;) {
      const LineRead read = ReadLine(in, line);
      if (read == LineRead::End) break;
      ++number;
      if (read == LineRead::TooLong) return Fail(error, number, "line too long");
      if (number == 1 && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxLine) return Fail(error, number, "line too long");
      std::string why;
      if (!Line(Words(line), number, why)) return Fail(error, number, why);
    }
    if (tracks_.empty()) return Fail(error, 0, "no TRACK in the cue sheet");
    std::string why;
    auto disc = Build(why);
    if (!disc) return Fail(error, 0, why);
    return disc;
  }

 private:
  std::unique_ptr<Disc> Fail(std::string& error, int line, const std::string& why) {
    error = path_ + (line > 0 ? ":" + std::to_string(line) : "") + ": " + why;
    return nullptr;
  }

  bool Line(const std::vector<std::string>& w, int line, std::string& why) {
    if (w.empty()) return true;
    const std::string key = Upper(w[0]);
    auto need = [&](size_t n) {
      if (w.size() >= n) return true;
      why = key + " needs " + std::to_string(n - 1) + " value(s)";
      return false;
    };
    CueTrack* track = tracks_.empty() ? nullptr : &tracks_.back();
    auto inTrack = [&]() {
      if (track) return true;
      why = key + " outside a TRACK";
      return false;
    };
    if (key == "REM") {
      if (w.size() >= 3 && Upper(w[1]) == "SESSION") {
        int session = std::atoi(w[2].c_str());
        if (session < session_ || session < 1 || session > 99) { why = "bad session number " + w[2]; return false; }
        session_ = session;
      }
      return true;  // other remarks are comments
    }
    if (key == "CATALOG") {
      if (!need(2)) return false;
      if (w[1].size() != 13 || !std::all_of(w[1].begin(), w[1].end(), ::isdigit)) { why = "CATALOG needs 13 digits"; return false; }
      catalog_ = w[1];
      return true;
    }
    if (key == "CDTEXTFILE") return true;  // the texts in the sheet itself are used
    if (key == "FILE") {
      if (!need(3)) return false;
      const std::string type = Upper(w.back());
      if (type != "BINARY" && type != "MOTOROLA") { why = "FILE type " + type + " is not supported (only raw BINARY data)"; return false; }
      if (type == "MOTOROLA") { why = "FILE type MOTOROLA (big-endian audio) is not supported"; return false; }
      CueFile file;
      bool leaves = false;
      file.path = FindFile(folder_, w[1], namedFiles_, leaves);
      file.line = line;
      if (leaves) { why = "FILE " + w[1] + " lies outside the cue sheet's folder; name it too to use it"; return false; }
      if (file.path.empty()) { why = "file not found: " + w[1]; return false; }
      std::error_code ec;
      file.size = std::filesystem::file_size(file.path, ec);
      if (ec) { why = "cannot read the size of " + w[1]; return false; }
      files_.push_back(file);
      return true;
    }
    if (key == "TRACK") {
      if (!need(3)) return false;
      if (files_.empty()) { why = "TRACK before any FILE"; return false; }
      CueTrack t;
      t.number = std::atoi(w[1].c_str());
      t.line = line;
      t.session = session_;
      t.file = files_.size() - 1;
      // A disc's tracks count from 1 without a gap.
      const int expected = tracks_.empty() ? 1 : tracks_.back().number + 1;
      if (t.number < 1 || t.number > 99 || t.number != expected) { why = "track number " + w[1] + " out of order"; return false; }
      if (Upper(w[2]).rfind("CDG", 0) == 0) { why = "CDG tracks (CD+G graphics) are not supported"; return false; }
      if (!ModeOf(w[2], t.mode, t.format)) { why = "unknown track mode " + w[2]; return false; }
      tracks_.push_back(t);
      return true;
    }
    if (key == "INDEX") {
      if (!need(3) || !inTrack()) return false;
      if (track->file != files_.size() - 1 && track->indexes.empty()) track->file = files_.size() - 1;
      if (track->file != files_.size() - 1) { why = "a track's indexes must lie in one file"; return false; }
      int index = std::atoi(w[1].c_str());
      int64_t frames = Frames(w[2]);
      if (index < 0 || index > 99 || frames < 0) { why = "bad INDEX " + w[1] + " " + w[2]; return false; }
      if (track->indexes.count(index)) { why = "INDEX " + w[1] + " given twice"; return false; }
      if (!track->indexes.empty() && (index <= track->indexes.rbegin()->first || frames < track->indexes.rbegin()->second)) {
        why = "INDEX " + w[1] + " out of order"; return false;
      }
      // Indexes go forward through the file across tracks too.
      if (tracks_.size() >= 2 && track->indexes.empty()) {
        const CueTrack& previous = tracks_[tracks_.size() - 2];
        if (previous.file == track->file && !previous.indexes.empty() && frames < previous.indexes.rbegin()->second) {
          why = "INDEX " + w[1] + " lies before the previous track's"; return false;
        }
      }
      if (index > 1 && !track->indexes.count(1)) { why = "INDEX " + w[1] + " before INDEX 01"; return false; }
      track->indexes[index] = frames;
      return true;
    }
    if (key == "PREGAP" || key == "POSTGAP") {
      if (!need(2) || !inTrack()) return false;
      int64_t frames = Frames(w[1]);
      if (frames < 0) { why = "bad " + key + " time " + w[1]; return false; }
      if (key == "PREGAP" && !track->indexes.empty()) { why = "PREGAP after INDEX"; return false; }
      (key == "PREGAP" ? track->pregap : track->postgap) = int32_t(frames);
      return true;
    }
    if (key == "FLAGS") {
      if (!inTrack()) return false;
      for (size_t i = 1; i < w.size(); ++i) {
        const std::string f = Upper(w[i]);
        if (f == "DCP") track->copyPermitted = true;
        else if (f == "PRE") track->preEmphasis = true;
        else if (f == "4CH" || f == "SCMS") continue;  // kept by no field of the disc model
        else { why = "unknown flag " + w[i]; return false; }
      }
      return true;
    }
    if (key == "ISRC") {
      if (!need(2) || !inTrack()) return false;
      if (w[1].size() != 12) { why = "ISRC needs 12 characters"; return false; }
      track->isrc = w[1];
      return true;
    }
    static const char* kTexts[] = {"TITLE", "PERFORMER", "SONGWRITER", "COMPOSER", "ARRANGER", "MESSAGE"};
    for (int i = 0; i < 6; ++i) {
      if (key != kTexts[i]) continue;
      if (!need(2)) return false;
      CdTextEntry& e = track ? track->text : discText_;
      std::string* fields[] = {&e.title, &e.performer, &e.songwriter, &e.composer, &e.arranger, &e.message};
      *fields[i] = w[1].substr(0, 160);
      hasText_ = true;
      return true;
    }
    why = "unknown keyword " + w[0];
    return false;
  }

  std::unique_ptr<Disc> Build(std::string& why) {
    auto disc = std::make_unique<Disc>(MediumKind::CdRom);
    std::vector<int64_t> fileByte(tracks_.size(), 0);  // byte where each track's first frame lies
    int32_t position = 0;
    int currentSession = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
      CueTrack& t = tracks_[i];
      if (!t.indexes.count(1)) { why = "line " + std::to_string(t.line) + ": track " + std::to_string(t.number) + " has no INDEX 01"; return nullptr; }
      const CueFile& file = files_[t.file];
      const int64_t blockSize = BlockSize(t.format);
      // Frames of this track in its file: from its first index to the next track's first
      // index in the same file, or to the end of the file.
      const int64_t firstFrame = t.indexes.begin()->second;
      const bool nextInFile = i + 1 < tracks_.size() && tracks_[i + 1].file == t.file && !tracks_[i + 1].indexes.empty();
      // Byte offsets: frames count sectors of each track's own size.
      int64_t startByte;
      if (i > 0 && tracks_[i - 1].file == t.file) {
        const CueTrack& p = tracks_[i - 1];
        startByte = fileByte[i - 1] + (firstFrame - p.indexes.begin()->second) * BlockSize(p.format);
      } else {
        startByte = firstFrame * blockSize;
      }
      fileByte[i] = startByte;
      int64_t frames;
      if (nextInFile) {
        frames = tracks_[i + 1].indexes.begin()->second - firstFrame;
      } else {
        if (uint64_t(startByte) > file.size) { why = "line " + std::to_string(t.line) + ": track " + std::to_string(t.number) + " starts past the end of " + file.path.filename().string(); return nullptr; }
        const uint64_t rest = file.size - uint64_t(startByte);
        if (rest % uint64_t(blockSize) != 0) { why = file.path.filename().string() + " is cut short: " + std::to_string(rest % uint64_t(blockSize)) + " bytes past its last whole sector"; return nullptr; }
        frames = int64_t(rest / uint64_t(blockSize));
      }
      const int64_t filePregap = t.indexes.count(0) ? t.indexes.at(1) - t.indexes.at(0) : 0;
      if (frames - filePregap <= 0) { why = "line " + std::to_string(t.line) + ": track " + std::to_string(t.number) + " has no sectors"; return nullptr; }
      if (uint64_t(startByte) + uint64_t(frames) * uint64_t(blockSize) > file.size) { why = "line " + std::to_string(t.line) + ": track " + std::to_string(t.number) + " is longer than its file"; return nullptr; }

      if (t.session != currentSession) {
        if (currentSession != 0) {
          disc->sessions.back().leadOut = position;
          const int32_t gap = disc->sessions.size() == 1 ? mmc::kFirstSessionLeadInOut : mmc::kLaterSessionLeadInOut;
          position += gap;
        }
        Session s;
        s.number = int(disc->sessions.size()) + 1;
        disc->sessions.push_back(s);
        currentSession = t.session;
      }
      Track track;
      track.number = t.number;
      track.session = disc->sessions.back().number;
      track.mode = t.mode;
      track.copyPermitted = t.copyPermitted;
      track.preEmphasis = t.preEmphasis;
      track.isrc = t.isrc;
      const int32_t pregap = t.pregap + int32_t(filePregap);
      const bool firstOfLaterSession = disc->sessions.size() > 1 && disc->FirstTrackOfSession(track.session) == 0;
      if (firstOfLaterSession && pregap == 0) {
        // The two-second pregap of a session's first track lies in the gap between sessions.
        track.pregapStart = position - mmc::kLeadInOffset;
        track.start = position;
      } else {
        track.pregapStart = position;
        track.start = position + pregap;
      }
      for (const auto& [index, frame] : t.indexes)
        if (index >= 2) track.indexes.push_back(track.start + int32_t(frame - t.indexes.at(1)));
      std::string openError;
      auto store = std::make_shared<FileStore>(file.path.string(), t.format, uint64_t(startByte), openError);
      if (!store->valid()) { why = openError; return nullptr; }
      disc->MapExtent({track.start - int32_t(filePregap), int32_t(frames), store, 0});
      position = track.start + int32_t(frames - filePregap) + t.postgap;
      if (t.mode != TrackMode::Audio && IsMode2(t.mode)) disc->sessions.back().discType = 0x20;
      disc->tracks.push_back(track);
      if (position > 2 * mmc::kSectorsPerMinute * 100) { why = "the image is larger than any CD"; return nullptr; }
    }
    disc->sessions.back().leadOut = position;
    disc->capacity = position;
    disc->status = DiscStatus::Complete;
    disc->catalog = catalog_;
    if (hasText_) {
      std::vector<CdTextEntry> entries{discText_};
      for (const auto& t : tracks_) entries.push_back(t.text);
      disc->cdTextPacks = EncodeCdText(entries);
      if (disc->cdTextPacks.empty()) {
        why = "the CD-TEXT is longer than one block holds (" + std::to_string(kMaxCdTextPacks) + " packs)";
        return nullptr;
      }
    }
    return disc;
  }

  std::string path_;
  std::filesystem::path folder_;
  std::vector<std::string> namedFiles_;
  std::vector<CueFile> files_;
  std::vector<CueTrack> tracks_;
  int session_ = 1;
  std::string catalog_;
  CdTextEntry discText_;
  bool hasText_ = false;
};

}  // namespace

std::unique_ptr<soft::Disc> OpenCue(const std::string& path, std::string& error,
                                    const std::vector<std::string>& namedFiles) {
  return CueParser(path, namedFiles).Parse(error);
}

std::unique_ptr<soft::Disc> OpenCue(const std::string& path, std::string& error) { return OpenCue(path, error, {}); }

}  // namespace kestrune::image
