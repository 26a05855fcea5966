#include "analysis/capability_report.h"

#include <algorithm>

#include "kestrune/bytes.h"
#include "kestrune/mmc.h"
#include "kestrune/pages.h"

namespace analysis {

namespace mmc = kestrune::mmc;

namespace {

constexpr unsigned long kPageBytes = 26;
constexpr unsigned long kConfigBytes = 2048;
constexpr size_t kConfigHead = 8;
constexpr size_t kDescriptorHead = 4;

// Bytes of the capabilities page.
constexpr int kReadBits = kestrune::CapabilitiesPage::kReadBitsByte;
constexpr int kWriteBits = kestrune::CapabilitiesPage::kWriteBitsByte;
constexpr int kMediaBits = 4;   // mode 2 forms
constexpr int kAudioBits = 5;   // CD-DA, R-W, C2, ISRC, UPC

enum class Source { None, Page, PlusRw, MinusRWrite };

struct RowRule {
  Source source;
  int byte;
  int bit;
  const char* parameter;
};

constexpr RowRule kRows[] = {
    {Source::None, 0, 0, "<General Features>"},
    {Source::Page, kAudioBits, 4, "C2_PointerSupport"},
    {Source::Page, kAudioBits, 1, "CD_DAAccurate"},
    {Source::Page, kAudioBits, 0, "CD_DA Supported"},
    {Source::Page, kAudioBits, 5, "ISRC Support"},
    {Source::Page, kMediaBits, 4, "Mode2Form1 Support"},
    {Source::Page, kMediaBits, 5, "Mode2Form2 Support"},
    {Source::Page, kAudioBits, 3, "R_W_DC Support"},
    {Source::Page, kAudioBits, 2, "R_W Support"},
    {Source::Page, kAudioBits, 6, "UPC Support"},
    {Source::None, 0, 0, ""},
    {Source::None, 0, 0, "<Read Features>"},
    {Source::Page, kReadBits, 0, "CD_R ReadSupport"},
    {Source::Page, kReadBits, 1, "CD_RW ReadSupport"},
    {Source::PlusRw, 0, 0, "DVD+R READSupport"},
    {Source::PlusRw, 0, 0, "DVD+RW READSupport"},
    {Source::Page, kReadBits, 4, "DVD-R READSupport"},
    {Source::MinusRWrite, 0, 0, "DVD-RW READSupport"},
    {Source::Page, kReadBits, 5, "DVD_RAM READSupport"},
    {Source::Page, kReadBits, 3, "DVD_ROM READSupport"},
    {Source::None, 0, 0, ""},
    {Source::None, 0, 0, "<Write Features>"},
    {Source::Page, kWriteBits, 0, "CD_R WriteSupport"},
    {Source::Page, kWriteBits, 1, "CD_RW WriteSupport"},
    {Source::PlusRw, 0, 0, "DVD+R WRITESupport"},
    {Source::PlusRw, 0, 0, "DVD+RW WRITESupport"},
    {Source::Page, kWriteBits, 4, "DVD-R WRITESupport"},
    {Source::MinusRWrite, 0, 0, "DVD-RW WRITESupport"},
    {Source::Page, kWriteBits, 5, "DVD_RAM WRITESupport"},
};
static_assert(sizeof kRows / sizeof kRows[0] == 29);

}  // namespace

bool HasFeature(const uint8_t* answer, size_t bytes, uint16_t code) {
  if (bytes < kConfigHead) return false;
  const size_t end = std::min<size_t>(bytes, size_t(kestrune::get_be32(answer)) + 4);
  for (size_t at = kConfigHead; at + kDescriptorHead <= end; at += kDescriptorHead + answer[at + 3])
    if (kestrune::get_be16(answer + at) == code) return true;
  return false;
}

std::vector<CapabilityRow> CapabilityRows(const uint8_t* page, bool dvdPlusRw, bool dvdMinusRWrite) {
  std::vector<CapabilityRow> rows;
  for (const RowRule& rule : kRows) {
    CapabilityRow row;
    row.parameter = rule.parameter;
    bool yes = false;
    switch (rule.source) {
      case Source::None: rows.push_back(row); continue;
      case Source::Page: yes = (page[rule.byte] >> rule.bit) & 1; break;
      case Source::PlusRw: yes = dvdPlusRw; break;
      case Source::MinusRWrite: yes = dvdMinusRWrite; break;
    }
    row.support = yes ? "Yes" : "No";
    rows.push_back(row);
  }
  return rows;
}

std::vector<CapabilityRow> CapabilityReport(CDevCmdROM& drive) {
  std::vector<uint8_t> config(kConfigBytes, 0);
  // A drive without GET CONFIGURATION simply lists no feature.
  if (drive.GetConfig(config.data(), kConfigBytes) != 0) std::fill(config.begin(), config.end(), 0);
  const bool plusRw = HasFeature(config.data(), config.size(), mmc::kFeatureDvdPlusRw);
  const bool minusRWrite = HasFeature(config.data(), config.size(), mmc::kFeatureDvdMinusRWrite);
  uint8_t page[kPageBytes] = {mmc::kPageCapabilities};
  SenseData_tag sense;
  if (drive.GetParamPage(page, sizeof page, &sense) != 0) return {};
  return CapabilityRows(page, plusRw, minusRWrite);
}

}  // namespace analysis
