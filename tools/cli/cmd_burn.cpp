// torvik-cli burn: a compilation (a project, audio files, a data or MP3 compilation) or an
// image file onto the disc of a writer, or onto a new ISO image file, track at once, with the
// checks and messages of the window's Burn command.
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "authoring/file_manager.h"
#include "authoring/project_file.h"
#include "burn/burn_job.h"
#include "command.h"
#include "compilation.h"
#include "drive_args.h"
#include "platform/sleep.h"
#include "platform/tempfiles.h"
#include "shell/core/string_table.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kImageTargetPrefix = "image:";
constexpr const char* kPartialSuffix = ".part";
constexpr unsigned long kProgressPollMs = 500;
// The speed list of a writer offers a choice: --speed counts.
constexpr int kSpeedListWithChoice = 2;

enum class SourceKind { None, Project, Audio, Data, Mp3, Image };

struct Options {
  long speed = 0;  // 0: the drive's default
  SourceKind kind = SourceKind::None;
  std::vector<std::string> sources;
  std::string target;
  bool skipMissing = false;  // a project's files that no longer exist are left out
};

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    SourceKind kind = SourceKind::None;
    if (arg == "--speed") {
      if (i + 1 >= args.size() || !cli::ParseNumber(args[i + 1], options.speed) || options.speed < 1 ||
          options.speed > 64) {
        error = "--speed needs a multiple from 1 to 64";
        return false;
      }
      ++i;
      continue;
    }
    if (arg == "--skip-missing") {
      options.skipMissing = true;
      continue;
    }
    if (arg == "--project") kind = SourceKind::Project;
    else if (arg == "--audio") kind = SourceKind::Audio;
    else if (arg == "--data") kind = SourceKind::Data;
    else if (arg == "--mp3") kind = SourceKind::Mp3;
    else if (arg == "--image") kind = SourceKind::Image;
    else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      error = "unknown option " + arg;
      return false;
    }
    if (kind == SourceKind::None) {
      positional.push_back(arg);
      continue;
    }
    if (options.kind != SourceKind::None) {
      error = "one SOURCE only (--project, --audio, --data, --mp3 or --image)";
      return false;
    }
    options.kind = kind;
  }
  if (options.kind == SourceKind::None) {
    error = "no SOURCE (--project FILE.tvd, --audio FILE..., --data PATH..., --mp3 PATH... or --image FILE)";
    return false;
  }
  if (positional.size() < 2) {
    error = positional.empty() ? "nothing to burn and no TARGET" : "nothing to burn or no TARGET";
    return false;
  }
  options.target = positional.back();
  positional.pop_back();
  options.sources = positional;
  if ((options.kind == SourceKind::Project || options.kind == SourceKind::Image) && options.sources.size() != 1) {
    error = std::string(options.kind == SourceKind::Project ? "--project" : "--image") + " takes one file";
    return false;
  }
  return true;
}

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted.store(true); }

// Runs the job on a worker thread, reporting progress on standard error; an interrupt
// (Ctrl+C) cancels the whole burn. The progress polls end as soon as the job does.
burn::BurnJob::Result RunJob(burn::BurnJob& job) {
  burn::BurnJob::Result result;
  g_interrupted.store(false);
  auto previous = std::signal(SIGINT, OnInterrupt);
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::thread worker([&] {
    result = job.BurnThread();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneChanged.notify_all();
  });
  int lastTrack = -1, lastTenth = -1;
  bool cancelled = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(doneMutex);
      if (done) break;
    }
    if (g_interrupted.load() && !cancelled) {
      std::fprintf(stderr, "burn: cancelling\n");
      job.Cancel();
      cancelled = true;
    }
    const auto progress = job.GetProgress();
    if (progress.burning && (progress.track != lastTrack || progress.percent / 10 != lastTenth)) {
      std::fprintf(stderr, "burning: session %d track %d (%d of %d): %d%% %s\n", progress.session, progress.track,
                   progress.tracksDone + 1, progress.tracks, progress.percent, progress.text.c_str());
      lastTrack = progress.track;
      lastTenth = progress.percent / 10;
    }
    std::unique_lock<std::mutex> lock(doneMutex);
    doneChanged.wait_for(lock, platform::Scaled(kProgressPollMs), [&] { return done; });
  }
  worker.join();
  std::signal(SIGINT, previous);
  return result;
}

