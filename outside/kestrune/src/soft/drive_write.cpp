// Recording: track at once and incremental writing at the next writable address, session at
// once from a cue sheet, random writing on formatted media, reserving and closing tracks and
// sessions, blanking and formatting.
#include <algorithm>

#include "drive_internal.h"
#include "kestrune/sector.h"

namespace kestrune::soft {

namespace {

constexpr uint8_t kCloseTrack = 1, kCloseSession = 2, kFinalizeMinimal = 5, kFinalize = 6;
constexpr uint8_t kCueLeadOut = 0xAA;
constexpr int kCueEntrySize = 8;
constexpr int kMode2SubheaderBytes = 8;
constexpr int kPqBytes = 16, kPwBytes = 96;  // sub-channel bytes after a raw sector

CommandResult CannotWrite() {
  return Sense(mmc::kSenseIllegalRequest, mmc::kAscIncompatibleMedium, mmc::kAscqCannotWriteIncompatible);
}
CommandResult BadWriteAddress() {
  return Sense(mmc::kSenseIllegalRequest, mmc::kAscLbaOutOfRange, mmc::kAscqInvalidAddressForWrite);
}
CommandResult SequenceError() { return Sense(mmc::kSenseIllegalRequest, mmc::kAscInvalidCommandSequence); }
CommandResult WriteFailed() { return Sense(mmc::kSenseMediumError, mmc::kAscWriteError); }

// Host block sizes and the sector kind each data block type stands for.
struct BlockLayout {
  int size = mmc::kRawSectorSize;
  TrackMode mode = TrackMode::Mode1;
};

bool LayoutOf(uint8_t blockType, BlockLayout& layout) {
  switch (blockType) {
    case mmc::kBlockRaw2352: layout = {mmc::kRawSectorSize, TrackMode::Mode1}; return true;
    case mmc::kBlockRawPq: layout = {mmc::kRawSectorSize + kPqBytes, TrackMode::Mode1}; return true;
    case mmc::kBlockRawPwPacked:
    case mmc::kBlockRawPw: layout = {mmc::kRawSectorSize + kPwBytes, TrackMode::Mode1}; return true;
    case mmc::kBlockMode1: layout = {mmc::kUserDataSize, TrackMode::Mode1}; return true;
    case mmc::kBlockMode2Formless: layout = {mmc::kMode2FormlessSize, TrackMode::Mode2Mixed}; return true;
    case mmc::kBlockMode2Form1: layout = {mmc::kUserDataSize, TrackMode::Mode2Form1}; return true;
    case mmc::kBlockMode2Form1Sub: layout = {mmc::kUserDataSize + kMode2SubheaderBytes, TrackMode::Mode2Form1}; return true;
    case mmc::kBlockMode2Form2: layout = {mmc::kMode2Form2DataSize, TrackMode::Mode2Form2}; return true;
    case mmc::kBlockMode2Form2Sub:
      layout = {mmc::kMode2Form2DataSize + kMode2SubheaderBytes, TrackMode::Mode2Form2};
      return true;
    default: return false;
  }
}

// One host block as the recorded store keeps it on CD (a raw sector).
void ToRaw(int size, TrackMode mode, int32_t lba, const uint8_t* in, uint8_t* raw) {
  const auto subheaderOf = [](const uint8_t* p) { return sector::Subheader{p[0], p[1], p[2], p[3]}; };
  switch (size) {
    case mmc::kRawSectorSize:
    case mmc::kRawSectorSize + kPqBytes:
    case mmc::kRawSectorSize + kPwBytes:
      std::memcpy(raw, in, mmc::kRawSectorSize);  // the sub-channel is the drive's own
      return;
    case mmc::kMode2FormlessSize: sector::EncodeMode2(lba, in, raw); return;
    case mmc::kUserDataSize + kMode2SubheaderBytes:
      sector::EncodeMode2Form1(lba, subheaderOf(in), in + kMode2SubheaderBytes, raw);
      return;
    case mmc::kMode2Form2DataSize: sector::EncodeMode2Form2(lba, sector::kForm2Subheader, in, raw); return;
    case mmc::kMode2Form2DataSize + kMode2SubheaderBytes:
      sector::EncodeMode2Form2(lba, subheaderOf(in), in + kMode2SubheaderBytes, raw);
      return;
    default:
      if (mode == TrackMode::Mode1) sector::EncodeMode1(lba, in, raw);
      else sector::EncodeMode2Form1(lba, sector::kForm1Subheader, in, raw);
      return;
  }
}

// Put count host blocks of `sizes` bytes each at lba into the recorded store.
bool Record(Disc& d, int32_t lba, const std::vector<int>& sizes, const std::vector<TrackMode>& modes, const uint8_t* data) {
  const int64_t index = int64_t(lba) + d.RecordedBase();
  const uint32_t count = uint32_t(sizes.size());
  const bool direct = !d.IsCd() || std::all_of(sizes.begin(), sizes.end(), [](int s) { return s == mmc::kRawSectorSize; });
  if (direct) return d.recorded->write(index, count, data);
  std::vector<uint8_t> raw(size_t(count) * mmc::kRawSectorSize);
  for (uint32_t i = 0; i < count; ++i) {
    ToRaw(sizes[i], modes[i], lba + int32_t(i), data, raw.data() + size_t(i) * mmc::kRawSectorSize);
    data += sizes[i];
  }
  return d.recorded->write(index, count, raw.data());
}

TrackMode ModeFromParameters(const Context& c) {
  if (!c.disc->IsCd()) return TrackMode::Mode1;
  if (!(TrackModeParam(c.state) & 0x04)) return TrackMode::Audio;
  BlockLayout layout;
  if (!LayoutOf(DataBlockType(c.state), layout)) return TrackMode::Mode1;
  return layout.mode;
}

void MarkChanged(Context& c) { c.state.dirty = true; }

void StartBusy(Context& c) { c.state.busyLeft = c.state.busyTotal = c.state.busyPolls; }

bool SaveNow(Context& c, std::string& error) { return SaveDiscFile(c.options, c.state, *c.disc, error); }

// A new track at the next writable address (opening a session when none is open).
Track& OpenTrack(Context& c, int32_t nwa, TrackMode mode) {
  Disc& d = *c.disc;
  const bool newSession = d.tracks.empty() || d.sessions.back().closed;
  if (newSession) {
    Session s;
    s.number = int(d.sessions.size()) + 1;
    s.closed = false;
    s.discType = d.IsCd() ? SessionFormat(c.state) : 0;
    d.sessions.push_back(s);
  }
  d.status = DiscStatus::Appendable;
  Track t;
  t.number = int(d.tracks.size()) + 1;
  t.session = d.sessions.back().number;
  t.mode = mode;
  t.start = nwa;
  // On CD every track but the disc's first has its two-second pregap just before it.
  t.pregapStart = d.IsCd() && t.number > 1 ? nwa - mmc::kLeadInOffset : nwa;
  d.tracks.push_back(t);
  return d.tracks.back();
}

// Close a track: an empty open track disappears (with its session, if it was alone there).
void CloseOneTrack(Disc& d, Track& t) {
  if (!t.open) return;
  t.open = false;
  if (t.written > 0 || t.reserved || t.number != int(d.tracks.size())) return;
  const int session = t.session;
  d.tracks.pop_back();
  if (d.FirstTrackOfSession(session) == 0) d.sessions.pop_back();
  if (d.tracks.empty()) d.status = DiscStatus::Blank;
}

// After a session closes: the disc stays open for another one when the write parameters
// ask for it and there is room.
void SettleStatus(Context& c, bool finalize) {
  Disc& d = *c.disc;
  d.status = DiscStatus::Appendable;
  const bool room = d.NextWritableAddress() >= 0 && d.NextWritableAddress() < d.capacity;
  if (finalize || MultiSession(c.state) != write_page::kMultiSessionNextAllowed || !room) d.status = DiscStatus::Complete;
}

void CloseLastSession(Context& c, bool finalize) {
  Disc& d = *c.disc;
  if (d.tracks.empty() || d.sessions.back().closed) return;
  CloseOneTrack(d, d.tracks.back());
  if (d.tracks.empty() || d.sessions.back().closed) return;
  Session& s = d.sessions.back();
  s.leadOut = d.TrackEnd(d.tracks.back());
  s.closed = true;
  SettleStatus(c, finalize);
}

CommandResult RandomWrite(Context& c, int32_t lba, uint32_t count) {
  Disc& d = *c.disc;
  if (!d.formatted) d.MakeFormatted();  // a DVD+RW formats itself when first written
  if (c.buffer.size() != size_t(count) * mmc::kUserDataSize) return InvalidField();
  if (lba < 0 || int64_t(lba) + count > d.capacity) return Sense(mmc::kSenseIllegalRequest, mmc::kAscLbaOutOfRange);
  if (!d.recorded->write(lba, count, c.buffer.data())) return WriteFailed();
  MarkChanged(c);
  return Good();
}

// The track a sequential write at lba continues, or a new one at the next writable address.
Track* WriteTarget(Context& c, int32_t lba, CommandResult& refusal) {
  Disc& d = *c.disc;
  if (!d.tracks.empty() && !d.sessions.back().closed) {
    for (auto& t : d.tracks) {
      if (t.session != d.sessions.back().number) continue;
      const bool filling = t.open || (t.reserved && t.written < t.reservedSize);
      if (filling && lba == t.start + t.written) return &t;
    }
  }
  const int32_t nwa = d.NextWritableAddress();
  if (nwa < 0 || lba != nwa) {
    refusal = BadWriteAddress();
    return nullptr;
  }
  Track& t = OpenTrack(c, nwa, ModeFromParameters(c));
  t.open = true;
  return &t;
}

CommandResult SequentialWrite(Context& c, int32_t lba, uint32_t count) {
  Disc& d = *c.disc;
  if (d.status == DiscStatus::Complete) return BadWriteAddress();  // written once, closed for good
  BlockLayout layout{mmc::kUserDataSize, TrackMode::Mode1};
  if (d.IsCd() && !LayoutOf(DataBlockType(c.state), layout)) return InvalidField();
  if (c.buffer.size() != size_t(count) * size_t(layout.size)) return InvalidField();
  if (int64_t(lba) + count > d.capacity) return Sense(mmc::kSenseIllegalRequest, mmc::kAscLbaOutOfRange);
  CommandResult refusal;
  Track* t = WriteTarget(c, lba, refusal);
  if (!t) return refusal;
  if (t->reserved && t->written + int64_t(count) > t->reservedSize) return BadWriteAddress();
  if (t->mode == TrackMode::Audio && layout.size < mmc::kRawSectorSize)
    return Sense(mmc::kSenseIllegalRequest, mmc::kAscIllegalModeForTrack);
  // Raw data blocks say their own mode.
  if (t->written == 0 && layout.size >= mmc::kRawSectorSize && t->mode != TrackMode::Audio) {
    const sector::Kind kind = sector::Identify(c.buffer.data());
    if (kind != sector::Kind::Mode1 && kind != sector::Kind::Audio) t->mode = TrackMode::Mode2Mixed;
  }
  const std::vector<int> sizes(count, layout.size);
  const std::vector<TrackMode> modes(count, t->mode);
  if (!Record(d, lba, sizes, modes, c.buffer.data())) return WriteFailed();
  t->written += int32_t(count);
  MarkChanged(c);
  return Good();
}

// Session at once: host bytes per sector for a cue sheet data form (0: the drive makes it).
int FormBytes(uint8_t form) {
  switch (form) {
    case 0x00: return mmc::kRawSectorSize;      // audio
    case 0x10: return mmc::kUserDataSize;       // mode 1 user data
    case 0x11: return mmc::kRawSectorSize;      // mode 1 raw
    case 0x20: return mmc::kUserDataSize;       // CD-ROM XA form 1 user data
    case 0x21: return mmc::kRawSectorSize;      // CD-ROM XA raw
    case 0x30: return mmc::kMode2FormlessSize;  // mode 2, 2336 bytes
    case 0x31: return mmc::kRawSectorSize;      // mode 2 raw
    default: return 0;                          // 01h, 14h, 24h, 34h: generated by the drive
  }
}

TrackMode FormMode(uint8_t form) {
  switch (form >> 4) {
    case 0: return TrackMode::Audio;
    case 1: return TrackMode::Mode1;
    case 2: return form == 0x20 ? TrackMode::Mode2Form1 : TrackMode::Mode2Mixed;
    default: return TrackMode::Mode2Mixed;
  }
}

// The cue entry whose region holds address a (track entries only).
const CueEntry* CueAt(const SaoPlan& plan, int32_t a) {
  const CueEntry* found = nullptr;
  for (const auto& e : plan.entries) {
    if (e.track == 0 || e.track == kCueLeadOut) continue;
    if (e.lba <= a) found = &e;
  }
  return found;
}

void FinishSao(Context& c) {
  Disc& d = *c.disc;
  SaoPlan& plan = c.state.sao;
  if (!plan.active) return;
  const int32_t end = std::min(plan.next, plan.leadOut);
  Session s;
  s.number = int(d.sessions.size()) + 1;
  s.discType = SessionFormat(c.state);
  s.leadOut = end;
  s.closed = true;
  bool any = false;
  for (const auto& e : plan.entries) {
    if (e.track == 0 || e.track == kCueLeadOut || e.index != 1 || e.lba >= end) continue;
    Track t;
    t.number = int(d.tracks.size()) + 1;
    t.session = s.number;
    t.start = e.lba;
    t.pregapStart = e.lba;
    for (const auto& other : plan.entries) {
      if (other.track != e.track) continue;
      if (other.index == 0) t.pregapStart = other.lba;
      if (other.index > 1 && other.lba < end) t.indexes.push_back(other.lba);
    }
    t.mode = FormMode(e.dataForm);
    const uint8_t control = e.ctlAdr >> 4;
    t.copyPermitted = control & 0x02;
    t.preEmphasis = t.mode == TrackMode::Audio && (control & 0x01);
    d.tracks.push_back(t);
    any = true;
  }
  if (any) {
    d.sessions.push_back(s);
    SettleStatus(c, false);
  }
  plan = {};
  StartBusy(c);
  MarkChanged(c);
}

CommandResult SaoWrite(Context& c, int32_t lba, uint32_t count) {
  SaoPlan& plan = c.state.sao;
  if (lba != plan.next) return BadWriteAddress();
  if (int64_t(lba) + count > plan.leadOut) return Sense(mmc::kSenseIllegalRequest, mmc::kAscLbaOutOfRange);
  std::vector<int> sizes(count);
  std::vector<TrackMode> modes(count);
  size_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const CueEntry* e = CueAt(plan, lba + int32_t(i));
    if (!e || FormBytes(e->dataForm) == 0) return BadWriteAddress();
    sizes[i] = FormBytes(e->dataForm);
    modes[i] = FormMode(e->dataForm);
    total += size_t(sizes[i]);
  }
  if (total != c.buffer.size()) return InvalidField();
  if (!Record(*c.disc, lba, sizes, modes, c.buffer.data())) return WriteFailed();
  plan.next += int32_t(count);
  MarkChanged(c);
  return Good();
}

bool ParseCueSheet(const uint8_t* data, size_t size, SaoPlan& plan) {
  if (size == 0 || size % kCueEntrySize != 0) return false;
  plan = {};
  int32_t previous = INT32_MIN;
  bool leadOut = false;
  for (size_t at = 0; at < size; at += kCueEntrySize) {
    const uint8_t* p = data + at;
    CueEntry e;
    e.ctlAdr = p[0];
    const uint8_t adr = e.ctlAdr & 0x0F;
    if (adr == 2 || adr == 3) continue;  // catalog number and ISRC entries
    if (adr != 1 || leadOut) return false;
    e.track = p[1];
    e.index = p[2];
    e.dataForm = p[3];
    e.scms = p[4];
    if (p[6] > 59 || p[7] > 74) return false;
    e.lba = sector::MsfToAddress(p[5], p[6], p[7]);
    if (e.track == kCueLeadOut) {
      leadOut = true;
      plan.leadOut = e.lba;
    } else if (e.track > 99 || e.index > 99 || (e.track == 0 && at != 0)) {
      return false;
    }
    if (e.lba < previous) return false;
    previous = e.lba;
    plan.entries.push_back(e);
  }
  if (!leadOut) return false;
  // Track numbers run on by one, each with an index 1.
  int expected = 0;
  for (const auto& e : plan.entries) {
    if (e.track == 0 || e.track == kCueLeadOut) continue;
    if (expected == 0) {
      expected = e.track;
      plan.first = e.lba;
    }
    if (e.track != expected && e.track != expected + 1) return false;
    if (e.track == expected + 1) {
      ++expected;
      if (e.index > 1) return false;
    }
  }
  if (expected == 0) return false;
  for (const auto& e : plan.entries) {
    if (e.track == 0 || e.track == kCueLeadOut) continue;
    const bool hasIndex1 = std::any_of(plan.entries.begin(), plan.entries.end(),
                                       [&](const CueEntry& o) { return o.track == e.track && o.index == 1; });
    if (!hasIndex1) return false;
  }
  plan.active = true;
  plan.next = plan.first;
  return plan.leadOut > plan.first;
}

}  // namespace

