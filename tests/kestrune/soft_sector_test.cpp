// Raw sector encoding judged by an independent reading of the CD-ROM error codes: the EDC as
// polynomial division, and the P/Q parity as Reed-Solomon syndromes over GF(2^8).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "kestrune/mmc.h"
#include "kestrune/sector.h"

namespace sector = kestrune::sector;
namespace mmc = kestrune::mmc;

namespace {

// EDC by definition: the message bits (bit 0 of each byte first) times x^32, divided by
// P(x) = (x^16+x^15+x^2+1)(x^16+x^2+x+1); the remainder's x^31 coefficient goes to bit 0
// of the stored little-endian word.
uint32_t EdcByDivision(const uint8_t* data, size_t size) {
  const uint64_t poly = (uint64_t(1) << 32) | 0x8001801Bull;
  uint64_t reg = 0;  // holds up to x^32
  auto shiftIn = [&](int bit) {
    reg = (reg << 1) | uint64_t(bit);
    if (reg & (uint64_t(1) << 32)) reg ^= poly;
  };
  for (size_t i = 0; i < size; ++i)
    for (int b = 0; b < 8; ++b) shiftIn((data[i] >> b) & 1);
  for (int i = 0; i < 32; ++i) shiftIn(0);
  uint32_t edc = 0;
  for (int i = 0; i < 32; ++i)
    if (reg & (uint64_t(1) << (31 - i))) edc |= 1u << i;
  return edc;
}

struct Gf {
  std::array<int, 256> log{};
  std::array<uint8_t, 512> exp{};
  Gf() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[size_t(i)] = exp[size_t(i + 255)] = uint8_t(x);
      log[size_t(x)] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1
    }
  }
  uint8_t MulAlphaPow(uint8_t v, int power) const {
    return v == 0 ? 0 : exp[size_t((log[v] + power) % 255)];
  }
};

// Both syndromes of every P and Q vector vanish. Bytes 12.. are 16-bit words split into
// two planes; P vectors are columns of 43 words (26 deep), Q vectors diagonals.
bool SyndromesVanish(const uint8_t* raw) {
  static const Gf gf;
  const uint8_t* base = raw + 12;
  for (int plane = 0; plane < 2; ++plane) {
    for (int n = 0; n < 43; ++n) {
      uint8_t s0 = 0, s1 = 0;
      for (int i = 0; i < 26; ++i) {
        const uint8_t c = base[2 * (43 * i + n) + plane];
        s0 ^= c;
        s1 ^= gf.MulAlphaPow(c, 25 - i);
      }
      if (s0 || s1) return false;
    }
    for (int n = 0; n < 26; ++n) {
      uint8_t s0 = 0, s1 = 0;
      for (int i = 0; i < 45; ++i) {
        const int word = i < 43 ? (44 * i + 43 * n) % 1118 : 1118 + n + 26 * (i - 43);
        const uint8_t c = base[2 * word + plane];
        s0 ^= c;
        s1 ^= gf.MulAlphaPow(c, 44 - i);
      }
      if (s0 || s1) return false;
    }
  }
  return true;
}

uint32_t StoredEdc(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

}  // namespace

TEST(SectorEncoding, EdcMatchesPolynomialDivision) {
  for (size_t size : {0u, 1u, 3u, 4u, 7u, 2064u, 2056u, 2332u}) {
    const auto data = RandomBytes(size, unsigned(size) + 1);
    EXPECT_EQ(sector::Edc(data.data(), size), EdcByDivision(data.data(), size)) << size;
  }
  // Running a CRC in two pieces gives the same as one.
  const auto data = RandomBytes(100, 9);
  EXPECT_EQ(sector::Edc(data.data() + 37, 63, sector::Edc(data.data(), 37)), sector::Edc(data.data(), 100));
}

