#pragma once
// Shared by the file-system reading tests: software reading drives over images that outside
// tools made, source trees to put on them, and comparing what was saved with what went in.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestrune/devcmd.h"
#include "kestrune/softdrive.h"

namespace discfs {

struct TestDrive {
  kestrune::soft::SoftDrive* soft = nullptr;  // owned by drive
  std::unique_ptr<CDevCmdROM> drive;
};

// A reading drive with the image file loaded ("reader:FILE").
TestDrive ReaderDrive(const std::filesystem::path& image);
// The same, with hook called before each command reaches the drive (a test watching reads).
using CommandHook = std::function<void(std::span<const uint8_t> cdb)>;
TestDrive ReaderDrive(const std::filesystem::path& image, CommandHook hook);
// A drive of the medium's kind holding disc.
TestDrive DriveWithDisc(std::unique_ptr<kestrune::soft::Disc> disc);

// A CD-R whose one track holds the image and is still open for writing: the drive reports
// its next writable address just after the image (a packet-written disc).
std::unique_ptr<kestrune::soft::Disc> OpenCdrDisc(const std::filesystem::path& image);

// Files and folders of all sorts: nested folders, an empty file, a file of several hundred
// kilobytes, a long mixed-case Unicode name.
void MakeSourceTree(const std::filesystem::path& root);
// Every file and folder under a is under b with the same bytes, and nothing more.
void ExpectSameTree(const std::filesystem::path& a, const std::filesystem::path& b);
// Run a shell command and fail the test when it does not exit 0.
void RunTool(const std::string& commandLine);
// Bytes of a given length that differ from sector to sector.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed);

}  // namespace discfs
