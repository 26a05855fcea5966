// The software drive must never be what limits a burn. A 700 MB plain image on disk is read
// through Transport::execute in 32-sector READ(10) commands and in 16-sector raw READ CD
// commands (sync, header, EDC and ECC made for every sector); raw sector encoding alone is
// measured too.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "kestrune/sector.h"
#include "kestrune/softdrive.h"

namespace {

namespace mmc = kestrune::mmc;
namespace soft = kestrune::soft;

constexpr int32_t kSectors = 358400;  // 700 MiB

std::string MakeImage() {
  const auto path = std::filesystem::temp_directory_path() / ("bench_softdrive_" + std::to_string(::getpid()) + ".iso");
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(mmc::kUserDataSize * 512);
  for (int32_t lba = 0; lba < kSectors; lba += 512) {
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((lba + i / mmc::kUserDataSize) * 31 + i);
    out.write(chunk.data(), std::streamsize(chunk.size()));
  }
  return path.string();
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Wall-clock and CPU-time figures: on a shared machine the CPU figure says what the code does.
template <typename Body>
void Measure(const char* what, double megabytes, Body body) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuSeconds();
  const long failures = body();
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-46s %7.1f MB: %8.1f MB/s wall (%5.2f s), %8.1f MB/s CPU (%5.2f s)%s\n", what, megabytes,
              megabytes / seconds, seconds, megabytes / cpu, cpu, failures ? " (FAILURES)" : "");
}

long ReadAll(kestrune::Transport& drive, uint8_t opcode, uint32_t chunk, size_t sectorSize) {
  std::vector<uint8_t> buffer(chunk * sectorSize);
  long failures = 0;
  for (int32_t lba = 0; lba < kSectors; lba += int32_t(chunk)) {
    const uint32_t n = std::min<uint32_t>(chunk, uint32_t(kSectors - lba));
    std::vector<uint8_t> cdb(opcode == mmc::kReadCd ? 12 : 10, 0);
    cdb[0] = opcode;
    kestrune::set_be32(&cdb[2], uint32_t(lba));
    if (opcode == mmc::kReadCd) {
      kestrune::set_be24(&cdb[6], n);
      cdb[9] = mmc::kReadCdAllFields;
    } else {
      kestrune::set_be16(&cdb[7], uint16_t(n));
    }
    const auto result = drive.execute(cdb, kestrune::Direction::FromDevice,
                                      std::span<uint8_t>(buffer.data(), n * sectorSize), std::chrono::milliseconds(5000));
    if (!result.ok()) ++failures;
  }
  return failures;
}

}  // namespace

int main() {
  const std::string image = MakeImage();
  std::string error;
  auto drive = soft::MakeSoftDrive("reader:cdrom:" + image, error);
  if (!drive) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const double userMb = double(kSectors) * mmc::kUserDataSize / 1e6;
  const double rawMb = double(kSectors) * mmc::kRawSectorSize / 1e6;
  Measure("READ(10) 32 sectors, file-backed", userMb,
          [&] { return ReadAll(*drive, mmc::kRead10, 32, mmc::kUserDataSize); });
  Measure("READ CD raw 16 sectors (EDC/ECC), file-backed", rawMb,
          [&] { return ReadAll(*drive, mmc::kReadCd, 16, mmc::kRawSectorSize); });
  Measure("mode 1 encoding alone", rawMb, [&] {
    uint8_t user[mmc::kUserDataSize] = {1, 2, 3};
    uint8_t raw[mmc::kRawSectorSize];
    long sum = 0;
    for (int32_t lba = 0; lba < kSectors; ++lba) {
      kestrune::sector::EncodeMode1(lba, user, raw);
      sum += raw[2351];
    }
    return sum < 0 ? 1L : 0L;
  });
  drive.reset();
  std::filesystem::remove(image);
  return 0;
}
