#pragma once
// Decoding of drive answers that carry their own structure: the full TOC (READ TOC format 2)
// and the CD-TEXT packs (format 5). Both take the answer as the drive gave it and the number
// of valid bytes, and never read past either the answer's length field or those bytes.
#include <cstddef>
#include <cstdint>

#include "kestrune/devcmd.h"
#include "kestrune/tocdata.h"

namespace kestrune {

// The sessions of a full-TOC answer (its 4-byte header included).
SessionInfo SessionsFromFullToc(const uint8_t* answer, size_t validBytes);

// Fill text from a CD-TEXT answer (its 4-byte header included); text is cleared first.
// Answers the number of packs used (0: no CD-TEXT).
int CdTextFromAnswer(const uint8_t* answer, size_t validBytes, FS_CDTEXT_INFO& text);

}  // namespace kestrune
