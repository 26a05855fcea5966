#pragma once
// DataGene_BurnFile: the open track of a BurnFile as a sector generator, so that the
// track-at-once manager feeds the engine's one burn pipeline like every other burn. A sector
// the source cannot deliver (an unreadable sector of a disc) is written as zeros and counted;
// a compilation's file that cannot be delivered whole (vanished, shrunk, undecodable) fails
// the burn.
#include <cstring>

#include "burn/burn_file.h"
#include "pellucor/datagene.h"

class DataGene_BurnFile : public DataGeneBase {
 public:
  // The source stays the caller's; its track is open and its length known.
  DataGene_BurnFile(BurnFile& source, uint32_t trackLength) : source_(source), size_(trackLength) {}

  unsigned long Size() override { return size_; }
  unsigned long GetData(uint8_t* destination, int sectorSize) override {
    const auto bytes = static_cast<unsigned long>(sectorSize);
    if (source_.GetData(destination, bytes) != 0) {
      ++readFailures_;
      std::memset(destination, 0, bytes);  // what could not be read is written as zeros
    }
    return 0;
  }
  CString GetCurrBurnFile() override {
    textChanges_ = source_.GetTextChanges();
    return source_.GetCurrText();
  }
  // The source counts its text's changes: the text is copied only when it changed.
  bool TextChanged(const CString&) override { return source_.GetTextChanges() != textChanges_; }
  // A data track of a project is laid out by the image builder, which writes every byte of
  // each sector; other sources fill what they read into a cleared sector.
  bool FillsWholeSector() const override { return source_.FillsWholeSectors(); }
  unsigned long GetReadFailures() const override { return readFailures_; }
  bool FailsTheBurn() const override { return source_.IsProjectMode() && !source_.GetReadFailure().empty(); }

 private:
  BurnFile& source_;
  uint32_t size_;
  uint32_t textChanges_ = 0;
  unsigned long readFailures_ = 0;
};