bool SaveDiscFile(const DriveOptions&, SoftDrive::State& state, const Disc& disc, std::string& error) {
  if (!disc.recorded) return true;
  if (!disc.recorded->commit(disc, error)) return false;
  state.dirty = false;
  return true;
}

CommandResult HandleWrite10(Context& c) {
  Disc& d = *c.disc;
  if (!IsWritable(d.kind) || !d.recorded) return CannotWrite();
  if (!(d.IsCd() ? c.options.writesCd : c.options.writesDvd)) return CannotWrite();
  const int32_t lba = int32_t(get_be32(&c.cdb[2]));
  const uint32_t count = get_be16(&c.cdb[7]);
  if (count == 0) return Good();
  if (IsRandomWritable(d.kind)) return RandomWrite(c, lba, count);
  if (c.state.sao.active) return SaoWrite(c, lba, count);
  return SequentialWrite(c, lba, count);
}

CommandResult HandleSynchronizeCache(Context& c) {
  if (c.state.sao.active && c.state.sao.next >= c.state.sao.leadOut) FinishSao(c);
  std::string error;
  if (c.state.dirty && !SaveNow(c, error)) return WriteFailed();
  return Good();
}

CommandResult HandleCloseTrackSession(Context& c) {
  Disc& d = *c.disc;
  if (!IsWritable(d.kind)) return CannotWrite();
  const uint8_t function = c.cdb[2] & 0x07;
  const uint16_t number = get_be16(&c.cdb[4]);
  if (IsRandomWritable(d.kind)) return Good();  // nothing to close on a formatted medium
  if (function == kCloseTrack) {
    if (c.state.sao.active) return SequenceError();
    Track* t = nullptr;
    if (number >= 1 && number <= d.tracks.size()) t = &d.tracks[number - 1];
    if (!t) return InvalidField();
    CloseOneTrack(d, *t);
  } else if (function == kCloseSession || function == kFinalizeMinimal || function == kFinalize) {
    if (c.state.sao.active) FinishSao(c);
    else CloseLastSession(c, function != kCloseSession);
    if (function != kCloseSession && d.status == DiscStatus::Appendable && !d.tracks.empty()) d.status = DiscStatus::Complete;
    StartBusy(c);
  } else {
    return InvalidField();
  }
  MarkChanged(c);
  std::string error;
  if (!SaveNow(c, error)) return WriteFailed();
  return Good();
}

