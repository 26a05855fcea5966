#pragma once
// SCSI/MMC facts: opcodes, profiles, sense codes, sector sizes. Named once, used everywhere.
#include <cstdint>
#include <cstddef>

namespace kestrune::mmc {

// Sector geometry.
inline constexpr int kRawSectorSize = 2352;
inline constexpr int kUserDataSize = 2048;
inline constexpr int kMode2FormlessSize = 2336;
inline constexpr int kMode2Form2DataSize = 2324;
inline constexpr int kSubchannelSize = 96;         // P-W bytes after a raw sector
inline constexpr int kSectorsPerSecond = 75;
inline constexpr int kSectorsPerMinute = 4500;
inline constexpr int kLeadInOffset = 150;          // LBA 0 is MSF 00:02:00
inline constexpr int kLeadInLength = 4500;         // a session's lead-in, one minute
inline constexpr int kFirstSessionLeadInOut = 11400; // session 2 starts this far past session 1's lead-out
inline constexpr int kLaterSessionLeadInOut = 6900;  // and each later one this far

// Opcodes.
enum Opcode : uint8_t {
  kTestUnitReady = 0x00,
  kRequestSense = 0x03,
  kFormatUnit = 0x04,
  kInquiry = 0x12,
  kStartStopUnit = 0x1B,
  kPreventAllowMediumRemoval = 0x1E,
  kReadFormatCapacities = 0x23,
  kReadCapacity = 0x25,
  kRead10 = 0x28,
  kWrite10 = 0x2A,
  kSynchronizeCache = 0x35,
  kReadSubChannel = 0x42,
  kReadTocPmaAtip = 0x43,
  kGetConfiguration = 0x46,
  kGetEventStatusNotification = 0x4A,
  kReadDiscInformation = 0x51,
  kReadTrackInformation = 0x52,
  kReserveTrack = 0x53,
  kModeSelect10 = 0x55,
  kModeSense10 = 0x5A,
  kCloseTrackSession = 0x5B,
  kSendCueSheet = 0x5D,
  kBlank = 0xA1,
  kGetPerformance = 0xAC,
  kReadDiscStructure = 0xAD,
  kSetCdSpeed = 0xBB,
  kReadCd = 0xBE,
};

// READ TOC/PMA/ATIP formats.
inline constexpr uint8_t kTocFormatToc = 0;
inline constexpr uint8_t kTocFormatSessionInfo = 1;
inline constexpr uint8_t kTocFormatFullToc = 2;
inline constexpr uint8_t kTocFormatPma = 3;
inline constexpr uint8_t kTocFormatAtip = 4;
inline constexpr uint8_t kTocFormatCdText = 5;

// READ SUB-CHANNEL: byte 2 bit 6 asks for Q data, byte 3 the data format.
inline constexpr uint8_t kSubQ = 0x40;
inline constexpr uint8_t kSubChannelPosition = 1;
inline constexpr uint8_t kSubChannelCatalog = 2;   // media catalog number
inline constexpr uint8_t kSubChannelIsrc = 3;
inline constexpr uint8_t kAudioStatusNone = 0x15;  // no current audio status to return

// READ CD: expected sector types (byte 1 bits 2-4) and the field flags of byte 9.
inline constexpr uint8_t kReadCdAnyType = 0;
inline constexpr uint8_t kReadCdCdda = 1;
inline constexpr uint8_t kReadCdMode1 = 2;
inline constexpr uint8_t kReadCdMode2Formless = 3;
inline constexpr uint8_t kReadCdMode2Form1 = 4;
inline constexpr uint8_t kReadCdMode2Form2 = 5;
inline constexpr uint8_t kReadCdSync = 0x80;
inline constexpr uint8_t kReadCdHeaderCodes = 0x60;  // 20h header, 40h subheader, 60h both
inline constexpr uint8_t kReadCdUserData = 0x10;
inline constexpr uint8_t kReadCdEdcEcc = 0x08;
inline constexpr uint8_t kReadCdUserDataOnly = 0x10;
inline constexpr uint8_t kReadCdAllFields = 0xF8;

// READ FORMAT CAPACITIES / FORMAT UNIT: capacity descriptor types (byte 4, bits 0-1 of the
// current/maximum descriptor) and format types (byte 4, bits 2-7 of a formattable descriptor).
inline constexpr size_t kCapacityDescriptorSize = 8;
inline constexpr uint8_t kCapacityUnformatted = 1;   // blank or unformatted: maximum capacity
inline constexpr uint8_t kCapacityFormatted = 2;     // formatted: current capacity
inline constexpr uint8_t kCapacityNoMedium = 3;      // no medium: the largest the drive takes
inline constexpr uint8_t kFormatTypeFull = 0x00;
inline constexpr uint8_t kFormatTypeFullPackets = 0x10;  // CD-RW / DVD-RW full format, fixed packets
inline constexpr uint8_t kFormatTypeDvdPlusRw = 0x26;
inline constexpr uint32_t kDvdEccBlockSectors = 16;
inline constexpr uint32_t kCdRwPacketSectors = 32;

// Write parameters page: write types and data block types.
inline constexpr uint8_t kWriteTypePacket = 0;
inline constexpr uint8_t kWriteTypeTao = 1;
inline constexpr uint8_t kWriteTypeSao = 2;
inline constexpr uint8_t kWriteTypeRaw = 3;
inline constexpr uint8_t kBlockRaw2352 = 0;
inline constexpr uint8_t kBlockRawPq = 1;           // 2368 bytes: raw + 16 bytes P/Q
inline constexpr uint8_t kBlockRawPwPacked = 2;     // 2448 bytes: raw + 96 bytes P-W packed
inline constexpr uint8_t kBlockRawPw = 3;           // 2448 bytes: raw + 96 bytes P-W raw
inline constexpr uint8_t kBlockMode1 = 8;           // 2048 bytes
inline constexpr uint8_t kBlockMode2Formless = 9;   // 2336 bytes
inline constexpr uint8_t kBlockMode2Form1 = 10;     // 2048 bytes
inline constexpr uint8_t kBlockMode2Form1Sub = 11;  // 2056 bytes (subheader + data)
inline constexpr uint8_t kBlockMode2Form2 = 12;     // 2324 bytes
inline constexpr uint8_t kBlockMode2Form2Sub = 13;  // 2332 bytes (subheader + data)
// The data block types callers give in WriteParam for mode 2 form 1 and form 2 (the session
// at once writer names the first track's form with them). They are not MMC's numbers: the
// page carries MMC's 4-bit types, kBlockMode2Form1 (10) and kBlockMode2Form2 (12), in their
// place (EncodeWriteParameters), so that no reserved bit of the page is ever set.
inline constexpr uint8_t kParamBlockMode2Form1 = 16;
inline constexpr uint8_t kParamBlockMode2Form2 = 19;

// WriteParam track modes (the page's TRACK MODE, a CONTROL nibble): audio, a data track
// written uninterrupted (CD data, DVD+R/+RW), a data track written incrementally (DVD-R,
// DVD-RW on restricted-overwrite drives, DVD-RAM) and that with copying permitted (DVD-RW
// on other drives).
inline constexpr uint8_t kParamTrackModeAudio = 0;
inline constexpr uint8_t kParamTrackModeData = 4;
inline constexpr uint8_t kParamTrackModeDvdMinus = 5;
inline constexpr uint8_t kParamTrackModeDvdRwOther = 7;
// Session formats: CD-DA or CD-ROM, CD-ROM XA.
inline constexpr uint8_t kSessionFormatCdRom = 0x00;
inline constexpr uint8_t kSessionFormatXa = 0x20;
// Link size of DVD-R/-RW written session at once.
inline constexpr uint8_t kDvdLinkSize = 0x10;

// Mode pages.
inline constexpr uint8_t kPageWriteParameters = 0x05;
inline constexpr uint8_t kPageCapabilities = 0x2A;

// Current profiles (MEDIUM_TYPE).
enum Profile : uint16_t {
  kProfileNone = 0x0000,
  kProfileCdRom = 0x0008,
  kProfileCdR = 0x0009,
  kProfileCdRw = 0x000A,
  kProfileDvdRom = 0x0010,
  kProfileDvdR = 0x0011,
  kProfileDvdRam = 0x0012,
  kProfileDvdRwRestricted = 0x0013,
  kProfileDvdRwSequential = 0x0014,
  kProfileDvdRwDl = 0x1314,  // 4884, the value callers list with DVD-RW
  kProfileDvdPlusRw = 0x001A,
  kProfileDvdPlusR = 0x001B,
  kProfileDdCdRom = 0x0020,
  kProfileDdCdR = 0x0021,
  kProfileDdCdRw = 0x0022,
};

inline constexpr bool IsCdProfile(uint16_t p) {
  return p == kProfileCdRom || p == kProfileCdR || p == kProfileCdRw;
}

// The CD media a writer burns: CD-R and CD-RW.
inline constexpr bool IsWritableCdProfile(uint16_t p) { return p == kProfileCdR || p == kProfileCdRw; }

// The DVD media a writer burns: DVD-R, -RW (both modes and the listed dual-layer value),
// +R, +RW and DVD-RAM.
inline constexpr bool IsWritableDvdProfile(uint16_t p) {
  switch (p) {
    case kProfileDvdR:
    case kProfileDvdRam:
    case kProfileDvdRwRestricted:
    case kProfileDvdRwSequential:
    case kProfileDvdRwDl:
    case kProfileDvdPlusRw:
    case kProfileDvdPlusR: return true;
    default: return false;
  }
}

// Features of GET CONFIGURATION.
inline constexpr uint16_t kFeatureDvdPlusRw = 0x002A;
inline constexpr uint16_t kFeatureDvdPlusR = 0x002B;
inline constexpr uint16_t kFeatureDvdMinusRWrite = 0x002F;

// Sense keys and additional sense codes.
inline constexpr uint8_t kSenseNoSense = 0x0;
inline constexpr uint8_t kSenseNotReady = 0x2;
inline constexpr uint8_t kSenseMediumError = 0x3;
inline constexpr uint8_t kSenseHardwareError = 0x4;
inline constexpr uint8_t kSenseIllegalRequest = 0x5;
inline constexpr uint8_t kSenseUnitAttention = 0x6;
inline constexpr uint8_t kSenseDataProtect = 0x7;

inline constexpr uint8_t kAscNotReady = 0x04;          // 04/07 operation in progress, 04/08 long write
inline constexpr uint8_t kAscqOperationInProgress = 0x07;
inline constexpr uint8_t kAscqLongWriteInProgress = 0x08;
inline constexpr uint8_t kAscWriteError = 0x0C;
inline constexpr uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr uint8_t kAscInvalidOpcode = 0x20;
inline constexpr uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr uint8_t kAscInvalidFieldInParameterList = 0x26;
inline constexpr uint8_t kAscWriteProtected = 0x27;
inline constexpr uint8_t kAscMediumChanged = 0x28;
inline constexpr uint8_t kAscIncompatibleMedium = 0x30;
inline constexpr uint8_t kAscMediumNotPresent = 0x3A;
inline constexpr uint8_t kAscIllegalModeForTrack = 0x64;
inline constexpr uint8_t kAscInvalidTrackMode = 0x72;  // 72/xx session fixation / track errors
inline constexpr uint8_t kAscParameterListLengthError = 0x1A;
inline constexpr uint8_t kAscqInvalidAddressForWrite = 0x02;  // 21/02
inline constexpr uint8_t kAscMediaLoadEjectFailed = 0x53;
inline constexpr uint8_t kAscqRemovalPrevented = 0x02;       // 53/02
inline constexpr uint8_t kAscFormatCorrupted = 0x31;         // 31/00 medium not formatted
inline constexpr uint8_t kAscqCannotWriteIncompatible = 0x05;  // 30/05 cannot write this medium
inline constexpr uint8_t kAscqSessionFixationIncomplete = 0x03;  // 72/03
inline constexpr uint8_t kAscInvalidCommandSequence = 0x2C;  // 2C/00 command sequence error

// READ DISC INFORMATION byte 2, bits 0-1: the disc status.
inline constexpr uint8_t kDiscStatusMask = 0x03;
inline constexpr uint8_t kDiscStatusBlank = 0;
inline constexpr uint8_t kDiscStatusAppendable = 1;
inline constexpr uint8_t kDiscStatusComplete = 2;

// Write speeds in kB/s of one times the medium's speed (SET CD SPEED, the speed boxes).
inline constexpr int kCdSpeedUnit = 176;
inline constexpr int kDvdSpeedUnit = 1385;

// SCSI status bytes.
inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;

}  // namespace kestrune::mmc
