#pragma once
// The main window's Erase command: the checks, the question, the erase job on a worker
// thread and the erase progress window fed by the window's timer 2.
#include <functional>

class CMP3CDDlg;

namespace erasecmd {

// Erase the disc in the window's current drive. byBurn: the Burn command asks for it after
// "the disc is not blank disc, erase it?" was answered OK, so "Are you sure to erase this
// disc?" is not asked again, and afterwards the tray is closed and the drive waited for
// until it is ready, so that the burn can go on. True only when the disc is blank now; every
// failure has been shown.
bool EraseWriterDisc(CMP3CDDlg& window, bool byBurn);

// Run work on a worker thread while the interface thread keeps handling events; answers
// work's answer once it has returned.
bool RunOffInterfaceThread(const std::function<bool()>& work);

}  // namespace erasecmd
