#include <cstdio>

#include "pellucor/datasource.h"

DataSource::DataSource()
    : trackStart_(0), trackLength_(0), readAddress_(0), openSession_(0), openTrack_(0) {}

DataSource::~DataSource() = default;

CString DataSource::GetCurrBurnFile() {
  char text[48];
  std::snprintf(text, sizeof(text), "Current sector : %d", static_cast<int>(readAddress_));
  return text;
}
