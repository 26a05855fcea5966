// torvik-cli copy SOURCE TARGET [--speed N] [--via FILE.tvl] [--overwrite]: copy a disc
// session by session onto the blank disc in a writer. SOURCE is a drive letter (copied on
// the fly, or through the clone image FILE.tvl with --via) or an existing clone image.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clone_image.h"
#include "command.h"
#include "copy/copyburn.h"
#include "drive_args.h"
#include "kestrune/mmc.h"
#include "pellucor/datasource.h"
#include "pellucor/datasource_clonefile.h"
#include "platform/sleep.h"

namespace {

constexpr unsigned long kProgressMs = 50;

struct CopyArgs {
  std::string source;
  std::string target;
  std::string via;
  long speed = 1;
  bool overwrite = false;
};

bool ParseArgs(const std::vector<std::string>& args, CopyArgs& out, std::string& error) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--speed" || a == "--via") {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      if (a == "--via") {
        out.via = value;
      } else if (!cli::ParseNumber(value, out.speed) || out.speed < 1) {
        error = "not a speed multiple: " + value;
        return false;
      }
    } else if (a == "--overwrite") {
      out.overwrite = true;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 2) {
    error = "usage: copy SOURCE TARGET [--speed N] [--via FILE.tvl] [--overwrite]";
    return false;
  }
  out.source = rest[0];
  out.target = rest[1];
  return true;
}

bool LooksLikeDriveLetter(const std::string& text) {
  return (text.size() == 1 || (text.size() == 2 && text[1] == ':')) && std::isalpha(static_cast<unsigned char>(text[0]));
}

// The writer's disc must be blank: erasing belongs to the erase command.
bool TargetReady(CDevCmdRW& writer, std::string& error) {
  if (writer.TestUnitReady() != 0) {
    error = disccopy::MessageText(disccopy::kMsgDeviceNotReady);
    return false;
  }
  DISC_INFO info;
  if (writer.ReadDiscInfo(info) == 0 && !info.IsBlank()) {
    error = "the disc in the writer is not blank; erase it first";
    return false;
  }
  return true;
}

// incomplete: the source image already lacks sectors (the clone said how many and where).
int Copy(disccopy::CopyBurnJob::Options options, bool incomplete) {
  disccopy::CopyBurnJob job(options);
  disccopy::CopyBurnJob::Result result;
  std::thread worker([&] { result = job.Run(); });
  std::string shown;
  while (!job.IsFinished()) {
    const auto progress = job.GetProgress();
    if (progress.burning) {
      char line[160];
      std::snprintf(line, sizeof line, "\rsession %d/%d: %3d%% %s", progress.session, progress.sessions,
                    progress.percent, progress.text.c_str());
      if (line != shown) {
        std::fprintf(stderr, "%-60s", line);
        shown = line;
      }
    }
    platform::Sleep(kProgressMs);
  }
  worker.join();
  if (!shown.empty()) std::fprintf(stderr, "\n");
  if (result.unreadableSectors > 0) {
    std::fprintf(stderr, "torvik-cli: %lu sectors of the source could not be read and were written as zeros\n",
                 result.unreadableSectors);
    incomplete = true;
  }
  if (result.messageId != disccopy::kMsgCopyOver) {
    std::string detail;
    if (result.failedSession > 0) detail += " (session " + std::to_string(result.failedSession);
    if (result.beginResult != 0) detail += ", preparing the writer failed: " + std::to_string(result.beginResult);
    if (result.endResult != 0) detail += ", closing the session failed: " + std::to_string(result.endResult);
    if (result.writeFailed) {
      char sense[40];
      std::snprintf(sense, sizeof sense, ", write failed with sense %X/%02X/%02X", result.writeSense.key,
                    result.writeSense.asc, result.writeSense.ascq);
      detail += sense;
    }
    if (!detail.empty()) detail += ")";
    return cli::Fail(std::string(disccopy::MessageText(disccopy::kMsgBurnFailed)) + detail);
  }
  std::printf("%s\n", disccopy::MessageText(disccopy::kMsgCopyOver));
  // The copy is kept, but it is not the source: the run does not end as a success.
  if (incomplete) {
    std::fprintf(stderr, "torvik-cli: the copy is incomplete: unreadable sectors hold zeros\n");
    return cli::kExitIncomplete;
  }
  return 0;
}

int RunCopy(cli::Context& context) {
  CopyArgs args;
  std::string error;
  if (!ParseArgs(context.args, args, error)) return cli::Fail(error);

  CDevCmdROM* targetDrive = cli::DriveByLetter(args.target, error);
  if (targetDrive == nullptr) return cli::Fail(error);
  auto* writer = dynamic_cast<CDevCmdRW*>(targetDrive);
  if (writer == nullptr) return cli::Fail(cli::LetterOf(*targetDrive) + " is not a writer");

  disccopy::CopyBurnJob::Options options;
  options.writer = writer;
  options.speedMultiple = static_cast<int>(args.speed);
  CDevCmdROM* sourceDrive = nullptr;
  if (LooksLikeDriveLetter(args.source)) {
    sourceDrive = cli::DriveByLetter(args.source, error);
    if (sourceDrive == nullptr) return cli::Fail(error);
    if (sourceDrive->GetDeviceID() == writer->GetDeviceID()) {
      return cli::Fail("the source and the target are the same drive");
    }
    bool complete = true;
    if (const int message = disccopy::CheckSourceDisc(*sourceDrive, complete)) {
      return cli::Fail(disccopy::MessageText(message));
    }
    options.sourceComplete = complete;
  } else if (!args.via.empty()) {
    return cli::Fail("--via needs a source drive");
  }
  if (!TargetReady(*writer, error)) return cli::Fail(error);

  std::unique_ptr<DataSource> source;
  bool incomplete = false;
  if (sourceDrive != nullptr && args.via.empty()) {
    options.sourceIsDrive = true;
    options.sourceDrive = sourceDrive;
    source = std::make_unique<DataSource_Device>(sourceDrive);
  } else {
    std::string image = args.source;
    if (sourceDrive != nullptr) {
      const int rc = cli::MakeCloneImage(*sourceDrive, args.via, args.overwrite);
      if (rc != 0 && rc != cli::kExitIncomplete) return rc;
      incomplete = rc == cli::kExitIncomplete;
      image = args.via;
    } else {
      std::error_code ec;
      if (!std::filesystem::exists(image, ec)) return cli::Fail("the file don't exist! " + image);
    }
    auto clone = std::make_unique<DataSource_CloneFile>(image);
    if (clone->GetSessionNum() == 0) return cli::Fail("this file is invalid tvl file! " + image);
    options.sourceIsDrive = false;
    options.imagePath = image;
    source = std::move(clone);
  }

  const std::string dvdRefusal = disccopy::CheckDvdTarget(writer->GetMediumType(), source->GetDiscType());
  if (!dvdRefusal.empty()) return cli::Fail(dvdRefusal);
  const auto capacity = disccopy::CheckCapacity(*source, *writer);
  if (!capacity.pass) {
    return cli::Fail(std::string(disccopy::MessageText(disccopy::kMsgCapacity)) + " (" +
                     std::to_string(capacity.needed) + " sectors needed, " + std::to_string(capacity.capacity) +
                     " on the disc)");
  }
  source.reset();
  return Copy(options, incomplete);
}

cli::Registration registration(
    "copy", "copy SOURCE TARGET [--speed N] [--via FILE.tvl] [--overwrite]  copy a disc (drive letter or .tvl)", true,
    RunCopy);

}  // namespace