CommandResult HandleReserveTrack(Context& c) {
  Disc& d = *c.disc;
  if (!IsWritable(d.kind) || IsRandomWritable(d.kind) || !d.recorded) return CannotWrite();
  const uint32_t size = get_be32(&c.cdb[5]);
  if (size == 0) return InvalidField();
  if (!d.tracks.empty() && d.tracks.back().open) return SequenceError();
  const int32_t nwa = d.NextWritableAddress();
  if (nwa < 0 || int64_t(nwa) + size > d.capacity) return InvalidField();
  Track& t = OpenTrack(c, nwa, ModeFromParameters(c));
  t.reserved = true;
  t.reservedSize = int32_t(size);
  MarkChanged(c);
  return Good();
}

CommandResult HandleSendCueSheet(Context& c) {
  Disc& d = *c.disc;
  if (!d.IsCd() || !IsWritable(d.kind) || !d.recorded) return CannotWrite();
  if (WriteType(c.state) != mmc::kWriteTypeSao || d.status == DiscStatus::Complete) return SequenceError();
  if (!d.tracks.empty() && !d.sessions.back().closed) return SequenceError();
  const size_t length = std::min<size_t>(get_be24(&c.cdb[6]), c.buffer.size());
  SaoPlan plan;
  if (!ParseCueSheet(c.buffer.data(), length, plan)) return InvalidParameter();
  const int32_t nwa = d.NextWritableAddress();
  const int32_t earliest = d.tracks.empty() ? -mmc::kLeadInOffset : nwa - mmc::kLeadInOffset;
  int firstTrack = 0;
  for (const auto& e : plan.entries)
    if (e.track != 0 && e.track != kCueLeadOut) {
      firstTrack = e.track;
      break;
    }
  if (plan.first < earliest || plan.leadOut > d.capacity || firstTrack != int(d.tracks.size()) + 1)
    return InvalidParameter();
  c.state.sao = plan;
  return Good();
}

