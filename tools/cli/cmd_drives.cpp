// torvik-cli drives: one line per drive with its letter, identification, current profile
// and disc status.
#include <cstdio>
#include <string>

#include "command.h"
#include "drive_args.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"

namespace {

std::string Trimmed(std::string text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

const char* DiscStatus(CDevCmdROM& drive) {
  namespace mmc = kestrune::mmc;
  if (drive.TestUnitReady() != 0) {
    SenseData_tag sense = drive.GetSenseData();
    if (sense.key == mmc::kSenseNotReady && sense.asc == mmc::kAscMediumNotPresent) return "none";
  }
  DISC_INFO info;
  if (drive.ReadDiscInfo(info) != 0) return "none";
  switch (info.DiscStatus()) {
    case 0: return "blank";
    case 1: return "appendable";
    default: return "complete";
  }
}

int RunDrives(cli::Context&) {
  auto& deque = DevDeque::Instance();
  for (const auto& problem : deque.GetProblems()) std::fprintf(stderr, "torvik-cli: %s\n", problem.c_str());
  for (int i = 0; i < deque.GetDevCount(); ++i) {
    CDevCmdROM* drive = deque.GetDequeItem(i);
    if (drive == nullptr || drive->GetDeviceID() == 0) continue;  // the image-file pseudo drive
    INQUIRYDATA inquiry;
    std::string text = drive->Inquiry(inquiry) == 0 ? Trimmed(inquiry.IdentificationText()) : "";
    std::printf("%c\t%s\t%u\t%s\n", 'A' + drive->GetDeviceID(), text.c_str(), drive->GetMediumType(),
                DiscStatus(*drive));
  }
  return 0;
}

cli::Registration registration("drives", "drives                      list the drives", true, RunDrives);

}  // namespace
