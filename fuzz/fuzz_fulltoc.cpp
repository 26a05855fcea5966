// Drive answers from a hostile or broken drive: the full TOC through SessionInfo's parser and
// the session model built on it, and the CD-TEXT packs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrune/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The answer as a drive hands it over: exactly size bytes, nothing after them.
  std::vector<uint8_t> answer(data, data + size);
  SessionInfo sessions = kestrune::SessionsFromFullToc(answer.data(), answer.size());
  long sum = 0;
  for (int s = 0; s < sessions.GetSessionNum(); ++s) {
    const TocData& session = sessions[s];
    sum += session.GetFirstTrackNo() + session.GetLastTrackNo() + session.GetTrackNum();
    sum += session.GetLeadOutStartPosEx() + session.GetDiscType();
    for (int t = session.GetFirstTrackNo(); t >= 1 && t <= session.GetLastTrackNo(); ++t)
      if (const TocData::_Data* entry = session.GetTrackData(t)) sum += entry->GetStartPos();
  }
  // The raw parser with whatever length a drive's header claims.
  if (size >= 2) {
    long claimed = static_cast<long>(data[0] << 8 | data[1]) - 2;
    if (claimed <= static_cast<long>(size) - 4 || size < 4) {
      SessionInfo direct(size >= 4 ? answer.data() + 4 : nullptr, claimed);
      sum += direct.GetSessionNum();
    }
  }
  static FS_CDTEXT_INFO text;
  sum += kestrune::CdTextFromAnswer(answer.data(), answer.size(), text);
  for (const auto& record : text.track)
    for (const char* field : {record.title, record.artist, record.specialTitle, record.composer, record.songwriter})
      for (int i = 0; i < 160 && field[i]; ++i) sum += field[i];
  return sum == -1 ? 1 : 0;
}
