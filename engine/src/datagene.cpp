// The track generator over a disc source (the gap generator lives in its header).
#include "pellucor/datagene.h"

#include "pellucor/datasource.h"

DataGene_Data::DataGene_Data(DataSource* source, int session, int track)
    : DataGeneBase(session, track), source_(source) {
  if (source_ == nullptr) return;
  if (!source_->OpenSession(session)) return;
  if (!source_->OpenTrack(track)) return;
  size_ = static_cast<uint32_t>(source_->GetTrackLength());
}

DataGene_Data::~DataGene_Data() {
  if (source_ == nullptr) return;
  source_->CloseTrack();
  source_->CloseSession();
}

unsigned long DataGene_Data::GetData(uint8_t* destination, int sectorSize) {
  if (source_ != nullptr) {
    if (source_->GetSectorData(destination, sectorSize) != 0) ++readFailures_;
  }
  ++produced_;
  return 0;
}

bool DataGene_Data::GetCurrSector(int32_t& sector) {
  return source_ != nullptr && source_->GetCurrSector(sector);
}

bool DataGene_Data::FillsWholeSector() const { return source_ != nullptr && source_->FillsWholeSector(); }

CString DataGene_Data::GetCurrBurnFile() {
  if (source_ == nullptr) return "Burning......";
  return source_->GetCurrBurnFile();
}
