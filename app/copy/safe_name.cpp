#include "copy/safe_name.h"

namespace copydata {

namespace {
constexpr size_t kMaxNameBytes = 255;

std::string CutUtf8(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}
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
