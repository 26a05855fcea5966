#pragma once
// Names read from a disc become local file names here. A disc may hold names that would
// climb out of the chosen folder ("..", names with "/" or "\"), names with control
// characters, empty names, or two entries of one name: each becomes a safe, distinct name
// inside its folder.
#include <set>
#include <string>

namespace copydata {

// The name itself made safe: "/", "\" and control characters become "_", an empty name
// "_", "." and ".." get a leading "_", and the name is cut to 255 bytes.
std::string SafeLocalName(const std::string& discName);

// Safe names for the entries of one folder, distinct from one another.
class FolderNames {
 public:
  // The safe name for discName, with "~2", "~3"... added when an earlier entry took it.
  std::string Take(const std::string& discName);

 private:
  std::set<std::string> taken_;
};

}  // namespace copydata
