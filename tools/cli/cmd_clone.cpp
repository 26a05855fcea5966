// torvik-cli clone LETTER FILE.tvl [--overwrite]: read the disc in a drive into a clone image.
#include <string>
#include <vector>

#include "clone_image.h"
#include "command.h"
#include "drive_args.h"

namespace {

int RunClone(cli::Context& context) {
  std::vector<std::string> rest;
  bool overwrite = false;
  for (const auto& a : context.args) {
    if (a == "--overwrite") overwrite = true;
    else rest.push_back(a);
  }
  if (rest.size() != 2) return cli::Fail("usage: clone LETTER FILE.tvl [--overwrite]");
  std::string error;
  CDevCmdROM* drive = cli::DriveByLetter(rest[0], error);
  if (drive == nullptr) return cli::Fail(error);
  if (!cli::Ready(*drive, error)) return cli::Fail(error);
  return cli::MakeCloneImage(*drive, rest[1], overwrite);
}

cli::Registration registration("clone", "clone LETTER FILE.tvl [--overwrite]  read a disc into a clone image", true,
                               RunClone);

}  // namespace
