// The project files and settings files the fuzz targets kept (fuzz_project/, fuzz_settings/),
// replayed: a project loads, or is refused, without writing anything outside the compilation
// folder; a settings or colour file gives values or nothing, and a skin name from it never
// leaves the skins' folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "authoring/compilation_tree.h"
#include "authoring/file_manager.h"
#include "authoring/project_file.h"
#include "platform/settings.h"
#include "shell/core/skin_files.h"
#include "test_support.h"

namespace {

std::vector<std::filesystem::path> KeptInputs(const char* folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(TORVIK_SOURCE_DIR) / "tests" / "app" / folder))
    files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Every file and folder under root, as paths relative to it.
std::vector<std::string> Listing(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    names.push_back(std::filesystem::relative(entry.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FuzzInputs, KeptProjectFilesLoadOrAreRefusedInPlace) {
  const auto inputs = KeptInputs("fuzz_project");
  ASSERT_FALSE(inputs.empty());
  int loaded = 0;
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    testsupport::TempDir dir;
    const auto project = dir / "project.tvd";
    std::filesystem::copy_file(input, project);
    std::filesystem::create_directories(dir / "compilation");
    authoring::ReadProjectInfo(project.string(), authoring::kProjectLabelBytes);
    authoring::MemoryCompilationTree tree;
    CFileManager manager;
    if (manager.LoadProject(project.string(), tree, (dir / "compilation").string())) ++loaded;
    for (const auto& name : Listing(dir.path()))
      EXPECT_TRUE(name == "project.tvd" || name.rfind("compilation", 0) == 0) << name;
  }
  EXPECT_GT(loaded, 0);  // the seeds saved by torvik-cli load
}

TEST(FuzzInputs, KeptSettingsAndColourFilesAreReadSafely) {
  const auto inputs = KeptInputs("fuzz_settings");
  ASSERT_FALSE(inputs.empty());
  auto& settings = platform::Settings::Instance();
  const auto saved = settings.File();
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    settings.SetFile(input);
    for (const char* name : {"WriteType", "TempFile", "Skin", "Drives"}) {
      settings.GetString(name);
      settings.GetNumber(name);
    }
    if (auto skin = settings.GetString("Skin"); skin && shell::IsSkinName(*skin)) {
      EXPECT_EQ(std::filesystem::path(*skin).filename().string(), *skin);
      EXPECT_NE(*skin, "..");
    }
    uint32_t color = 0;
    shell::ReadSkinColorFile(input, color);
    EXPECT_LE(color, 0xFFFFFFu);
  }
  settings.SetFile(saved);
}

}  // namespace
