// Extracting one large file from an ISO 9660 image in a software reading drive (the
// product's whole path: drive commands, the ISO reader, the file saver) against bsdtar
// extracting the same file from the image file. Prints both times, their ratio (target:
// at most 2.0) and the read commands per MB (target: at most 16).
//
// usage: bench_extract [MEGABYTES] [WORK_FOLDER]   (default 1024 MB in the temporary folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/disc_file_system.h"
#include "copy/get_cd_data.h"
#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool SameFiles(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return !fa && !fb;
}

}  // namespace

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
  fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "torvik-bench-extract";
  fs::remove_all(work);
  fs::create_directories(work / "src");
  fs::create_directories(work / "ours");
  fs::create_directories(work / "theirs");

  // A file whose sectors all differ.
  {
    std::ofstream out(work / "src" / "big.bin", std::ios::binary);
    std::vector<uint32_t> block(1 << 18);
    uint32_t x = 12345;
    for (long mb = 0; mb < megabytes; ++mb) {
      for (auto& word : block) word = x = x * 1664525u + 1013904223u;
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
  }
  std::string image = (work / "disc.iso").string();
  std::string make = "genisoimage -quiet -J -iso-level 3 -o " + Quote(image) + " " + Quote((work / "src").string());
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "bench_extract: genisoimage failed\n");
    return 1;
  }
  fs::remove(work / "src" / "big.bin");

  std::string error;
  auto soft = kestrune::soft::MakeSoftDrive("reader:" + image, error);
  if (!soft) {
    std::fprintf(stderr, "bench_extract: %s\n", error.c_str());
    return 1;
  }
  auto* softDrive = soft.get();
  CDevCmdROM drive(std::move(soft), 'D' - 'A');

  auto runOurs = [&]() {
    fs::remove(work / "ours" / "big.bin");
    softDrive->ClearLog();
    auto start = std::chrono::steady_clock::now();
    analysis::DiscFileSystem disc(drive);
    analysis::DiscEntry entry;
    if (!disc.Open(error) || !disc.Find("/big.bin", entry, error)) {
      std::fprintf(stderr, "bench_extract: %s\n", error.c_str());
      std::exit(1);
    }
    CGetCDData saver;
    saver.Prepare(drive);
    saver.SaveIsoFile(disc.ModeKind(), entry.extents, entry.size, (work / "ours" / "big.bin").string(), false);
    return Seconds(start);
  };
  auto runTheirs = [&]() {
    fs::remove(work / "theirs" / "big.bin");
    auto start = std::chrono::steady_clock::now();
    std::string command = "bsdtar -x -f " + Quote(image) + " -C " + Quote((work / "theirs").string()) + " big.bin";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "bench_extract: bsdtar failed\n");
      std::exit(1);
    }
    return Seconds(start);
  };

  // Alternate, twice each, and keep the best of each: both read the image through the
  // same page cache.
  double theirs = runTheirs(), ours = runOurs();
  theirs = std::min(theirs, runTheirs());
  ours = std::min(ours, runOurs());

  // Every read command of the last run, and those that read the file's own sectors.
  size_t reads = 0, fileReads = 0;
  auto log = softDrive->CommandLog();
  analysis::DiscFileSystem disc(drive);
  analysis::DiscEntry entry;
  disc.Open(error);
  disc.Find("/big.bin", entry, error);
  for (const auto& command : log) {
    if (!command.Is(kestrune::mmc::kRead10) && !command.Is(kestrune::mmc::kReadCd)) continue;
    ++reads;
    uint32_t lba = kestrune::get_be32(command.cdb.data() + 2);
    for (const auto& extent : entry.extents)
      if (lba >= extent.location && lba < extent.location + (extent.length + 2047) / 2048) ++fileReads;
  }
  bool same = SameFiles(work / "ours" / "big.bin", work / "theirs" / "big.bin");

  std::printf("file: %ld MB\n", megabytes);
  std::printf("torvik (software drive): %.3f s\n", ours);
  std::printf("bsdtar (image file):     %.3f s\n", theirs);
  std::printf("ratio: %.2f (target <= 2.0)\n", ours / theirs);
  std::printf("read commands: %zu in all (%.3f per MB), %zu for the file's data: %.3f per MB (target <= 16)\n",
              reads, double(reads) / double(megabytes), fileReads, double(fileReads) / double(megabytes));
  std::printf("same bytes as bsdtar: %s\n", same ? "yes" : "NO");
  fs::remove_all(work);
  return same ? 0 : 1;
}