CommandResult HandleBlank(Context& c) {
  Disc& d = *c.disc;
  const bool blankable = d.kind == MediumKind::CdRw || d.kind == MediumKind::DvdRwSequential ||
                         d.kind == MediumKind::DvdRwRestricted;
  if (!blankable || !d.recorded) return CannotWrite();
  const uint8_t type = c.cdb[1] & 0x07;
  constexpr uint8_t kBlankFull = 0, kBlankMinimal = 1, kBlankSession = 6;
  if (type == kBlankFull || type == kBlankMinimal) {
    d.MakeBlank();
    if (d.kind == MediumKind::DvdRwRestricted) d.kind = MediumKind::DvdRwSequential;
  } else if (type == kBlankSession && d.kind != MediumKind::DvdRwRestricted) {
    if (d.sessions.empty()) return InvalidField();
    const int last = d.sessions.back().number;
    while (!d.tracks.empty() && d.tracks.back().session == last) d.tracks.pop_back();
    d.sessions.pop_back();
    d.status = d.sessions.empty() ? DiscStatus::Blank : DiscStatus::Appendable;
  } else {
    return InvalidField();
  }
  c.state.sao = {};
  StartBusy(c);
  MarkChanged(c);
  std::string error;
  if (!SaveNow(c, error)) return WriteFailed();
  return Good();
}