TEST(SectorEncoding, Mode1SectorChecksWithIndependentCodes) {
  struct Case { int32_t lba; unsigned seed; const char* msf; };
  const Case cases[] = {{0, 1, "\x00\x02\x00"}, {16, 2, "\x00\x02\x16"}, {359848, 3, "\x79\x59\x73"},
                        {-150, 4, "\x00\x00\x00"}, {-1, 5, "\x00\x01\x74"}, {4350, 6, "\x01\x00\x00"}};
  for (const auto& c : cases) {
    const auto user = c.seed == 1 ? std::vector<uint8_t>(2048, 0) : RandomBytes(2048, c.seed);
    uint8_t raw[mmc::kRawSectorSize];
    sector::EncodeMode1(c.lba, user.data(), raw);
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(raw, sync, 12), 0);
    EXPECT_EQ(std::memcmp(raw + 12, c.msf, 3), 0) << c.lba;
    EXPECT_EQ(raw[15], 1);
    EXPECT_EQ(std::memcmp(raw + 16, user.data(), 2048), 0);
    EXPECT_EQ(StoredEdc(raw + 2064), EdcByDivision(raw, 2064));
    for (int i = 2068; i < 2076; ++i) EXPECT_EQ(raw[i], 0);
    EXPECT_TRUE(SyndromesVanish(raw)) << c.lba;
    EXPECT_TRUE(sector::VerifyEdc(raw));
    EXPECT_TRUE(sector::VerifyEcc(raw));
    EXPECT_EQ(sector::HeaderAddress(raw), c.lba);
    EXPECT_EQ(sector::Identify(raw), sector::Kind::Mode1);
  }
}

TEST(SectorEncoding, Mode2FormsCheckWithIndependentCodes) {
  const auto user = RandomBytes(2324, 77);
  uint8_t raw[mmc::kRawSectorSize];
  sector::EncodeMode2Form1(1000, sector::kForm1Subheader, user.data(), raw);
  EXPECT_EQ(raw[15], 2);
  EXPECT_EQ(std::memcmp(raw + 16, raw + 20, 4), 0);
  EXPECT_EQ(raw[18] & sector::kSubmodeForm2, 0);
  EXPECT_EQ(StoredEdc(raw + 2072), EdcByDivision(raw + 16, 2056));
  // Form 1 parity is computed as if the header were zero.
  uint8_t zeroed[mmc::kRawSectorSize];
  std::memcpy(zeroed, raw, sizeof zeroed);
  std::memset(zeroed + 12, 0, 4);
  EXPECT_TRUE(SyndromesVanish(zeroed));
  EXPECT_FALSE(SyndromesVanish(raw));
  EXPECT_TRUE(sector::VerifyEcc(raw));
  EXPECT_EQ(sector::Identify(raw), sector::Kind::Mode2Form1);

  sector::EncodeMode2Form2(1001, sector::kForm2Subheader, user.data(), raw);
  EXPECT_EQ(sector::Identify(raw), sector::Kind::Mode2Form2);
  EXPECT_EQ(std::memcmp(raw + 24, user.data(), 2324), 0);
  EXPECT_EQ(StoredEdc(raw + 2348), EdcByDivision(raw + 16, 2332));
  EXPECT_TRUE(sector::VerifyEdc(raw));
  sector::EncodeMode2Form2(1001, sector::kForm2Subheader, user.data(), raw, false);
  EXPECT_EQ(StoredEdc(raw + 2348), 0u);
  EXPECT_TRUE(sector::VerifyEdc(raw));  // a form 2 sector may carry no EDC
}

TEST(SectorEncoding, DamageIsDetected) {
  const auto user = RandomBytes(2048, 5);
  uint8_t raw[mmc::kRawSectorSize];
  for (int offset : {16, 500, 2063, 2064, 2100, 2300}) {
    sector::EncodeMode1(20, user.data(), raw);
    raw[offset] ^= 0x10;
    if (offset < 2068) {
      EXPECT_FALSE(sector::VerifyEdc(raw)) << offset;
    }
    EXPECT_FALSE(sector::VerifyEcc(raw)) << offset;
    EXPECT_FALSE(SyndromesVanish(raw)) << offset;
  }
}

TEST(SectorEncoding, MsfAddresses) {
  struct Case { int32_t lba; uint8_t m, s, f; };
  const Case cases[] = {{0, 0, 2, 0}, {-150, 0, 0, 0}, {-151, 99, 59, 74}, {-45150, 90, 0, 0}, {359849, 79, 59, 74}};
  for (const auto& c : cases) {
    uint8_t m, s, f;
    sector::AddressToMsf(c.lba, m, s, f);
    EXPECT_EQ(m, c.m) << c.lba;
    EXPECT_EQ(s, c.s) << c.lba;
    EXPECT_EQ(f, c.f) << c.lba;
    EXPECT_EQ(sector::MsfToAddress(m, s, f), c.lba);
  }
}
