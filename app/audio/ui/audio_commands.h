#pragma once
// The main window's commands for the audio CD page: Burn, Open and Save of audio projects.
// The window's own Burn, Open and Save commands call these for mode 1 (and for an opened
// project of the audio kind); until such commands are registered, this file registers them.
#include <QString>
#include <functional>
#include <string>

class CMP3CDDlg;
class QWidget;

namespace audioui {

// Burn the audio page's tracks onto the current writer's CD-R or CD-RW through the burn job,
// with the checks before it, the erase of a rewritable disc that is not blank, and the progress
// window "Burning..." until the job ends or is cancelled.
void BurnAudioCompilation(CMP3CDDlg& window);

// Open an audio project: switch to the audio page and load its rows. False when the file is
// no audio project (nothing changes then).
bool OpenAudioProject(CMP3CDDlg& window, const std::string& path);

// Save the audio page's rows: to the project it came from, else to a file the user chooses
// ("AudioCD.tvd"). False when nothing was saved.
bool SaveAudioCompilation(CMP3CDDlg& window);

// How a project file is chosen (file dialogs; tests replace it): save true asks for a new
// name (defaultName given), false for an existing file. An empty answer is Cancel.
using ProjectFileChooser = std::function<QString(QWidget* parent, bool save, const QString& defaultName)>;
void SetProjectFileChooser(ProjectFileChooser chooser);

}  // namespace audioui
