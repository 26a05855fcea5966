#pragma once
// Sector generators: a burn is laid out as an ordered list of them. Each knows how many
// sectors it contributes and produces them one at a time into a sector of the ring.
#include <cstdint>
#include <string>

class DataSource;
using CString = std::string;

class DataGeneBase {
 public:
  DataGeneBase() = default;
  DataGeneBase(int session, int track) : session_(session), track_(track) {}
  explicit DataGeneBase(unsigned long) {}
  virtual ~DataGeneBase() = default;
  DataGeneBase(const DataGeneBase&) = delete;
  DataGeneBase& operator=(const DataGeneBase&) = delete;

  // Number of sectors this generator produces.
  virtual unsigned long Size() = 0;
  // Produce the next sector into destination (sectorSize bytes, zeroed by the ring).
  virtual unsigned long GetData(uint8_t* destination, int sectorSize) = 0;
  // What is being produced, for the progress display.
  virtual CString GetCurrBurnFile() = 0;
  // When that text is "Current sector : %d": true with its number, so that a caller may keep
  // the number and make the text only when someone reads it.
  virtual bool GetCurrSector(int32_t&) { return false; }
  // True when GetData writes every byte of its sector whatever happens, so the ring need not
  // zero the sector first.
  virtual bool FillsWholeSector() const { return false; }
  // Whether GetCurrBurnFile would now answer something other than shown; a generator that
  // counts its text's changes answers without making the text.
  virtual bool TextChanged(const CString& shown) { return GetCurrBurnFile() != shown; }
  // Sectors whose read failed so far (they stay as the source left them: zeros).
  virtual unsigned long GetReadFailures() const { return 0; }
  // True once a sector could not be produced and zeros in its place would be a wrong disc (a
  // compilation's file that vanished or shrank): the burn then fails instead of going on.
  virtual bool FailsTheBurn() const { return false; }

  int GetSession() const { return session_; }
  int GetTrack() const { return track_; }

 protected:
  int session_ = 0;
  int track_ = 0;
};

// One track of a disc source, read from its first sector to its last. Owns the source.
class DataGene_Data : public DataGeneBase {
 public:
  // Opens the session and the track; a failure leaves the generator empty (size 0).
  DataGene_Data(DataSource* source, int session, int track);
  // Closes the track, then the session, then deletes the source.
  ~DataGene_Data() override;

  unsigned long Size() override { return size_; }
  unsigned long GetData(uint8_t* destination, int sectorSize) override;
  CString GetCurrBurnFile() override;
  bool GetCurrSector(int32_t& sector) override;
  // The source writes the whole sector, zeros where a read failed.
  bool FillsWholeSector() const override;

  unsigned long GetReadFailures() const override { return readFailures_; }

 private:
  DataSource* source_;
  uint32_t size_ = 0;
  int32_t produced_ = 0;
  unsigned long readFailures_ = 0;
};

// A run of all-zero gap sectors.
class DataGene_Space : public DataGeneBase {
 public:
  explicit DataGene_Space(unsigned long gapLength) : gapLength_(static_cast<uint32_t>(gapLength)) {}

  unsigned long Size() override { return gapLength_; }
  // Writes nothing: the ring hands the sector out zero-filled.
  unsigned long GetData(uint8_t*, int) override { return 0; }
  CString GetCurrBurnFile() override { return "Gap data......"; }

 private:
  uint32_t gapLength_;
};
