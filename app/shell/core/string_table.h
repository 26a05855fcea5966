#pragma once
// The program's string table: every message box text and button tooltip, by number (1 to 64).
// Qt-free, so that workers of the burn and copy code can show the same texts.
#include <string>

namespace shell {

enum StringId : int {
  IDS_DEVICE_NOT_READY = 1,
  IDS_NO_DEVICE = 2,
  IDS_DEVICE_CANNOT_ERASE = 3,
  IDS_BLANK_DISC = 4,
  IDS_INVALID_IMAGE = 5,
  // Tooltips of the main window's buttons, in the order of its control table.
  IDS_TIP_CDRIP = 6,
  IDS_TIP_AUDIOCD = 7,
  IDS_TIP_DATACD = 8,
  IDS_TIP_DO3ZU = 9,
  IDS_TIP_CDANALYSE = 10,
  IDS_TIP_DISCCOPY = 11,
  IDS_TIP_REF = 12,
  IDS_TIP_SAVE = 13,
  IDS_TIP_RECORD = 14,
  IDS_TIP_OPENB = 15,
  IDS_TIP_NEWB = 16,
  IDS_TIP_SAVEB = 17,
  IDS_TIP_ADD = 18,
  IDS_TIP_BURN = 19,
  IDS_TIP_ANACD = 20,
  IDS_TIP_ANASE = 21,
  IDS_TIP_ANADE = 22,
  IDS_TIP_ERASE = 23,
  IDS_TIP_EJECT = 24,
  IDS_WRITE_FILE_FAILED = 25,
  IDS_CONFIRM_ERASE = 26,
  IDS_ERASE_ERROR = 27,
  IDS_BLANK_CAPACITY_ERROR = 28,
  IDS_AUDIO_CD_WRONG_DISC = 29,
  IDS_SAME_AS_IMAGE_FILE = 30,
  IDS_CAPACITY_NOT_ENOUGH = 31,
  IDS_COVER_FILE = 32,  // "%s": the file name
  IDS_ERASE_DVDRAM_FAILED = 33,
  IDS_DISC_CANNOT_ERASE = 34,
  IDS_NOT_WRITER = 35,
  IDS_DISC_CANNOT_BURN = 36,
  IDS_COVER_FOLDER = 37,  // "%s": the folder name
  IDS_ERASE_NOT_BLANK = 38,
  IDS_READ_DISC_INFO_ERROR = 39,
  IDS_INSERT_FOLDER_ERROR = 40,
  IDS_FOLDER_EXISTS = 41,
  IDS_RENAME_FOLDER_FAILED = 42,
  IDS_FILE_EXISTS = 43,
  IDS_AUDIO_CD_MAX_SONGS = 44,
  IDS_CANNOT_DECODE = 45,
  IDS_NO_RECORDED_SOUND = 46,
  IDS_CONFIRM_CANCEL = 47,
  IDS_TIP_CLOSE = 48,
  IDS_SAVE_TVD = 49,
  IDS_BURN_FAILED = 50,
  IDS_CANNOT_RECORD_DISC = 51,
  IDS_DISC_CLOSED = 52,
  IDS_PROCESSING = 53,
  IDS_TIP_HELP = 54,
  IDS_NO_AUDIO_DEVICE = 55,
  IDS_NO_SPACE_TO_RECORD = 56,
  IDS_DISC_FULL_CLOSED = 57,
  IDS_AUDIO_OUTPUT_ERROR = 58,
  IDS_ERASING = 59,
  IDS_CAPACITY_ERROR = 60,
  IDS_PATH_CANNOT_CREATE = 61,
  IDS_SOURCE_BLANK = 62,
  IDS_COPY_OVER = 63,
  IDS_TIP_EXIT = 64,
};

inline constexpr int kFirstStringId = 1;
inline constexpr int kLastStringId = 64;

// The text of a string; empty for a number outside the table.
std::string LoadString(int id);

// The text of a string with its one "%s" replaced by argument (the cover questions).
std::string FormatString(int id, const std::string& argument);

}  // namespace shell
