// The drive list: software drives from the settings or the caller, letters D, E, F..., the
// image-file pseudo drive at index 0, and machine drives that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kestrune/devcmd.h"
#include "kestrune/drive_claim.h"
#include "kestrune/sg_transport.h"
#include "platform/settings.h"
#include "test_support.h"

namespace {

// The settings store pointed at a folder of the test's own, restored afterwards.
class DevDequeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::Settings::Instance().File();
    platform::Settings::Instance().SetFile(dir_ / "Torvik.conf");
  }
  void TearDown() override {
    DevDeque::Instance().Clear();
    platform::Settings::Instance().SetFile(previous_);
  }
  testsupport::TempDir dir_;
  std::filesystem::path previous_;
};

bool IsWriter(CDevCmdROM* drive) { return dynamic_cast<CDevCmdRW*>(drive) != nullptr; }

}  // namespace

TEST_F(DevDequeTest, InitWithGivesLettersInOrderAndThePseudoDrive) {
  std::string error;
  auto& deque = DevDeque::Instance();
  ASSERT_TRUE(deque.InitWith({"writer:cdr:" + (dir_ / "a.tvdisc").string(), "writer:dvdrw:" + (dir_ / "b.tvdisc").string()},
                             false, error))
      << error;
  ASSERT_EQ(deque.GetDevCount(), 3);
  EXPECT_EQ(deque.GetDequeItem(0)->GetDeviceID(), 'D' - 'A');
  EXPECT_EQ(deque.GetDequeItem(1)->GetDeviceID(), 'E' - 'A');
  EXPECT_TRUE(IsWriter(deque.GetDevice('D' - 'A')));
  EXPECT_TRUE(IsWriter(deque.GetDevice('E' - 'A')));
  CDevCmdROM* image = deque.GetDevice(0);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(IsWriter(image));  // it writes image files
  EXPECT_EQ(deque.GetDevice('F' - 'A'), nullptr);
  EXPECT_EQ(deque.GetDequeItem(3), nullptr);
  EXPECT_EQ(deque.GetDequeItem(-1), nullptr);
}

