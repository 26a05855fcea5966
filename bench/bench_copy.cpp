// A 4 GB DVD-ROM copied on the fly from a software reader (a plain image file) onto a
// software DVD-R whose disc file lies on the same file system, against cp of a file of the
// same size in the same run. The copy includes the writer's start (at most two seconds, until
// the ring is full).
//   bench_copy [FOLDER] [SECTORS]   (default: the temporary folder, 2,000,000 sectors)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "copy/copyburn.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"
#include "platform/sleep.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool MakeSourceImage(const fs::path& path, long sectors) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::vector<uint8_t> chunk(512 * 2048);
  bool ok = true;
  for (long done = 0; done < sectors && ok;) {
    const long n = std::min<long>(512, sectors - done);
    for (long k = 0; k < n; ++k) {
      uint8_t* sector = chunk.data() + k * 2048;
      const long lba = done + k;
      for (int i = 0; i < 2048; i += 8) {
        const uint64_t word = static_cast<uint64_t>(lba) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(i);
        std::memcpy(sector + i, &word, sizeof word);
      }
    }
    ok = std::fwrite(chunk.data(), 2048, static_cast<size_t>(n), file) == static_cast<size_t>(n);
    done += n;
  }
  return std::fclose(file) == 0 && ok;
}

// User plus system CPU seconds of this process (who = RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN).
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetTimeScale(1.0);
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "torvik_bench_copy";
  const long sectors = argc > 2 ? std::atol(argv[2]) : 2000000;
  fs::create_directories(folder);
  const fs::path source = folder / "source.iso";
  const fs::path disc = folder / "target.disc";
  const fs::path plain = folder / "plain_copy.bin";
  fs::remove(disc);
  fs::remove(plain);
  std::printf("making a %.2f GB source image in %s\n", sectors * 2048.0 / 1e9, folder.c_str());
  if (!fs::exists(source) || fs::file_size(source) != static_cast<uintmax_t>(sectors) * 2048) {
    if (!MakeSourceImage(source, sectors)) return std::printf("cannot write %s\n", source.c_str()), 1;
  }

  // cp of a file of the same size.
  auto begin = std::chrono::steady_clock::now();
  const double cpCpuBefore = CpuSeconds(RUSAGE_CHILDREN);
  const std::string cp = "cp " + source.string() + " " + plain.string();
  if (std::system(cp.c_str()) != 0) return std::printf("cp failed\n"), 1;
  const double cpOnlySeconds = Seconds(begin);
  const std::string syncPlain = "sync " + plain.string();
  if (std::system(syncPlain.c_str()) != 0) return std::printf("sync failed\n"), 1;
  const double cpSeconds = Seconds(begin);
  const double cpCpu = CpuSeconds(RUSAGE_CHILDREN) - cpCpuBefore;
  fs::remove(plain);

  std::string error;
  auto readerTransport = kestrune::soft::MakeSoftDrive("reader:dvdrom:" + source.string(), error);
  if (!readerTransport) return std::printf("%s\n", error.c_str()), 1;
  auto writerTransport = kestrune::soft::MakeSoftDrive("writer:dvdr:" + disc.string(), error);
  if (!writerTransport) return std::printf("%s\n", error.c_str()), 1;
  CDevCmdROM reader(std::move(readerTransport), 3);
  CDevCmdRW writer(std::move(writerTransport), 4);

  disccopy::CopyBurnJob::Options options;
  options.writer = &writer;
  options.sourceDrive = &reader;
  options.sourceIsDrive = true;
  options.sourceComplete = true;
  options.speedMultiple = 16;
  begin = std::chrono::steady_clock::now();
  const double copyCpuBefore = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
  disccopy::CopyBurnJob job(options);
  const auto result = job.Run();
  const double jobSeconds = Seconds(begin);
  // The disc file is complete on the file system before the clock stops, as cp's is.
  const std::string syncDisc = "sync " + disc.string();
  if (std::system(syncDisc.c_str()) != 0) std::printf("sync failed\n");
  const double copySeconds = Seconds(begin);
  const double copyCpu = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN) - copyCpuBefore;
  if (result.messageId != disccopy::kMsgCopyOver) {
    return std::printf("copy failed: session %d begin %lu end %lu\n", result.failedSession, result.beginResult,
                       result.endResult), 1;
  }
  // Spot check: a few sectors of the copy equal the source.
  std::vector<uint8_t> a(2048), b(2048);
  for (long lba : {0L, sectors / 3, sectors - 1}) {
    if (reader.ReadCD_10(a.data(), 2048, 1, lba) != 0 || writer.ReadCD_10(b.data(), 2048, 1, lba) != 0 || a != b) {
      return std::printf("sector %ld differs\n", lba), 1;
    }
  }
  std::printf("cp                 : %6.2f s (%.0f MB/s), CPU %.2f s; sync after cp %.2f s\n", cpSeconds,
              sectors * 2048.0 / 1e6 / cpSeconds, cpCpu, cpSeconds - cpOnlySeconds);
  std::printf("copy on the fly    : %6.2f s (%.0f MB/s, writer start included), CPU %.2f s; sync after copy %.2f s\n",
              copySeconds, sectors * 2048.0 / 1e6 / copySeconds, copyCpu, copySeconds - jobSeconds);
  std::printf("ratio copy / cp    : %6.2f (target <= 1.5)\n", copySeconds / cpSeconds);
  fs::remove(disc);
  return 0;
}
