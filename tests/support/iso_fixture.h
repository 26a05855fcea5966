#pragma once
// Helpers of the data disc tests: fixture trees with names of every shape, comparing folder
// trees byte for byte, and the outside tools that read ISO images back.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace isofixture {

namespace fs = std::filesystem;

inline void WriteRandomFile(const fs::path& path, size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = uint8_t(rng());
  fs::create_directories(path.parent_path());
  testsupport::WriteFileBytes(path, bytes);
}

inline void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A tree whose names every reader must take back unchanged through the Joliet names: long
// names, Unicode, clashing 8.3 forms, empty files and folders, several levels, a folder whose
// records fill more than one sector, a file read in several chunks.
inline void MakeFixtureTree(const fs::path& root) {
  WriteText(root / "Notes.txt", "notes\n");
  WriteRandomFile(root / "LongNameA.txt", 5000, 1);
  WriteRandomFile(root / "LongNameB.txt", 3000, 2);
  WriteRandomFile(root / "LongFileName.text", 2048, 3);
  WriteText(root / "README", "read me\n");
  WriteText(root / "Documents9", "docs\n");
  WriteRandomFile(root / "archive.tar.gz", 4097, 4);
  WriteText(root / "empty.dat", "");
  WriteText(root / "Ünïcødé ñame — a rather long title.flac", "unicode\n");
  WriteText(root / "日本語のファイル名.txt", "kanji\n");
  WriteRandomFile(root / "big.bin", 3 * 1024 * 1024 + 123, 5);
  fs::create_directories(root / "emptydir");
  WriteText(root / "sub" / "deeper" / "deepest" / "leaf.txt", "leaf\n");
  WriteText(root / "sub" / "deeper" / "mid.txt", "mid\n");
  WriteText(root / "Dossier été" / "Crème brûlée recipe.txt", "sugar\n");
  for (int i = 0; i < 60; ++i)
    WriteText(root / "many" / ("a fairly long file name number " + std::to_string(i) + ".txt"), std::to_string(i));
}

// Every file and folder under root with the file contents, keyed by relative path.
inline std::map<std::string, std::string> TreeContents(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      contents[rel + "/"] = "";
    } else {
      auto bytes = testsupport::ReadFileBytes(it->path());
      contents[rel] = std::string(bytes.begin(), bytes.end());
    }
  }
  return contents;
}

inline std::string Q(const fs::path& p) { return testsupport::ShellQuote(p.string()); }

inline testsupport::RunResult Tool(const std::string& commandLine) {
  return testsupport::Run("LC_ALL=C.UTF-8 " + commandLine);
}

}  // namespace isofixture
