#pragma once
// Disc image files other programs make, turned into discs of the software drive: cue sheets
// with their BIN files, NRG images, raw 2352-byte IMG images, VCD virtual-drive images. Sector data is
// read from the files when asked, never loaded whole.
#include <memory>
#include <string>
#include <vector>

#include "kestrune/softdisc.h"

namespace kestrune::image {

enum class ImageKind { Unknown, PlainIso, RawImg, Cue, Nrg, Vcd };

// What the file holds, told by its content (and, for cue sheets, its extension).
ImageKind Detect(const std::string& path);

// Open an image of any kind above as a pressed disc (CD-ROM, or DVD-ROM for plain images
// larger than a CD). On failure: nullptr and a reason naming the file and the line or offset.
std::unique_ptr<soft::Disc> Open(const std::string& path, std::string& error);

// The readers, one per format.
// A cue sheet's FILE lines name files in the sheet's folder or below it. A FILE path that is
// absolute or climbs out with ".." (a sheet from elsewhere could name any file of the user's)
// is taken only when the user named that file too (namedFiles); otherwise a file of the same
// name beside the sheet is used, or the sheet is refused.
std::unique_ptr<soft::Disc> OpenCue(const std::string& path, std::string& error,
                                    const std::vector<std::string>& namedFiles);
std::unique_ptr<soft::Disc> OpenCue(const std::string& path, std::string& error);
std::unique_ptr<soft::Disc> OpenNrg(const std::string& path, std::string& error);
std::unique_ptr<soft::Disc> OpenRawImg(const std::string& path, std::string& error);
std::unique_ptr<soft::Disc> OpenVcd(const std::string& path, std::string& error);

// Where the ISO 9660 volume of a VCD file starts (bytes), or -1.
long long VcdVolumeOffset(const std::string& path);

}  // namespace kestrune::image
