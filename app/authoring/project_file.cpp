#include "authoring/project_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "authoring/file_list.h"
#include "platform/file.h"
#include "platform/numbers.h"
#include "platform/textconv.h"

namespace authoring {

std::string CutLabel(const std::string& label, size_t maxBytes) {
  std::string text = label.substr(0, label.find('\0'));
  return std::string(platform::Utf8Prefix(text, maxBytes));
}

std::vector<uint8_t> ProjectHeader(uint8_t kind, const std::string& label, uint8_t trackCount) {
  std::vector<uint8_t> out(kProjectHeaderLength + 2 * kProjectBlockLength, 0);
  platform::WriteLE32(out.data(), kProjectHeaderLength);
  out[4] = kind;
  if (kind == kProjectData) {
    std::string cut = CutLabel(label, kProjectLabelBytes);
    std::memcpy(out.data() + 5, cut.data(), cut.size());
  }
  uint8_t* disc = out.data() + kProjectHeaderLength;
  disc[0] = 1;  // sessions
  disc[1] = 1;  // first session
  disc[2] = 1;  // last session
  uint8_t* session = disc + kProjectBlockLength;
  session[0] = 1;  // session number
  session[1] = trackCount;
  session[2] = 1;  // first track
  session[3] = trackCount;
  return out;
}

std::vector<uint8_t> TrackBlock(uint8_t number, uint8_t kind, uint8_t dataFlag) {
  std::vector<uint8_t> out(kProjectBlockLength, 0);
  out[0] = number;
  out[1] = kind;
  out[2] = dataFlag;
  return out;
}

void AppendTreeRecord(std::vector<uint8_t>& out, uint8_t kind, const std::string& a, const std::string& b) {
  uint8_t length[2];
  out.push_back(kind);
  platform::WriteLE16(length, uint16_t(a.size()));
  out.insert(out.end(), length, length + 2);
  out.insert(out.end(), a.begin(), a.end());
  platform::WriteLE16(length, uint16_t(b.size()));
  out.insert(out.end(), length, length + 2);
  out.insert(out.end(), b.begin(), b.end());
}

std::optional<TreeRecord> ParseTreeRecord(const std::vector<uint8_t>& data, size_t& offset) {
  auto take = [&](size_t n) -> const uint8_t* {
    if (data.size() - offset < n) return nullptr;
    const uint8_t* p = data.data() + offset;
    offset += n;
    return p;
  };
  TreeRecord record;
  const uint8_t* p = take(1);
  if (!p) return std::nullopt;
  record.kind = *p;
  for (std::string* text : {&record.a, &record.b}) {
    if (!(p = take(2))) return std::nullopt;
    size_t length = platform::ReadLE16(p);
    if (!(p = take(length))) return std::nullopt;
    text->assign(reinterpret_cast<const char*>(p), length);
  }
  return record;
}

std::string CheckTreeRecord(const TreeRecord& record) {
  if (record.kind != kRecordFolder && record.kind != kRecordFile) return "unknown record kind";
  if (record.a.size() > kMaxProjectString || record.b.size() > kMaxProjectString)
    return "a path longer than 259 bytes";
  if (record.a.find('\0') != std::string::npos || record.b.find('\0') != std::string::npos)
    return "a path holding a zero byte";
  const std::string& b = record.b;
  if (b.empty() || b[0] != '\\') return "a disc path not beginning with \\";
  if (b.find('/') != std::string::npos) return "a disc path holding /";
  bool folder = record.kind == kRecordFolder;
  if (folder != (b.back() == '\\')) return folder ? "a folder path without a trailing \\" : "a file without a name";
  if (folder && b.size() == 1) return "a folder record for the root";
  if (folder && !record.a.empty()) return "a folder record with a source path";
  if (!folder && (record.a.empty() || record.a[0] != '/')) return "a file record without a full source path";
  // Every component between the backslashes must be a plain name.
  size_t start = 1;
  size_t end = folder ? b.size() - 1 : b.size();
  while (start <= end) {
    size_t next = b.find('\\', start);
    if (next == std::string::npos || next > end) next = end;
    std::string name = b.substr(start, next - start);
    if (name.empty() || name == "." || name == "..") return "a disc path with an empty, \".\" or \"..\" name";
    if (IsFileListName(name)) return "a disc name reserved for the list files";
    start = next + 1;
  }
  return {};
}

std::optional<ProjectInfo> ReadProjectInfo(const std::string& path, size_t labelBytes) {
  platform::UniqueFile f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  uint8_t head[19];
  if (std::fread(head, 1, sizeof(head), f.get()) != sizeof(head)) return std::nullopt;
  uint32_t headerLength = platform::ReadLE32(head);
  long where = long(uint64_t(headerLength) + kPayloadLengthOffset);
  uint8_t length[4];
  if (std::fseek(f.get(), where, SEEK_SET) != 0 || std::ftell(f.get()) != where) return std::nullopt;
  ProjectInfo info;
  info.kind = head[4];
  if (std::fread(length, 1, 4, f.get()) == 4) info.payloadLength = platform::ReadLE32(length);
  std::string label(reinterpret_cast<const char*>(head + 5), kProjectLabelBytes);
  info.label = CutLabel(label, labelBytes);
  return info;
}

}  // namespace authoring
