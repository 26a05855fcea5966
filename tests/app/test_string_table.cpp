// The string table and the message-box service, without a window.
#include <gtest/gtest.h>

#include <thread>

#include "shell/core/message_box.h"
#include "shell/core/string_table.h"

using namespace shell;

TEST(StringTable, EveryNumberFromOneToSixtyFourHasItsText) {
  for (int id = kFirstStringId; id <= kLastStringId; ++id) EXPECT_FALSE(LoadString(id).empty()) << id;
  EXPECT_EQ(LoadString(0), "");
  EXPECT_EQ(LoadString(65), "");
  EXPECT_EQ(LoadString(-3), "");
}

TEST(StringTable, TextsAsTheProgramShowsThem) {
  const std::pair<int, const char*> cases[] = {
      {1, "Device not Ready,Please try again!"},
      {2, "There is no device, abort!"},
      {4, "Blank Disc"},
      {5, "This is not valid image File!"},
      {25, "Write file is failed!"},
      {31, "the Capacity of this disc is not enough! please retry!"},
      {33, "Erase MED_DVDminusRAM false!"},
      {34, "This disc can't be erased!"},
      {35, "This is not a CD-RW Device , abort!"},
      {36, "the disc can't be burnd, abort!"},
      {38, "the disc is not blank disc, erase it?"},
      {39, "Read disc information error, please retry!"},
      {44, "AUDIO CD maximum number of songs is 99 !"},
      {49, "Save this TVD file?"},
      {50, "Burn file is failed! please try again."},
      {51, "Can't record sound at this disc, please try again!"},
      {52, "This disc already closed! please erase it and try again"},
      {55, "Not find appropriate Device!"},
      {56, "This disc has not enough space to record, please try again!"},
      {57, "The disc space is full, already closed disc!"},
      {58, "Open audio output device error, please try again!"},
      {60, "Error happened when get the capacity of disc , please try again!"},
      {61, "This path can't create file, please try again!"},
      {62, "the source disc is blank disc, copy abort!"},
      {63, "Copy disc over!"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(LoadString(id), text) << id;
}

TEST(StringTable, TooltipsOfTheMainWindowInTableOrder) {
  const std::pair<int, const char*> cases[] = {
      {6, "Record CD by MicroPhone"},
      {7, "Burn the mp3 or wave files to Audio CD"},
      {8, "Burn the files to data disc or DVD disc"},
      {9, "Burn the mp3 files to mp3 data disc"},
      {10, "Analyse the cd and dvd disc"},
      {11, "Copy CD and DVD disc"},
      {12, "Refresh the current window"},
      {13, "Save the current window data"},
      {14, "Record sound"},
      {15, "Open the TVD file"},
      {16, "New TVD file"},
      {17, "Save the TVD file"},
      {18, "Add files to be burn"},
      {19, "start to Burn"},
      {20, "Analyse the CD and DVD disc"},
      {21, "Analyse the data of the sector in the cd or dvd disc"},
      {22, "Analyse the information of the device"},
      {23, "Erase the CDRW or DVDRW"},
      {24, "Eject the disc"},
      {48, "Close the disc"},
      {54, "help"},
      {64, "Exit"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(LoadString(id), text) << id;
}

TEST(StringTable, CoverQuestionsTakeTheName) {
  EXPECT_EQ(FormatString(IDS_COVER_FILE, "song.mp3"), "The file already exist, cover the file : song.mp3 ?");
  EXPECT_EQ(FormatString(IDS_COVER_FOLDER, "Photos"), "The folder already exist, cover the folder : Photos ?");
  EXPECT_EQ(FormatString(IDS_COPY_OVER, "x"), "Copy disc over!");
}

TEST(MessageBoxes, ScriptedAnswersInOrderThenTheDefault) {
  ScriptedMessageBoxes script({IDYES, IDCANCEL});
  EXPECT_EQ(MessageFromTable(IDS_SAVE_TVD, MB_YESNOCANCEL | MB_ICONQUESTION), IDYES);
  EXPECT_EQ(MessageFromText("Go on?", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
  // The script has run out: nobody answers, so the box gets its safe answer.
  EXPECT_EQ(MessageFromTable(IDS_DEVICE_NOT_READY), IDOK);
  EXPECT_EQ(MessageFromText("Sure?", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(MessageFromText("Retry?", MB_RETRYCANCEL), IDCANCEL);
  const auto requests = script.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].text, "Save this TVD file?");
  EXPECT_EQ(requests[0].stringId, IDS_SAVE_TVD);
  EXPECT_EQ(requests[0].style, unsigned(MB_YESNOCANCEL | MB_ICONQUESTION));
  EXPECT_EQ(requests[1].stringId, 0);
  EXPECT_EQ(requests[2].style, unsigned(MB_OK | MB_ICONINFORMATION));
}

TEST(MessageBoxes, ScriptsNestAndRestoreTheirPredecessor) {
  ScriptedMessageBoxes outer({IDNO});
  {
    ScriptedMessageBoxes inner({IDYES});
    EXPECT_EQ(MessageFromTable(IDS_SAVE_TVD, MB_YESNO), IDYES);
  }
  EXPECT_EQ(MessageFromTable(IDS_SAVE_TVD, MB_YESNO), IDNO);
  EXPECT_EQ(outer.Texts(), std::vector<std::string>{"Save this TVD file?"});
}

TEST(MessageBoxes, WorkersAskFromTheirOwnThreads) {
  ScriptedMessageBoxes script;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([] {
      for (int n = 0; n < 25; ++n) MessageFromTable(IDS_BURN_FAILED);
    });
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(script.Requests().size(), 100u);
}
