#include "clone_image.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "command.h"
#include "kestrune/mmc.h"
#include "pellucor/datasource_clonefile.h"
#include "platform/sleep.h"

namespace cli {

namespace {

constexpr unsigned long kProgressMs = 50;

const char* GeneFailure(unsigned long result) {
  switch (result) {
    case DataSource_CloneFile::kGeneNoDrive: return "no drive";
    case DataSource_CloneFile::kGeneNotReady: return "the drive is not ready";
    case DataSource_CloneFile::kGeneEmptyPath: return "no image path";
    case DataSource_CloneFile::kGeneCannotCreate: return "the image file cannot be created";
    case DataSource_CloneFile::kGeneNoToc: return "the table of contents cannot be read";
    case DataSource_CloneFile::kGeneNoSessionInfo: return "the session information cannot be read";
    case DataSource_CloneFile::kGeneNoSession: return "the disc has no session";
    case DataSource_CloneFile::kGeneTrackNotInToc:
    case DataSource_CloneFile::kGeneTrackNotInTocData: return "a track is missing from the table of contents";
    case DataSource_CloneFile::kGeneNoTrackInfo: return "track information cannot be read";
    case DataSource_CloneFile::kGeneCannotCreatePart: return "a part file cannot be written";
    case DataSource_CloneFile::kGeneBadSectorSize: return "the sector size does not suit the medium";
    default: return "unknown failure";
  }
}

}  // namespace

int MakeCloneImage(CDevCmdROM& drive, const std::string& path, bool overwrite) {
  std::error_code ec;
  if (!overwrite && std::filesystem::exists(path, ec)) {
    return Fail("File already exist: " + path + " (give --overwrite to replace it)");
  }
  const bool cd = kestrune::mmc::IsCdProfile(drive.GetMediumType()) || drive.GetMediumType() == 0;
  const int sectorSize = cd ? kestrune::mmc::kRawSectorSize : kestrune::mmc::kUserDataSize;
  DataSource_CloneFile image(path);
  unsigned long result = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = image.GeneFile(&drive, sectorSize);
    done.store(true);
  });
  long shown = -1;
  while (!done.load()) {
    const long position = static_cast<long>(image.GeneFile_GetPos());
    if (position != shown) {
      std::fprintf(stderr, "\r%ld sectors", position);
      shown = position;
    }
    platform::Sleep(kProgressMs);
  }
  worker.join();
  std::fprintf(stderr, "\r%ld sectors\n", static_cast<long>(image.GeneFile_GetPos()));
  if (result != 0) {
    return Fail(std::string("Generate the temp file error, please try again! (") + GeneFailure(result) + ", " +
                std::to_string(result) + ")");
  }
  if (const unsigned long bad = image.GeneFile_GetUnreadable()) {
    std::vector<std::pair<long, long>> ranges;
    for (const auto& range : image.GeneFile_GetUnreadableRanges()) ranges.emplace_back(range.first, range.count);
    std::fprintf(stderr, "torvik-cli: %lu sectors could not be read and are stored as zeros (the image is kept):%s\n",
                 bad, DescribeRanges(ranges).c_str());
    return kExitIncomplete;
  }
  return 0;
}

std::string DescribeRanges(const std::vector<std::pair<long, long>>& firstAndCount) {
  std::string where;
  for (const auto& [first, count] : firstAndCount) {
    if (where.size() > 200) {
      where += " ...";
      break;
    }
    where += " " + std::to_string(first);
    if (count > 1) where += "-" + std::to_string(first + count - 1);
  }
  return where;
}

}  // namespace cli