namespace {

// A format the medium offers in READ FORMAT CAPACITIES (and FORMAT UNIT accepts).
struct FormatOffer {
  uint8_t type = 0;
  uint32_t blocks = 0;
  uint32_t parameter = 0;  // block length for a full format, 0 for DVD+RW
};

// What FORMAT UNIT can do on this medium: a DVD+RW its basic format, a DVD-RAM or a DVD-RW
// a full format (a DVD-RW becomes a restricted-overwrite disc), over the whole medium.
std::vector<FormatOffer> FormatsFor(const Disc& d) {
  if (!d.recorded) return {};
  const uint32_t blocks = uint32_t(d.capacity);
  switch (d.kind) {
    case MediumKind::DvdPlusRw: return {{mmc::kFormatTypeDvdPlusRw, blocks, 0}};
    case MediumKind::DvdRam:
    case MediumKind::DvdRwSequential:
    case MediumKind::DvdRwRestricted: return {{mmc::kFormatTypeFull, blocks, mmc::kUserDataSize}};
    default: return {};
  }
}

void PutCapacityDescriptor(std::vector<uint8_t>& answer, uint32_t blocks, uint8_t typeByte, uint32_t parameter) {
  const size_t at = answer.size();
  answer.resize(at + mmc::kCapacityDescriptorSize, 0);
  set_be32(&answer[at], blocks);
  answer[at + 4] = typeByte;
  set_be24(&answer[at + 5], parameter);
}

}  // namespace

