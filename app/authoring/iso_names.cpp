#include "authoring/iso_names.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/textconv.h"

namespace authoring {
namespace {

constexpr size_t kBaseBytes = 8;
constexpr size_t kExtensionBytes = 3;

struct Split {
  std::string base, extension;
  bool hasDot = false;
};

Split SplitName(const std::string& name, bool isFolder) {
  Split split;
  size_t dot = isFolder ? std::string::npos : name.find_last_of('.');
  if (dot == std::string::npos) {
    split.base = name;
  } else {
    split.base = name.substr(0, dot);
    split.extension = name.substr(dot + 1);
    split.hasDot = true;
  }
  return split;
}

// The identifier with number n (0: the name unchanged when its base fits).
std::string Shape(const Split& split, unsigned n) {
  std::string base;
  if (n == 0) {
    base = split.base;
  } else {
    std::string tilde = "~" + std::to_string(n);
    size_t keep = tilde.size() < kBaseBytes ? kBaseBytes - tilde.size() : 0;
    base = std::string(platform::Utf8Prefix(split.base, keep)) + tilde;
  }
  if (!split.hasDot) return base;
  return base + "." + std::string(platform::Utf8Prefix(split.extension, kExtensionBytes));
}

std::string FoldCase(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::u16string FoldCase(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return out;
}


template <typename Char>
bool PaddedLess(const std::basic_string<Char>& a, const std::basic_string<Char>& b) {
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = i < a.size() ? static_cast<std::make_unsigned_t<Char>>(a[i]) : 0x20;
    auto y = i < b.size() ? static_cast<std::make_unsigned_t<Char>>(b[i]) : 0x20;
    if (x != y) return x < y;
  }
  return false;
}

template <typename Char>
bool IdentifierLess(const std::basic_string<Char>& a, const std::basic_string<Char>& b) {
  auto split = [](const std::basic_string<Char>& s) {
    size_t dot = s.find_last_of(Char('.'));
    if (dot == std::basic_string<Char>::npos) return std::pair{s, std::basic_string<Char>()};
    return std::pair{s.substr(0, dot), s.substr(dot + 1)};
  };
  auto [aBase, aExt] = split(a);
  auto [bBase, bExt] = split(b);
  if (PaddedLess(aBase, bBase)) return true;
  if (PaddedLess(bBase, aBase)) return false;
  if (PaddedLess(aExt, bExt)) return true;
  if (PaddedLess(bExt, aExt)) return false;
  return a < b;
}

// Requests in disc-name order, so that the same compilation always gets the same names.
std::vector<size_t> NameOrder(const std::vector<NameRequest>& entries) {
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].name != entries[b].name) return entries[a].name < entries[b].name;
    return entries[a].isFolder && !entries[b].isFolder;
  });
  return order;
}

// The Joliet name cut to n code units (0: whole) with an optional "~k" before the extension.
std::u16string JolietShape(const std::u16string& full, bool isFolder, unsigned k) {
  std::u16string tilde;
  if (k > 0)
    for (char c : "~" + std::to_string(k)) tilde += char16_t(c);
  if (full.size() + tilde.size() <= kMaxJolietUnits && k == 0) return full;
  size_t dot = isFolder ? std::u16string::npos : full.find_last_of(u'.');
  std::u16string base = full, extension;
  // Keep the extension when it leaves room for a base.
  if (dot != std::u16string::npos && dot > 0 && full.size() - dot + tilde.size() < kMaxJolietUnits / 2) {
    base = full.substr(0, dot);
    extension = full.substr(dot);
  }
  size_t room = kMaxJolietUnits - extension.size() - tilde.size();
  if (base.size() > room) {
    base.resize(room);
    // Never leave half of a surrogate pair.
    if (!base.empty() && base.back() >= 0xD800 && base.back() <= 0xDBFF) base.pop_back();
  }
  return base + tilde + extension;
}

}  // namespace

std::string IsoIdentifier(const std::string& name, bool isFolder) {
  Split split = SplitName(name, isFolder);
  return Shape(split, split.base.size() <= kBaseBytes ? 0 : 1);
}

std::vector<std::string> UniqueIsoIdentifiers(const std::vector<NameRequest>& entries) {
  std::vector<std::string> ids(entries.size());
  std::unordered_set<std::string> taken;
  std::vector<size_t> pending;
  auto order = NameOrder(entries);
  // Names that fit unchanged come first (a real name never yields to a shortened one), then
  // names whose base fits and whose extension is cut.
  std::vector<size_t> extensionCut;
  for (size_t i : order) {
    Split split = SplitName(entries[i].name, entries[i].isFolder);
    if (split.base.size() > kBaseBytes) pending.push_back(i);
    else if (split.extension.size() > kExtensionBytes) extensionCut.push_back(i);
    else if (std::string id = Shape(split, 0); taken.insert(FoldCase(id)).second) ids[i] = id;
    else pending.push_back(i);
  }
  for (size_t i : extensionCut) {
    std::string id = Shape(SplitName(entries[i].name, entries[i].isFolder), 0);
    if (taken.insert(FoldCase(id)).second) ids[i] = id;
    else pending.push_back(i);
  }
  std::vector<size_t> rank(entries.size());
  for (size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  std::sort(pending.begin(), pending.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
  // Then each shortened name takes the first free number of its shape.
  std::unordered_map<std::string, unsigned> nextNumber;
  for (size_t i : pending) {
    Split split = SplitName(entries[i].name, entries[i].isFolder);
    std::string shapeKey = FoldCase(Shape(split, 1));
    unsigned& n = nextNumber[shapeKey];
    if (n == 0) n = 1;
    for (;; ++n) {
      std::string id = Shape(split, n);
      if (taken.insert(FoldCase(id)).second) {
        ids[i] = id;
        ++n;
        break;
      }
    }
  }
  return ids;
}

std::vector<std::u16string> UniqueJolietIdentifiers(const std::vector<NameRequest>& entries) {
  std::vector<std::u16string> ids(entries.size());
  std::unordered_set<std::u16string> taken;
  std::vector<size_t> pending;
  auto order = NameOrder(entries);
  for (size_t i : order) {
    std::u16string full = ToUtf16Lossy(entries[i].name);
    if (full.size() <= kMaxJolietUnits && taken.insert(FoldCase(full)).second) ids[i] = full;
    else pending.push_back(i);
  }
  for (size_t i : pending) {
    std::u16string full = ToUtf16Lossy(entries[i].name);
    for (unsigned k = full.size() <= kMaxJolietUnits ? 1 : 0;; ++k) {
      std::u16string id = JolietShape(full, entries[i].isFolder, k);
      if (taken.insert(FoldCase(id)).second) {
        ids[i] = id;
        break;
      }
    }
  }
  return ids;
}

std::u16string ToUtf16Lossy(const std::string& text) {
  if (auto converted = platform::Utf8ToUtf16(text)) return *converted;
  std::string cleaned;
  for (size_t i = 0; i < text.size();) {
    size_t length = platform::Utf8CharLength(text, i);
    if (length == 0) {
      cleaned += '_';
      ++i;
    } else {
      cleaned.append(text, i, length);
      i += length;
    }
  }
  return platform::Utf8ToUtf16(cleaned).value_or(u"_");
}

bool IsoIdentifierLess(const std::string& a, const std::string& b) { return IdentifierLess(a, b); }
bool JolietIdentifierLess(const std::u16string& a, const std::u16string& b) { return IdentifierLess(a, b); }

}  // namespace authoring