// Removes a scratch compilation folder on a thread of its own while the burn goes on, and
// waits for that at the end.
class FolderRemover {
 public:
  FolderRemover() = default;
  ~FolderRemover() { Wait(); }
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;
  void Start(std::string folder) {
    if (!thread_.joinable()) thread_ = std::thread([folder = std::move(folder)] { platform::RemoveFolder(folder); });
  }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

std::string SenseText(const SenseData_tag& sense) {
  char text[32];
  std::snprintf(text, sizeof text, "sense %X/%02X/%02X", sense.key, sense.asc, sense.ascq);
  return text;
}

// Where a failed burn stopped and why, for the line after the message.
std::string FailureDetail(const burn::BurnJob::Result& result) {
  std::string where;
  if (result.failedSession > 0) where = "session " + std::to_string(result.failedSession);
  if (result.failedTrack > 0) where += (where.empty() ? "" : ", ") + std::string("track ") + std::to_string(result.failedTrack);
  std::string why;
  if (result.writeFailed) {
    why = "a write failed with " + SenseText(result.writeSense);
  } else if (result.endResult != 0) {
    why = "the tracks were written but the disc could not be finished (" +
          (result.endCommand.empty() ? std::string("closing the session") : result.endCommand + " failed");
    if (!result.endCommand.empty()) why += " with " + SenseText(result.endSense);
    why += "): it may not be readable";
  } else if (result.beginResult != 0) {
    why = "preparing the writer failed (" + std::to_string(result.beginResult) + ")";
  }
  if (why.empty()) return where.empty() ? std::string() : where + ": failed";
  return where.empty() ? why : where + ": " + why;
}

int ModeOfProject(const std::string& project, std::string& error) {
  auto info = authoring::ReadProjectInfo(project, authoring::kProjectLabelBytes);
  if (!info) {
    error = "cannot read the project " + project;
    return 0;
  }
  switch (info->kind) {
    case authoring::kProjectAudio: return burn::kModeAudioCd;
    case authoring::kProjectData: return burn::kModeData;
    default: error = "not a project of an audio CD or a data disc: " + project; return 0;
  }
}

int RunBurn(cli::Context& context) {
  Options options;
  std::string error;
  if (!ParseOptions(context.args, options, error)) return cli::Fail("burn: " + error);

  for (const auto& source : options.sources) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return cli::Fail("burn: no such file or folder: " + source);
  }
  int mode = burn::kModeData;
  switch (options.kind) {
    case SourceKind::Audio: mode = burn::kModeAudioCd; break;
    case SourceKind::Mp3: mode = burn::kModeMp3; break;
    case SourceKind::Project:
      mode = ModeOfProject(options.sources[0], error);
      if (mode == 0) return cli::Fail("burn: " + error);
      break;
    default: break;
  }
  if (options.kind == SourceKind::Audio)
    for (const auto& file : options.sources) {
      std::error_code ec;
      if (!fs::is_regular_file(file, ec)) return cli::Fail("burn: not an audio file: " + file);
    }

  cli::CliMessages messages;
  // The target: a writer's disc, or a new image file written through the image-file writer
  // (into OUT.part first, so that a refused or failed burn leaves OUT as it was).
  CDevCmdROM* drive = nullptr;
  std::string imageOutput, partial;
  cli::Scratch scratch;
  if (options.target.rfind(kImageTargetPrefix, 0) == 0) {
    imageOutput = options.target.substr(std::string(kImageTargetPrefix).size());
    if (imageOutput.empty()) return cli::Fail("burn: no image file after image:");
    std::error_code ec;
    if (fs::exists(imageOutput, ec) && !fs::is_regular_file(imageOutput, ec))
      return cli::Fail("burn: not a file: " + imageOutput);
    if (options.kind == SourceKind::Image &&
        fs::weakly_canonical(options.sources[0], ec) == fs::weakly_canonical(imageOutput, ec)) {
      shell::MessageFromTable(shell::IDS_SAME_AS_IMAGE_FILE);
      return 1;
    }
    partial = imageOutput + kPartialSuffix;
    fs::remove(partial, ec);
    drive = DevDeque::Instance().GetDevice(0);
    if (drive == nullptr || !drive->SetImageFile(partial))
      return cli::Fail("burn: cannot write " + imageOutput + (drive ? ": " + drive->GetImageError() : ""));
    scratch.files.push_back(partial);  // gone unless the burn completes
  } else {
    drive = cli::DriveByLetter(options.target, error);
    if (drive == nullptr) return cli::Fail("burn: " + error);
  }

