#include "shell/core/string_table.h"

#include <array>

#include "pellucor/burnmanabase.h"

namespace shell {
namespace {

constexpr std::array<const char*, kLastStringId + 1> kStrings = {
    "",
    "Device not Ready,Please try again!",
    "There is no device, abort!",
    "This device can't support erase!",
    "Blank Disc",
    "This is not valid image File!",
    "Record CD by MicroPhone",
    "Burn the mp3 or wave files to Audio CD",
    "Burn the files to data disc or DVD disc",
    "Burn the mp3 files to mp3 data disc",
    "Analyse the cd and dvd disc",
    "Copy CD and DVD disc",
    "Refresh the current window",
    "Save the current window data",
    "Record sound",
    "Open the TVD file",
    "New TVD file",
    "Save the TVD file",
    "Add files to be burn",
    "start to Burn",
    "Analyse the CD and DVD disc",
    "Analyse the data of the sector in the cd or dvd disc",
    "Analyse the information of the device",
    "Erase the CDRW or DVDRW",
    "Eject the disc",
    "Write file is failed!",
    "Are you sure to erase this disc?",
    "Erase error!",
    "Get the capacity of black Disc error! please retry!",
    "Audio CD can't be burnd in this disc, abort!",
    "The file name to be save is same as the selected image file name, please save another!",
    "the Capacity of this disc is not enough! please retry!",
    "The file already exist, cover the file : %s ?",
    "Erase MED_DVDminusRAM false!",
    "This disc can't be erased!",
    "This is not a CD-RW Device , abort!",
    "the disc can't be burnd, abort!",
    "The folder already exist, cover the folder : %s ?",
    "the disc is not blank disc, erase it?",
    "Read disc information error, please retry!",
    "Insert new folder error! please retry.",
    "the Folder is already exist!",
    "failed to change the folder name , please retry!",
    "the file is already exist!",
    "AUDIO CD maximum number of songs is 99 !",
    "Sorry, some files can't be decode now !\nPlease select another file.",
    "No record sound, please record first!",
    "Are you sure to cancel it?",
    "Close the disc",
    "Save this TVD file?",
    BurnManaBase::kBurnFailedMessage,  // the engine reports a failed write with the same text
    "Can't record sound at this disc, please try again!",
    "This disc already closed! please erase it and try again",
    "Processing...",
    "help",
    "Not find appropriate Device!",
    "This disc has not enough space to record, please try again!",
    "The disc space is full, already closed disc!",
    "Open audio output device error, please try again!",
    "Erasing......",
    "Error happened when get the capacity of disc , please try again!",
    "This path can't create file, please try again!",
    "the source disc is blank disc, copy abort!",
    "Copy disc over!",
    "Exit",
};

}  // namespace

std::string LoadString(int id) {
  if (id < kFirstStringId || id > kLastStringId) return {};
  return kStrings[id];
}

std::string FormatString(int id, const std::string& argument) {
  std::string text = LoadString(id);
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

}  // namespace shell
