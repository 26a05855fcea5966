#include "copy/safe_name.h"

#include "platform/textconv.h"

namespace copydata {

namespace {
constexpr size_t kMaxNameBytes = 255;

std::string CutUtf8(const std::string& text, size_t maxBytes) { return std::string(platform::Utf8Prefix(text, maxBytes)); }
}  // namespace

std::string SafeLocalName(const std::string& discName) {
  std::string name;
  name.reserve(discName.size());
  for (char c : discName) {
    unsigned char u = static_cast<unsigned char>(c);
    name += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  if (name.empty()) name = "_";
  if (name == "." || name == "..") name = "_" + name;
  return CutUtf8(name, kMaxNameBytes);
}

std::string FolderNames::Take(const std::string& discName) {
  std::string base = SafeLocalName(discName);
  std::string name = base;
  for (int n = 2; taken_.count(name); ++n) {
    std::string suffix = "~" + std::to_string(n);
    name = CutUtf8(base, kMaxNameBytes - suffix.size()) + suffix;
  }
  taken_.insert(name);
  return name;
}

}  // namespace copydata
