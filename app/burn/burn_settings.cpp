#include "burn/burn_settings.h"

#include <unistd.h>

#include "platform/settings.h"

namespace burn {

WriteTarget ReadWriteTarget() {
  WriteTarget target;
  auto& settings = platform::Settings::Instance();
  auto type = settings.GetNumber("WriteType");
  if (!type || *type != 1) return target;
  target.toFile = true;
  target.file = settings.GetString("TempFile").value_or("");
  // Values longer than the store ever held are not trusted as a path.
  if (target.file.size() > 260) target.file.clear();
  if (!target.file.empty()) ::unlink(target.file.c_str());
  return target;
}

}  // namespace burn
