#pragma once
// Raw CD sectors as a drive writes them: sync, header, subheaders, EDC and the P/Q
// Reed-Solomon parity of the CD-ROM format. Used by the software drive, by the drive layer
// when a drive refuses READ CD, and by the clone image and copy code.
//
// Raw sector layout (2352 bytes):
//   0..11   sync (00 FF x10 00)
//   12..15  header: minute, second, frame (BCD, 00:02:00 is address 0) and mode
//   mode 1:        16..2063 user data, 2064..2067 EDC, 2068..2075 zero, 2076..2247 P, 2248..2351 Q
//   mode 2 form 1: 16..23 subheader twice, 24..2071 user data, 2072..2075 EDC, 2076.. P, Q
//                  (parity computed with the header taken as zero)
//   mode 2 form 2: 16..23 subheader twice, 24..2347 data, 2348..2351 EDC (zero when absent)
#include <cstddef>
#include <cstdint>

namespace kestrune::sector {

inline constexpr int kSyncSize = 12;
inline constexpr int kHeaderOffset = 12;
inline constexpr int kMode1DataOffset = 16;
inline constexpr int kSubheaderOffset = 16;
inline constexpr int kMode2DataOffset = 24;
inline constexpr int kMode1EdcOffset = 2064;
inline constexpr int kForm1EdcOffset = 2072;
inline constexpr int kForm2EdcOffset = 2348;
inline constexpr int kPParityOffset = 2076;
inline constexpr int kQParityOffset = 2248;

// Subheader submode bits.
inline constexpr uint8_t kSubmodeEndOfRecord = 0x01;
inline constexpr uint8_t kSubmodeVideo = 0x02;
inline constexpr uint8_t kSubmodeAudio = 0x04;
inline constexpr uint8_t kSubmodeData = 0x08;
inline constexpr uint8_t kSubmodeTrigger = 0x10;
inline constexpr uint8_t kSubmodeForm2 = 0x20;
inline constexpr uint8_t kSubmodeRealTime = 0x40;
inline constexpr uint8_t kSubmodeEndOfFile = 0x80;

// The 4-byte subheader: file number, channel number, submode, coding information.
struct Subheader {
  uint8_t file = 0;
  uint8_t channel = 0;
  uint8_t submode = kSubmodeData;
  uint8_t coding = 0;
};
inline constexpr Subheader kForm1Subheader{0, 0, kSubmodeData, 0};
inline constexpr Subheader kForm2Subheader{0, 0, kSubmodeForm2, 0};

// What a raw sector's header and subheader say it is.
enum class Kind { Audio, Mode0, Mode1, Mode2Form1, Mode2Form2, Mode2Formless };

// CRC-32 of the CD-ROM EDC (polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, bits taken least
// significant first, starting from 0). Continue a running value with crc.
uint32_t Edc(const uint8_t* data, size_t size, uint32_t crc = 0);

uint8_t ToBcd(int value);
int FromBcd(uint8_t bcd);
// Address to minute, second, frame (address 0 is 00:02:00; negative addresses down to -150
// are 00:00:00 and up; lead-in addresses below -150 count down from 90:00:00 and up).
void AddressToMsf(int32_t lba, uint8_t& minute, uint8_t& second, uint8_t& frame);
int32_t MsfToAddress(uint8_t minute, uint8_t second, uint8_t frame);

void WriteSync(uint8_t* raw);
void WriteHeader(uint8_t* raw, int32_t lba, uint8_t mode);
// Address in a raw sector's header (BCD), and its mode byte.
int32_t HeaderAddress(const uint8_t* raw);

// Build whole raw sectors. user/data may alias nothing in out.
void EncodeMode1(int32_t lba, const uint8_t* user2048, uint8_t* raw);
void EncodeMode2Form1(int32_t lba, Subheader sub, const uint8_t* user2048, uint8_t* raw);
void EncodeMode2Form2(int32_t lba, Subheader sub, const uint8_t* data2324, uint8_t* raw, bool withEdc = true);
// A mode 2 sector from its 2336 bytes after the header (subheader twice + data): form 1 or
// form 2 as the subheader's form bit says, with EDC (and parity for form 1) computed.
void EncodeMode2(int32_t lba, const uint8_t* formless2336, uint8_t* raw);
// A mode 0 (zero-filled) sector, as lead-in/out and some gaps hold.
void EncodeMode0(int32_t lba, uint8_t* raw);

// The P and Q parity over bytes 12..2247 (into 2076..2351). For mode 2 form 1 the caller
// zeroes the header first (EncodeMode2Form1 does this).
void ComputeEccParity(uint8_t* raw);

Kind Identify(const uint8_t* raw);
// True when the sector's EDC matches (mode 1, mode 2 form 1, mode 2 form 2 with a non-zero
// EDC field; a form 2 sector with EDC 0 carries none and passes).
bool VerifyEdc(const uint8_t* raw);
// True when every P and Q parity vector checks (mode 1 and mode 2 form 1).
bool VerifyEcc(const uint8_t* raw);
// Offset and size of the user data in a raw sector of the given kind.
int UserDataOffset(Kind kind);
int UserDataSize(Kind kind);

}  // namespace kestrune::sector
