// What every disc source shares: its read position and the "Current sector : %d" activity text.
#include <cstdio>

#include "pellucor/datasource.h"

DataSource::DataSource()
    : trackStart_(0), trackLength_(0), readAddress_(0), openSession_(0), openTrack_(0) {}

DataSource::~DataSource() = default;

CString CurrentSectorText(long sector) {
  char text[48];
  std::snprintf(text, sizeof(text), "Current sector : %d", static_cast<int>(sector));
  return text;
}

CString DataSource::GetCurrBurnFile() { return CurrentSectorText(readAddress_); }

bool DataSource::GetCurrSector(int32_t& sector) {
  sector = readAddress_;
  return true;
}