CommandResult HandleReadFormatCapacities(Context& c) {
  const size_t allocation = get_be16(&c.cdb[7]);
  std::vector<uint8_t> answer(4, 0);
  if (!HasMedium(c)) {
    // No medium: the largest capacity the drive takes.
    const uint32_t largest = uint32_t(c.options.readsDvd ? kDvdSingleLayerCapacity : kCd80Capacity);
    PutCapacityDescriptor(answer, largest, mmc::kCapacityNoMedium, mmc::kUserDataSize);
  } else {
    const Disc& d = *c.disc;
    const bool unformatted = IsRandomWritable(d.kind) ? !d.formatted : d.status == DiscStatus::Blank && d.recorded;
    const uint32_t blocks = uint32_t(unformatted || (IsRandomWritable(d.kind) && d.formatted) ? d.capacity
                                                                                                : d.RecordedEnd());
    PutCapacityDescriptor(answer, blocks, unformatted ? mmc::kCapacityUnformatted : mmc::kCapacityFormatted,
                          mmc::kUserDataSize);
    for (const FormatOffer& offer : FormatsFor(d))
      PutCapacityDescriptor(answer, offer.blocks, uint8_t(offer.type << 2), offer.parameter);
  }
  answer[3] = uint8_t(answer.size() - 4);
  return Reply(c, answer, allocation);
}