TEST_F(DevDequeTest, InitWithRefusesABadSpecification) {
  std::string error;
  EXPECT_FALSE(DevDeque::Instance().InitWith({"writer:floppy:" + (dir_ / "x").string()}, false, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(DevDeque::Instance().GetDevCount(), 0);
  auto notImage = dir_ / "notes.txt";
  testsupport::WriteFileBytes(notImage, std::vector<uint8_t>(100, 'x'));
  EXPECT_FALSE(DevDeque::Instance().InitWith({"reader:" + notImage.string()}, false, error));
  EXPECT_NE(error.find("not an image file: " + notImage.string()), std::string::npos) << error;
}

TEST_F(DevDequeTest, WithoutSettingsOneBlankCdWriterInTheDataFolder) {
  auto& deque = DevDeque::Instance();
  deque.Init();
  // Machine drives may come first; the software writer is the last before the pseudo drive.
  ASSERT_GE(deque.GetDevCount(), 2);
  CDevCmdROM* writer = deque.GetDequeItem(deque.GetDevCount() - 2);
  ASSERT_TRUE(IsWriter(writer));
  EXPECT_EQ(writer->GetMediumType(), 0x0009);
  DISC_INFO info;
  ASSERT_EQ(writer->ReadDiscInfo(info), 0u);
  EXPECT_EQ(info.data[2] & 0x03, 0);
  unsigned long capacity = 0;
  ASSERT_EQ(static_cast<CDevCmdRW*>(writer)->GetBlackDiscCapacity(capacity), 0u);
  EXPECT_EQ(capacity, 359849u);
  EXPECT_NE(writer->GetTransport().name().find(platform::UserDataFolder().string()), std::string::npos)
      << writer->GetTransport().name();
  EXPECT_EQ(deque.GetDequeItem(deque.GetDevCount() - 1)->GetDeviceID(), 0);
}

TEST_F(DevDequeTest, DrivesFromTheSettings) {
  auto iso = dir_ / "disc.iso";
  testsupport::WriteFileBytes(iso, std::vector<uint8_t>(2048 * 40, 0));
  ASSERT_TRUE(platform::Settings::Instance().SetString(
      "Drives", "reader:" + iso.string() + " ; writer:dvdplusrw:" + (dir_ / "w.tvdisc").string() +
                    ";writer:nonsense:" + (dir_ / "bad").string()));
  auto& deque = DevDeque::Instance();
  deque.Init();
  int soft = 0;
  for (int i = 0; i < deque.GetDevCount(); ++i) {
    auto name = deque.GetDequeItem(i)->GetTransport().name();
    if (name.rfind("/dev/", 0) != 0 && deque.GetDequeItem(i)->GetDeviceID() != 0) ++soft;
  }
  EXPECT_EQ(soft, 2);
  CDevCmdROM* last = deque.GetDequeItem(deque.GetDevCount() - 2);
  EXPECT_TRUE(IsWriter(last));
  EXPECT_EQ(last->GetMediumType(), 0x001A);
  CDevCmdROM* reader = deque.GetDequeItem(deque.GetDevCount() - 3);
  EXPECT_FALSE(IsWriter(reader));
  EXPECT_EQ(reader->GetDeviceID() + 1, last->GetDeviceID());
  // The broken entry is named among the problems; the others still work.
  bool named = false;
  for (const auto& p : deque.GetProblems()) named = named || p.find("nonsense") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(DevDequeTest, ImageDriveBindsImages) {
  std::string error;
  ASSERT_TRUE(DevDeque::Instance().InitWith({}, false, error)) << error;
  CDevCmdROM* image = DevDeque::Instance().GetDevice(0);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->TestUnitReady(), 0u);
  auto notImage = dir_ / "letter.txt";
  testsupport::WriteFileBytes(notImage, std::vector<uint8_t>(77, 'x'));
  EXPECT_FALSE(image->SetImageFile(notImage.string()));
  EXPECT_NE(image->GetImageError().find("not an image file: " + notImage.string()), std::string::npos)
      << image->GetImageError();
  auto iso = dir_ / "plain.iso";
  std::vector<uint8_t> bytes(2048 * 64);
  bytes[2048 * 16 + 1] = 'C';
  std::memcpy(&bytes[2048 * 16 + 1], "CD001", 5);
  testsupport::WriteFileBytes(iso, bytes);
  ASSERT_TRUE(image->SetImageFile(iso.string())) << image->GetImageError();
  EXPECT_EQ(image->TestUnitReady(), 0u);
  EXPECT_EQ(image->JudgeFileSystem(0), 1);
  // Other drives do not take images.
  ASSERT_TRUE(DevDeque::Instance().InitWith({"writer:cdr:" + (dir_ / "w").string()}, false, error));
  EXPECT_FALSE(DevDeque::Instance().GetDevice(3)->SetImageFile(iso.string()));
}

TEST(SgTransport, UnusableDevicesAreNamedWithTheReason) {
  testsupport::TempDir dir;
  auto sys = dir / "sys";
  auto dev = dir / "dev";
  for (const char* name : {"sr0", "sr1", "sr10", "sda", "srx"}) std::filesystem::create_directories(sys / name);
  std::filesystem::create_directories(dev);
  testsupport::WriteFileBytes(dev / "sr0", std::vector<uint8_t>(16));  // a plain file, not a drive
  std::vector<std::string> problems;
  auto drives = kestrune::sg::FindDrives(problems, sys, dev);
  EXPECT_TRUE(drives.empty());
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find((dev / "sr0").string() + ": not a SCSI generic device"), std::string::npos) << problems[0];
  EXPECT_NE(problems[1].find((dev / "sr1").string() + ": No such file or directory"), std::string::npos) << problems[1];
  EXPECT_NE(problems[2].find((dev / "sr10").string()), std::string::npos) << problems[2];
  // Nothing to find.
  problems.clear();
  EXPECT_TRUE(kestrune::sg::FindDrives(problems, dir / "missing", dev).empty());
  EXPECT_TRUE(problems.empty());
}

// A disc the desktop mounted cannot be opened exclusively: its mount point is found from the
// mount table, by the device's name or its real path, with the table's escapes undone.
TEST(DriveClaim, MountPointOfADevice) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "sr0", {});
  std::filesystem::create_symlink(dir / "sr0", dir / "cdrom");
  std::ofstream(dir / "mounts") << "proc /proc proc rw 0 0\n"
                                << (dir / "sr0").string() << " /media/user/My\\040Disc iso9660 ro 0 0\n";
  EXPECT_EQ(kestrune::MountPointOf((dir / "sr0").string(), dir / "mounts"), "/media/user/My Disc");
  EXPECT_EQ(kestrune::MountPointOf((dir / "cdrom").string(), dir / "mounts"), "/media/user/My Disc");
  EXPECT_EQ(kestrune::MountPointOf("/dev/sr7", dir / "mounts"), "");
}

// The lock every run takes for a drive: a second holder is refused with the reason until the
// first lets go.
TEST(DriveClaim, OneHolderOfADriveLock) {
  kestrune::DriveLock first, second;
  std::string problem;
  const std::string key = "soft:/test/" + std::to_string(::getpid()) + "/disc.tvdisc";
  ASSERT_TRUE(first.Acquire(key, problem)) << problem;
  ASSERT_TRUE(first.Held());
  EXPECT_FALSE(second.Acquire(key, problem));
  EXPECT_NE(problem.find("in use by another run of Torvik"), std::string::npos) << problem;
  first.Release();
  EXPECT_TRUE(second.Acquire(key, problem)) << problem;
  const auto folder = kestrune::DriveLock::Folder();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}
