#pragma once
// CDataFile turns a compilation folder into the sectors of an ISO 9660 file system with
// Joliet names, without ever writing the whole image: Create lays the image out and stages
// its metadata (descriptors, directories, path tables) in a temporary header file; ReadSector
// then delivers the image one 2048-byte sector at a time, file contents read straight from
// the users' source files.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct DataFileLayout {
  uint32_t isoRootLocation = 0, isoRootSize = 0;        // sectors
  uint32_t jolietRootLocation = 0, jolietRootSize = 0;  // sectors
  uint32_t volumeSpaceSize = 0;
  uint32_t isoLPathTable = 0, isoMPathTable = 0, jolietLPathTable = 0, jolietMPathTable = 0;
  uint32_t isoPathTableSize = 0, jolietPathTableSize = 0;  // bytes
  uint32_t headerSectorCount = 0;  // sectors 16 up to the first file-data sector
  uint32_t fileDataStart = 0, fileDataSectors = 0;
  uint32_t directoryCount = 0, fileCount = 0;
};

class CDataFile {
 public:
  CDataFile();
  virtual ~CDataFile();
  CDataFile(const CDataFile&) = delete;
  CDataFile& operator=(const CDataFile&) = delete;

  // Builds the image structures of the compilation folder; the label comes from the project
  // file. value1 and value2 are kept for the caller and not consulted.
  bool Create(const std::string& projectFile, int value1, int value2, const std::string& compilationFolder);
  // The track length: the volume space size, at least 600, rounded up to a multiple of 16.
  uint32_t GetSectorCount() const;
  // The source file whose data is being delivered; empty outside the file-data area.
  std::string GetCurrentFile() const;
  // Counts the changes of GetCurrentFile (by the thread that calls ReadSector), so that the
  // name is copied only when it changed.
  uint32_t GetFileChanges() const { return fileChanges_; }
  // Delivers the next sector: all size bytes are written, zeros where the image holds no
  // data (the caller need not clear the buffer). 0, or kReadSectorFailed when the sector
  // lacks data it should hold: a source file that vanished, became shorter or could not be
  // read (GetReadFailure names it). The image is then no longer what was laid out.
  static constexpr int kReadSectorFailed = 1;
  int ReadSector(uint8_t* buffer, uint32_t size);
  // The first read failure, "PATH: reason"; empty while every sector was whole.
  std::string GetReadFailure() const;
  // Every read failure so far, one per source file.
  std::vector<std::string> GetFailedFiles() const;

  // Why Create failed.
  std::string GetError() const { return error_; }
  const DataFileLayout& GetLayout() const { return layout_; }
  std::string GetLabel() const { return label_; }
  // Source files left out by Create because they could not be opened.
  std::vector<std::string> GetSkippedFiles() const { return skipped_; }
  // Source files that had vanished or changed length when their data was delivered: each
  // still filled exactly its sectors (zeros where data was missing, cut where it grew).
  std::vector<std::string> GetChangedFiles() const;

 private:
  struct DataEntry {
    uint64_t size;     // the length laid out at Create
    uint32_t sectors;  // the sectors it occupies
  };
  bool Fail(const std::string& message);
  bool DeliverHeaderSector(uint8_t* buffer, uint32_t size);
  bool DeliverDataSector(uint8_t* buffer, uint32_t size);
  void FailSource(const std::string& reason);
  void NoteReadFailure(const std::string& text);
  void FillDataSector(uint8_t* sector);
  bool OpenNextSource();
  void FinishSource();
  void RemoveTemporaryFiles();

  int value1_ = 0, value2_ = 0;
  std::string projectFile_;
  std::string compilationFolder_;
  std::string headerFile_;
  std::string dataFileList_;
  DataFileLayout layout_;
  std::string label_;
  std::string error_;
  std::vector<DataEntry> data_;
  std::vector<std::string> skipped_;

  // Delivery state (the generator thread only; the current file and the changed list are
  // also read by the window).
  uint32_t deliveredSectors_ = 0;
  uint32_t fileChanges_ = 0;
  mutable std::mutex currentMutex_;
  std::string currentFile_;
  std::vector<std::string> changed_;
  std::vector<std::string> failedFiles_;
  uint64_t currentOffset_ = 0;  // next byte to read from the current source file
  uint64_t listOffset_ = 0;     // next record of the data file list
  size_t dataIndex_ = 0;
  uint32_t sectorInFile_ = 0;
  bool sourceOpen_ = false;
  bool sourceChanged_ = false;
  bool sourceFailed_ = false;
  int sourceFd_ = -1;
  std::vector<uint8_t> chunk_;
  size_t chunkPos_ = 0, chunkLength_ = 0;
  int headerFd_ = -1;
  int listFd_ = -1;
};