  switch (burn::CheckBurnTarget(drive, mode)) {
    case burn::TargetCheck::Ready: break;
    case burn::TargetCheck::EraseFirst: return cli::Fail("burn: erase the disc first");
    case burn::TargetCheck::Refused: return 1;
  }
  auto* writer = dynamic_cast<CDevCmdRW*>(drive);

  burn::BurnJob::Options jobOptions;
  jobOptions.writer = writer;
  jobOptions.speedMultiple = static_cast<int>(options.speed);
  jobOptions.speedListEntries = options.speed > 0 ? kSpeedListWithChoice : 0;

  // The compilation, saved as a project the way its page saves it.
  CFileManager manager;
  authoring::MemoryCompilationTree tree;
  authoring::TreeItem root{};
  const bool needsFolder = options.kind == SourceKind::Data || options.kind == SourceKind::Mp3 ||
                           (options.kind == SourceKind::Project && mode != burn::kModeAudioCd);
  if (needsFolder) {
    scratch.folder = platform::NewTempFolder();
    if (scratch.folder.empty()) return cli::Fail("burn: cannot create a temporary folder");
    manager.SetCompilationFolder(scratch.folder);
    jobOptions.compilationFolder = scratch.folder;
  }
  switch (options.kind) {
    case SourceKind::Image: jobOptions.imagePath = options.sources[0]; break;
    case SourceKind::Project:
      if (needsFolder && !cli::LoadDataProject(options.sources[0], manager, tree, scratch, options.skipMissing, error))
        return cli::Fail("burn: " + error);
      jobOptions.projectPath = options.sources[0];
      break;
    case SourceKind::Audio:
      jobOptions.saveProject = [&](const std::string& project) {
        return manager.SaveAudioProject(project, options.sources);
      };
      break;
    case SourceKind::Data:
    case SourceKind::Mp3: {
      cli::CompilationSources sources;
      sources.mp3 = options.kind == SourceKind::Mp3;
      sources.sources = options.sources;
      if (!cli::AssembleCompilation(sources, manager, tree, root, scratch, messages, error))
        return cli::Fail("burn: " + error);
      jobOptions.saveProject = [&](const std::string& project) {
        return manager.SaveProject(scratch.folder, project, tree.Text(root)) == 1;
      };
      break;
    }
    case SourceKind::None: break;
  }

  // The scratch compilation folder goes as soon as the burn has read it for the last time:
  // removing its folders takes a while on some file systems.
  FolderRemover remover;
  if (needsFolder) {
    jobOptions.compilationFolderDone = [&] {
      // The folder is removed here and only here: once it is gone its name is free, and a
      // second removal at the end could take another run's new folder of the same name.
      remover.Start(std::exchange(scratch.folder, std::string()));
    };
  }

  burn::BurnJob job(jobOptions);
  const auto result = RunJob(job);
  remover.Wait();
  if (result.unreadableSectors > 0)
    std::fprintf(stderr, "torvik-cli: warning: %lu sectors of the source could not be read and were written as zeros\n",
                 result.unreadableSectors);
  switch (result.outcome) {
    case burn::BurnJob::Outcome::Completed: break;
    case burn::BurnJob::Outcome::Cancelled: return cli::Fail("burn: cancelled");
    case burn::BurnJob::Outcome::Failed: {
      // The message has been shown; say where the burn stopped.
      const std::string detail = FailureDetail(result);
      return detail.empty() ? 1 : cli::Fail("burn: " + detail);
    }
    default: return 1;  // the message has been shown
  }
  if (!imageOutput.empty()) {
    std::error_code ec;
    fs::rename(partial, imageOutput, ec);
    if (ec) return cli::Fail("burn: cannot write " + imageOutput + ": " + ec.message());
    scratch.files.clear();
  }
  std::fprintf(stderr, "burned %d tracks, %llu sectors\n", result.tracksWritten,
               static_cast<unsigned long long>(result.totalSectors));
  return 0;
}

cli::Registration registration(
    "burn",
    "burn [--speed N] --project FILE.tvd [--skip-missing] | --audio FILE... | --data PATH... | --mp3 PATH... | --image FILE  "
    "LETTER|image:OUT.iso",
    true, RunBurn);

}  // namespace
