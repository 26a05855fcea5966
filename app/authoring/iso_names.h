#pragma once
// Names in the two hierarchies of a data disc. The primary (ISO 9660) identifiers keep their
// characters but take the 8.3 shape: a base of at most 8 bytes (longer ones become their first
// 6 bytes and "~1"), an extension of at most 3 bytes. Within one directory every primary
// identifier is unique without regard to letter case (~1, ~2, ... in the same shape), and no
// UTF-8 character is ever split. Joliet identifiers are the full names in UTF-16, cut to 103
// code units keeping the extension, and unique within their directory.
#include <cstddef>
#include <string>
#include <vector>

namespace authoring {

constexpr size_t kMaxJolietUnits = 103;

// The primary identifier of one name on its own (the first claimant's shape).
std::string IsoIdentifier(const std::string& name, bool isFolder);

struct NameRequest {
  std::string name;  // disc name (UTF-8)
  bool isFolder = false;
};
// Unique primary identifiers for the entries of one directory, in the requests' order.
std::vector<std::string> UniqueIsoIdentifiers(const std::vector<NameRequest>& entries);
// Unique Joliet identifiers for the entries of one directory, in the requests' order.
std::vector<std::u16string> UniqueJolietIdentifiers(const std::vector<NameRequest>& entries);

// UTF-16 of a UTF-8 name; bytes that are not UTF-8 become "_".
std::u16string ToUtf16Lossy(const std::string& text);

// Directory record order: the part before the last "." compared first, then the part after
// it, the shorter part padded with spaces.
bool IsoIdentifierLess(const std::string& a, const std::string& b);
bool JolietIdentifierLess(const std::u16string& a, const std::u16string& b);

}  // namespace authoring
