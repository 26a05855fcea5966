#include "pellucor/burnmanabase.h"

#include "pellucor/datasource.h"
#include "pellucor/write_target.h"

BurnManaBase::BurnManaBase(DataSource* source, CDevCmdRW* writer, int session, int reservedNumber,
                           bool multiSession, long startAddress)
    : multiSession_(multiSession),
      session_(session),
      reservedNumber_(reservedNumber),
      startAddress_(startAddress),
      writer_(writer),
      source_(source) {
  GetWriteTypeFromReg();
  pipeline_.SetFailHandler([this](const SenseData_tag&) {
    if (failCallback_) failCallback_(kBurnFailedMessage);
  });
}

BurnManaBase::~BurnManaBase() {
  if (pipeline_.IsStarted()) BurnStop();
  WaitThreads();
}

void BurnManaBase::GetWriteTypeFromReg() {
  const pellucor::WriteTarget target = pellucor::ReadWriteTarget();
  writeToFile_ = target.toFile;
  tempFilePath_ = target.file;
}

void BurnManaBase::Burn() {
  if (pipeline_.IsStarted()) return;  // one object burns once
  pipeline_.Start(buffer_, generators_, totalSectors_, startAddress_, writer_,
                  pellucor::WriteTarget{writeToFile_, tempFilePath_}, BurnCore::Rules{});
}

void BurnManaBase::BurnStop() {
  pipeline_.Stop();
  buffer_.Stop(RingClose::kCancelled);
}

int BurnManaBase::GetBurnProgress() const {
  if (totalSectors_ == 0) return 0;
  return static_cast<int>(static_cast<double>(pipeline_.GetBurnedSectors()) * 100.0 / totalSectors_);
}

CString BurnManaBase::GetCurrBurnFile() const { return pipeline_.GetActivity(); }

bool BurnManaBase::IsOver() const {
  return pipeline_.IsStopped() || static_cast<int64_t>(pipeline_.GetBurnedSectors()) >= totalSectors_;
}

bool BurnManaBase::WaitOver(unsigned long ms) const {
  return pipeline_.WaitUntil(ms, [this] { return IsOver(); });
}

CString BurnManaBase::GetFailMessage() const { return pipeline_.IsFailed() ? kBurnFailedMessage : ""; }

SenseData_tag BurnManaBase::GetFailSense() const { return pipeline_.GetFailSense(); }

void BurnManaBase::ClearDeque() { generators_.clear(); }

void BurnManaBase::WaitThreads() { pipeline_.Join(); }
