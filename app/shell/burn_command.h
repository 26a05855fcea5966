#pragma once
// The main window's Burn command (registered as MainCommand::Burn): the checks before a burn,
// the "[Image File]" target, the burn on a worker behind the progress window fed by timer 1,
// and Cancel, which ends the whole burn. The window takes commands again only once the worker
// has ended; a second burn never starts beside a running one.
#include <QString>
#include <cstdint>

class CMP3CDDlg;
class CDevCmdRW;

namespace shell {

void OnBurn(CMP3CDDlg& window);
// True while a burn started by OnBurn runs.
bool BurnRuns();

// Step 8 of the checks: the writer holds a rewritable disc that is not blank and the user
// agreed to erase it. Answers whether the burn may go on. Erasing from here is not offered
// yet: the disc is refused with a message that says what to do.
bool EraseBeforeBurn(CMP3CDDlg& window, CDevCmdRW* writer);

// The status line of the burn's progress window: the file being written and, once enough is
// written to judge, the time left.
QString BurnStatusText(const QString& currentFile, uint64_t sectorsDone, uint64_t totalSectors, double seconds);

}  // namespace shell
