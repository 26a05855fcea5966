// Project files (tvd) from a hostile source: the header reader, and loading the project into
// a compilation tree and a fresh compilation folder, as opening a project does. Records that
// would leave the compilation folder are refused; nothing may crash or write elsewhere.
// Kept inputs: tests/app/fuzz_project/, replayed by the program's tests.
#include <cstddef>
#include <cstdint>

#include "authoring/compilation_tree.h"
#include "authoring/file_manager.h"
#include "authoring/project_file.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto project = fuzzsupport::WriteInput("fuzz_project", "project.tvd", data, size);
  authoring::ReadProjectInfo(project.string(), authoring::kProjectLabelBytes);
  const auto folder = project.parent_path() / "compilation";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  authoring::MemoryCompilationTree tree;
  CFileManager manager;
  manager.LoadProject(project.string(), tree, folder.string());
  manager.RefusedRecords();
  std::filesystem::remove_all(folder, ec);
  return 0;
}
