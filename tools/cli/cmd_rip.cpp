// rip [--mp3|--wav|--flac] [--overwrite] LETTER [TRACK...] DEST: the audio tracks of the disc
// in a drive (every one, or the numbers given) into the folder DEST, named by their CD-TEXT
// titles as the ripping page names them, read securely, with a rip log beside them. The exit
// status is 1 when a track could not be ripped or holds a sector that never read reliably.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <set>
#include <thread>

#include "audio/disc_tracks.h"
#include "audio/track_ripper.h"
#include "command.h"
#include "drive_args.h"
#include "kestrune/devcmd.h"
#include "platform/sleep.h"

namespace {

constexpr const char* kUsage = "rip [--mp3|--wav|--flac] [--overwrite] LETTER [TRACK...] DEST";
constexpr unsigned long kProgressPollMs = 100;

struct RipArgs {
  audio::RipOptions options;
  std::vector<std::string> plain;
};

bool ParseRipArgs(const std::vector<std::string>& args, RipArgs& out, std::string& error) {
  for (const std::string& arg : args) {
    if (arg == "--mp3") out.options.format = audio::RipFormat::Mp3;
    else if (arg == "--wav") out.options.format = audio::RipFormat::Wav;
    else if (arg == "--flac") out.options.format = audio::RipFormat::Flac;
    else if (arg == "--overwrite") out.options.overwrite = true;
    else if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
      error = "unknown option: " + arg;
      return false;
    } else out.plain.push_back(arg);
  }
  if (out.plain.size() < 2) {
    error = std::string("usage: ") + kUsage;
    return false;
  }
  return true;
}

// Rip one track on a worker while the progress shows on standard error; the worker's end
// wakes the wait at once instead of being seen on the next poll.
audio::RipResult RipWithProgress(audio::TrackRipper& ripper, CDevCmdROM* drive, const audio::DiscTracks& disc,
                                 const audio::DiscTrack& track, const audio::RipOptions& options) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  audio::RipResult result;
  std::thread worker([&] {
    audio::RipResult r = ripper.Rip(drive, disc, track, options);
    std::lock_guard<std::mutex> lock(mutex);
    result = std::move(r);
    done = true;
    ended.notify_all();
  });
  int shown = -1;
  std::unique_lock<std::mutex> lock(mutex);
  while (!done) {
    const int progress = ripper.GetProgress();
    if (progress != shown) {
      std::fprintf(stderr, "\rtrack %02d: %3d%%", track.number, progress);
      shown = progress;
    }
    ended.wait_for(lock, platform::Scaled(kProgressPollMs), [&] { return done; });
  }
  lock.unlock();
  worker.join();
  return result;
}

int RunRip(cli::Context& context) {
  RipArgs args;
  std::string error;
  if (!ParseRipArgs(context.args, args, error)) return cli::Fail(error);
  CDevCmdROM* drive = cli::DriveByLetter(args.plain.front(), error);
  if (drive == nullptr) return cli::Fail(error);
  std::set<int> wanted;
  for (size_t i = 1; i + 1 < args.plain.size(); ++i) {
    long number = 0;
    if (!cli::ParseNumber(args.plain[i], number) || number < 1 || number > 99)
      return cli::Fail("not a track number: " + args.plain[i]);
    wanted.insert(int(number));
  }
  const std::string folder = args.plain.back();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return cli::Fail("not a folder: " + folder);
  if (!cli::Ready(*drive, error)) return cli::Fail(error);
  const audio::DiscTracks disc = audio::ReadDiscTracks(drive);
  if (disc.tracks.empty()) return cli::Fail("the disc has no audio tracks");
  std::vector<audio::DiscTrack> chosen;
  for (const auto& track : disc.tracks)
    if (wanted.empty() || wanted.count(track.number)) chosen.push_back(track);
  for (int number : wanted) {
    bool found = false;
    for (const auto& track : chosen) found = found || track.number == number;
    if (!found) return cli::Fail("the disc has no audio track " + std::to_string(number));
  }

  args.options.folder = folder;
  args.options.readOffset = audio::DriveReadOffset(drive);
  audio::TrackRipper ripper;
  std::vector<audio::RipResult> results;
  int failures = 0;
  for (const auto& track : chosen) {
    audio::RipResult result = RipWithProgress(ripper, drive, disc, track, args.options);
    if (result.Ok()) {
      std::fprintf(stderr, "\rtrack %02d: done  %s\n", track.number, result.path.c_str());
    } else {
      ++failures;
      std::fprintf(stderr, "\rtrack %02d: FAILED %s\n", track.number,
                   result.error.empty() ? result.path.c_str() : result.error.c_str());
      for (const auto& s : result.suspicious)
        std::fprintf(stderr, "torvik-cli: track %d at %s (sector %u): %s\n", track.number,
                     audio::SectorClock(s.lba - track.startPos).c_str(), s.lba,
                     s.unreadable ? "unreadable, silence written" : "reads never agreed");
    }
    results.push_back(std::move(result));
  }
  const std::string log = audio::WriteRipLog(folder, drive, disc, results, args.options);
  if (log.empty()) return cli::Fail("cannot write the rip log in " + folder);
  std::fprintf(stderr, "rip log: %s\n", log.c_str());
  if (failures > 0) return cli::Fail(std::to_string(failures) + " of " + std::to_string(chosen.size()) +
                                     " tracks were not ripped reliably (see " + log + ")");
  return 0;
}

const cli::Registration registration("rip", kUsage, true, RunRip);

}  // namespace
