#pragma once
// How the main window meets its task pages and the commands other parts of the program
// provide. Each page class (CDlgCDRip, CDlgAudioCD, CDlgDataCD, CDlgAnaly_CD,
// CDlgAnaly_Sector, CDlgAnaly_DevInfo, CDlgDiscCopy) derives from a Qt widget and from
// CTaskPage, and registers a factory for its kind with a static TaskPageRegistration in its
// own .cpp file. The window creates a page inside its frame on first use; a kind nobody has
// registered has no page, and the buttons that would act on it do nothing.
#include <QString>
#include <functional>

class QWidget;
class CDevCmdROM;
class CMP3CDDlg;

class CTaskPage {
 public:
  virtual ~CTaskPage() = default;
  // The page's widget (the page object itself).
  virtual QWidget* GetWindow() = 0;

  // Read the page from a drive: the ripping, analysis, sector and drive-information pages.
  virtual void Load(CDevCmdROM* drive) { (void)drive; }
  // The Save button: save the selected tracks, the analysis or the shown sector.
  virtual void Save() {}
  // Stop any audio playback (the ripping page).
  virtual void StopPlayback() {}
  // The Add button and the New button's clearing (the compilation pages).
  virtual void AddFiles() {}
  virtual void Clear() {}
  // The data page: its kind (3 MP3 disc, 2 data disc) and the main window it reports to.
  virtual void SetKind(int kind) { (void)kind; }
  virtual void SetMainWindow(CMP3CDDlg* window) { (void)window; }
  // The data page holds an opened image file instead of a compilation.
  virtual bool HoldsImageFile() const { return false; }
  // A file was added to the compilation: its length in bytes.
  virtual void OnFileAdded(long long bytes) { (void)bytes; }
  // The disc copy page: the writer chosen in the drive box, and re-reading its source.
  virtual void SetTargetDevice(CDevCmdROM* drive) { (void)drive; }
  virtual void RefreshSource() {}
  // The Burn button on the disc copy page: start the copy at the chosen speed multiple.
  virtual void Burn(int speedMultiple) { (void)speedMultiple; }
};

enum class PageKind { CDRip, AudioCD, DataCD, AnalyCD, AnalySector, AnalyDevInfo, DiscCopy };

// Makes a page as a child of the frame; the window owns what it answers.
using PageFactory = std::function<CTaskPage*(QWidget* frame)>;

void RegisterTaskPage(PageKind kind, PageFactory factory);
// The registered factory, or nullptr.
const PageFactory* FindTaskPage(PageKind kind);

struct TaskPageRegistration {
  TaskPageRegistration(PageKind kind, PageFactory factory) { RegisterTaskPage(kind, std::move(factory)); }
};

// Commands of the main window that other parts of the program provide (burning, erasing,
// projects, microphone recording). An unregistered command does nothing.
enum class MainCommand {
  Burn,         // the Burn button
  Erase,        // the Erase button
  OpenProject,  // the Open button
  SaveProject,  // the Save-project button, and Yes to "Save this TVD file?"
  MicRecord,    // run the microphone recording window on the window's current drive
};

using CommandHandler = std::function<void(CMP3CDDlg& window)>;

void RegisterMainCommand(MainCommand command, CommandHandler handler);
const CommandHandler* FindMainCommand(MainCommand command);

struct MainCommandRegistration {
  MainCommandRegistration(MainCommand command, CommandHandler handler) {
    RegisterMainCommand(command, std::move(handler));
  }
};