CommandResult HandleFormatUnit(Context& c) {
  Disc& d = *c.disc;
  if (!d.recorded) return CannotWrite();
  constexpr uint8_t kFormatData = 0x10, kFormatCodeMask = 0x07, kFormatCodeOne = 0x01;
  constexpr size_t kHeaderSize = 4;
  if (c.cdb[1] & kFormatData) {
    // A format descriptor follows the list header: it must name a format the medium offers,
    // over the size offered (or all ones: the whole medium).
    if ((c.cdb[1] & kFormatCodeMask) != kFormatCodeOne) return InvalidField();
    if (c.buffer.size() < kHeaderSize + mmc::kCapacityDescriptorSize ||
        get_be16(&c.buffer[2]) < mmc::kCapacityDescriptorSize)
      return Sense(mmc::kSenseIllegalRequest, mmc::kAscParameterListLengthError);
    const uint8_t* descriptor = c.buffer.data() + kHeaderSize;
    const uint32_t blocks = get_be32(descriptor);
    const uint8_t type = descriptor[4] >> 2;
    const auto offers = FormatsFor(d);
    if (offers.empty()) return CannotWrite();
    const bool offered = std::any_of(offers.begin(), offers.end(), [&](const FormatOffer& o) {
      return o.type == type && (blocks == o.blocks || blocks == 0xFFFFFFFFu);
    });
    if (!offered) return InvalidParameter();
  }
  switch (d.kind) {
    case MediumKind::DvdPlusRw:
    case MediumKind::DvdRam: d.MakeFormatted(); break;
    case MediumKind::DvdRwSequential:
    case MediumKind::DvdRwRestricted:
      d.MakeBlank();
      d.kind = MediumKind::DvdRwRestricted;
      d.MakeFormatted();
      break;
    case MediumKind::CdRw: d.MakeBlank(); break;
    default: return CannotWrite();
  }
  c.state.sao = {};
  StartBusy(c);
  MarkChanged(c);
  std::string error;
  if (!SaveNow(c, error)) return WriteFailed();
  return Good();
}

}  // namespace kestrune::soft
