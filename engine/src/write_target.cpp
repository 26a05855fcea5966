// The "WriteType"/"TempFile" setting of every burn object, read once in one way.
#include "pellucor/write_target.h"

#include <cstdlib>
#include <filesystem>

#include "platform/settings.h"

namespace pellucor {
namespace {

// The longest value the store ever held.
constexpr size_t kMaxValueBytes = 260;

}  // namespace

WriteTarget ReadWriteTarget() {
  WriteTarget target;
  auto& settings = platform::Settings::Instance();
  auto type = settings.GetString("WriteType");
  if (!type || type->size() > kMaxValueBytes || std::strtol(type->c_str(), nullptr, 10) != 1) return target;
  target.toFile = true;
  target.file = settings.GetString("TempFile").value_or("");
  if (target.file.size() > kMaxValueBytes) target.file.clear();
  if (!target.file.empty()) {
    std::error_code ignored;
    std::filesystem::remove(target.file, ignored);
  }
  return target;
}

}  // namespace pellucor
