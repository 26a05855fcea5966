// The data and MP3 disc pages the program registers, in its main window, against software
// drives: adding by drop, dialog and paste, folders, renaming, deleting, totals, projects,
// image files, and burning through the window's Burn command, read back with outside tools.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "authoring/file_list.h"
#include "authoring/ui/dlg_data_cd.h"
#include "controls/file_dialogs.h"
#include "controls/list_ctrl_ex.h"
#include "iso_fixture.h"
#include "kestrune/devcmd.h"
#include "kestrune/mmc.h"
#include "kestrune/softdrive.h"
#include "platform/settings.h"
#include "shell/burn_command.h"
#include "shell/core/message_box.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"
#include "shell/project_commands.h"
#include "shell/skin.h"
#include "test_support.h"

namespace fs = std::filesystem;
using D = CMP3CDDlg;

// Texts of the window as text in messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
using isofixture::Q;
using isofixture::Tool;
using isofixture::WriteText;

namespace {

bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(1);
  }
  return true;
}

void Click(QWidget* button) {
  ASSERT_NE(button, nullptr);
  static_cast<QAbstractButton*>(button)->click();
}

// Acts on the next modal window for which act answers true (it is asked about every modal
// window that comes up until then), while the test's own call runs that window.
class ModalAnswer : public QObject {
 public:
  explicit ModalAnswer(std::function<bool(QWidget*)> act) : act_(std::move(act)) {
    timer_.setInterval(2);
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || done_) return;
      if (act_(modal)) {
        done_ = true;
        timer_.stop();
      }
    });
    timer_.start();
  }
  bool Done() const { return done_; }

 private:
  std::function<bool(QWidget*)> act_;
  QTimer timer_;
  bool done_ = false;
};

// Answers the window's open or save dialog with a path.
std::unique_ptr<ModalAnswer> AnswerFileDialog(const QString& objectName, const fs::path& path,
                                              QString* offered = nullptr) {
  return std::make_unique<ModalAnswer>([=](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog || dialog->objectName() != objectName) return false;
    if (offered) *offered = dialog->selectedFiles().value(0);
    dialog->selectFile(QString::fromStdString(path.string()));
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    return true;
  });
}

std::map<std::string, std::string> Extract(const fs::path& iso, const fs::path& into) {
  fs::create_directories(into);
  auto r = Tool("bsdtar -xf " + Q(iso) + " -C " + Q(into));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return isofixture::TreeContents(into);
}

// Every file of an image as isoinfo reads it through the Joliet names: path -> contents.
std::map<std::string, std::string> IsoinfoFiles(const fs::path& iso) {
  std::map<std::string, std::string> files;
  auto list = Tool("isoinfo -J -l -i " + Q(iso));
  EXPECT_EQ(list.exitCode, 0) << list.err;
  std::istringstream lines(list.out);
  std::string line, folder;
  const std::string heading = "Directory listing of ";
  while (std::getline(lines, line)) {
    if (line.rfind(heading, 0) == 0) {
      folder = line.substr(heading.size());
      continue;
    }
    // A file's line: "----------   0    0    0     5 Dec 13 2026 [     38 00]  b.txt ".
    const size_t name = line.find("]  ");
    if (line.empty() || line[0] != '-' || name == std::string::npos) continue;
    std::string path = folder + line.substr(name + 3);
    while (!path.empty() && path.back() == ' ') path.pop_back();
    auto read = Tool("isoinfo -J -i " + Q(iso) + " -x " + testsupport::ShellQuote(path));
    EXPECT_EQ(read.exitCode, 0) << path << ": " << read.err;
    files[path.substr(1)] = read.out;
  }
  return files;
}

// The file system written on a drive's disc, read back through the drive as an image: the
// volume's size from its primary descriptor, then every sector of it.
fs::path ReadBackDisc(CDevCmdROM* drive, const fs::path& image) {
  namespace mmc = kestrune::mmc;
  constexpr long kDescriptor = 16;
  constexpr size_t kVolumeSpaceSize = 80;
  // The burn opened the tray at its end.
  EXPECT_EQ(drive->Eject(false), 0u);
  std::vector<uint8_t> sector(mmc::kUserDataSize);
  EXPECT_EQ(drive->ReadCD_10(sector.data(), mmc::kUserDataSize, 1, kDescriptor), 0u);
  const uint32_t sectors = uint32_t(sector[kVolumeSpaceSize]) | uint32_t(sector[kVolumeSpaceSize + 1]) << 8 |
                           uint32_t(sector[kVolumeSpaceSize + 2]) << 16 | uint32_t(sector[kVolumeSpaceSize + 3]) << 24;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> block(16 * mmc::kUserDataSize);
  for (uint32_t done = 0; done < sectors;) {
    const uint32_t n = std::min<uint32_t>(16, sectors - done);
    if (drive->ReadCD_10(block.data(), n * mmc::kUserDataSize, n, long(done)) != 0) {
      ADD_FAILURE() << "read failed at " << done;
      break;
    }
    bytes.insert(bytes.end(), block.begin(), block.begin() + long(n * mmc::kUserDataSize));
    done += n;
  }
  testsupport::WriteFileBytes(image, bytes);
  return image;
}

std::map<std::string, std::string> FilesOnly(const std::map<std::string, std::string>& tree) {
  std::map<std::string, std::string> files;
  for (const auto& [path, contents] : tree)
    if (!path.ends_with("/")) files[path] = contents;
  return files;
}

std::map<std::string, std::string> Prefixed(const std::string& prefix, const std::map<std::string, std::string>& tree) {
  std::map<std::string, std::string> out;
  for (const auto& [path, contents] : tree) out[prefix + path] = contents;
  return out;
}

// The names and sizes of a tree, for messages.
std::string Keys(const std::map<std::string, std::string>& tree) {
  std::string keys;
  for (const auto& [path, contents] : tree) keys += path + "(" + std::to_string(contents.size()) + ") ";
  return keys;
}

class DataPage : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::SetProgramFolder(fs::path(TORVIK_BINARY_DIR) / "app");
    platform::Settings::Instance().Remove("Skin");
    // The sources: a nested tree, a second folder, loose files.
    WriteText(dir_ / "src" / "top.txt", "at the top\n");
    isofixture::WriteRandomFile(dir_ / "src" / "sub" / "data.bin", 70000, 7);
    WriteText(dir_ / "src" / "sub" / "deeper" / "leaf.txt", "leaf\n");
    fs::create_directories(dir_ / "src" / "empty");
    WriteText(dir_ / "more" / "notes.txt", "more notes\n");
    isofixture::WriteRandomFile(dir_ / "loose.bin", 5000, 9);
  }
  void TearDown() override {
    DevDeque::Instance().Clear();
    shell::SetProgramFolder({});
    shell::SetSkinColorRef(shell::kDefaultSkinColor);
  }
  // D: CD-R, E: DVD+RW.
  void UseDrives() {
    std::string error;
    ASSERT_TRUE(DevDeque::Instance().InitWith({"writer:cdr:" + (dir_ / "cdr.tvdisc").string(),
                                               "writer:dvdplusrw:" + (dir_ / "dvd.tvdisc").string()},
                                              false, error))
        << error;
  }
  // The page of a task, shown by its task button.
  CDlgDataCD* Show(CMP3CDDlg& window, int mode) {
    Click(window.Control(mode == D::kModeMp3 ? D::IDC_DO3ZU : D::IDC_DATACD));
    return dynamic_cast<CDlgDataCD*>(window.GetPage(mode));
  }
  void SelectDrive(CMP3CDDlg& window, const QString& startsWith) {
    for (int i = 0; i < window.DriveBox()->count(); ++i) {
      if (window.DriveBox()->itemText(i).startsWith(startsWith)) {
        window.DriveBox()->setCurrentIndex(i);
        window.OnDriveSelChange();
        return;
      }
    }
    ADD_FAILURE() << "no drive " << startsWith.toStdString();
  }
  // A drop of these files onto a widget's viewport at pos, as a file manager makes it.
  void Drop(QWidget* viewport, QPoint pos, const std::vector<fs::path>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    data.setUrls(urls);
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The add runs from the event loop, behind its progress window.
    QCoreApplication::processEvents();
  }
  QStringList TreeTexts(CDlgDataCD* page) {
    QStringList texts;
    std::function<void(QTreeWidgetItem*, QString)> walk = [&](QTreeWidgetItem* item, QString indent) {
      texts << indent + item->text(0);
      for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), indent + "  ");
    };
    for (int i = 0; i < page->Tree()->topLevelItemCount(); ++i) walk(page->Tree()->topLevelItem(i), "");
    return texts;
  }
  QStringList Rows(CDlgDataCD* page, int column = CDlgDataCD::kColName) {
    QStringList rows;
    for (int i = 0; i < page->List()->GetItemCount(); ++i) rows << page->List()->GetItemText(i, column);
    return rows;
  }
  void SelectFolder(CDlgDataCD* page, const std::string& discPath) {
    QTreeWidgetItem* item = page->ItemAt(discPath);
    ASSERT_NE(item, nullptr) << discPath;
    page->Tree()->setCurrentItem(item);
  }
  int RowOf(CDlgDataCD* page, const QString& name) {
    for (int i = 0; i < page->List()->GetItemCount(); ++i)
      if (page->List()->GetItemText(i, CDlgDataCD::kColName) == name) return i;
    return -1;
  }
  // The expected disc: the tree src under "src", loose.bin in the root.
  std::map<std::string, std::string> ExpectedFiles() {
    auto files = FilesOnly(Prefixed("src/", isofixture::TreeContents(dir_ / "src")));
    auto loose = testsupport::ReadFileBytes(dir_ / "loose.bin");
    files["loose.bin"] = std::string(loose.begin(), loose.end());
    return files;
  }
  // The page holds src and loose.bin, added by drops onto the list.
  void AddSources(CDlgDataCD* page) {
    Drop(page->List()->viewport(), QPoint(20, 20), {dir_ / "src", dir_ / "loose.bin"});
    ASSERT_TRUE(WaitFor([&] { return page->TotalFiles() == 4; })) << page->TotalFiles();
  }
  // The disc of a software writer, read back through the window's drive.
  fs::path ExportDisc(const char* letter, const std::string& name) {
    return ReadBackDisc(DevDeque::Instance().GetDevice(static_cast<unsigned char>(letter[0] - 'A')),
                        dir_ / (name + ".iso"));
  }
  void ExpectDisc(const fs::path& iso, const std::string& name) {
    const auto expected = ExpectedFiles();
    const auto extracted = FilesOnly(Extract(iso, dir_ / ("x-" + name)));
    EXPECT_TRUE(extracted == expected) << Keys(extracted) << " instead of " << Keys(expected);
    const auto read = IsoinfoFiles(iso);
    EXPECT_TRUE(read == expected) << Keys(read) << " instead of " << Keys(expected);
    EXPECT_NE(Tool("isoinfo -d -i " + Q(iso)).out.find("Volume id: DataCD"), std::string::npos);
  }

  testsupport::TempDir dir_;
  shell::ScriptedMessageBoxes messages_;
};

}  // namespace

// The program's registrations are the ones the window uses: every page kind the program has
// registered is made by the window as the program's own class, and every command it has
// registered is there. Kinds and commands nobody registers leave the frame empty and the
// buttons idle.
TEST_F(DataPage, EveryRegisteredPageAndCommandIsTheProgramsOwn) {
  UseDrives();
  struct PageOf {
    PageKind kind;
    std::vector<int> modes;
    const char* className;  // "" when the program has no such page yet
  } pages[] = {
      {PageKind::CDRip, {D::kModeCDRip}, ""},
      {PageKind::AudioCD, {D::kModeAudioCD}, ""},
      {PageKind::DataCD, {D::kModeMp3, D::kModeData}, "CDlgDataCD"},
      {PageKind::AnalyCD, {D::kModeAnalyCD}, ""},
      {PageKind::AnalySector, {D::kModeAnalySector}, ""},
      {PageKind::AnalyDevInfo, {D::kModeDevInfo}, ""},
      {PageKind::DiscCopy, {D::kModeDiscCopy}, ""},
  };
  CMP3CDDlg window;
  for (const auto& page : pages) {
    const bool registered = FindTaskPage(page.kind) != nullptr;
    for (int mode : page.modes) {
      window.SwitchMode(mode);
      CTaskPage* made = window.GetPage(mode);
      EXPECT_EQ(made != nullptr, registered) << mode;
      if (!made) continue;
      EXPECT_EQ(made->GetWindow()->parentWidget(), window.Control(D::IDC_FRAME)) << mode;
      // A page another part adds later is checked by its own kind's name here.
      if (*page.className) {
        EXPECT_STREQ(made->GetWindow()->metaObject()->className(), page.className) << mode;
      }
    }
  }
  // The pages this program has: the data page for both of its tasks, each of its kind.
  ASSERT_NE(FindTaskPage(PageKind::DataCD), nullptr);
  EXPECT_EQ(dynamic_cast<CDlgDataCD*>(window.GetPage(D::kModeMp3))->GetKind(), CDlgDataCD::kKindMp3);
  EXPECT_EQ(dynamic_cast<CDlgDataCD*>(window.GetPage(D::kModeData))->GetKind(), CDlgDataCD::kKindData);
  // The commands this program has.
  for (MainCommand command : {MainCommand::Burn, MainCommand::OpenProject, MainCommand::SaveProject})
    EXPECT_NE(FindMainCommand(command), nullptr) << int(command);
  // A mode whose page is missing shows an empty frame, and its buttons do nothing.
  for (int mode = 0; mode < D::kModeCount; ++mode) {
    if (window.GetPage(mode)) continue;
    window.SwitchMode(mode);
    for (int button : {D::IDC_SAVE, D::IDC_REF, D::IDC_ADD})
      if (window.Control(button)->isVisible()) Click(window.Control(button));
  }
  EXPECT_TRUE(messages_.Requests().empty()) << messages_.Texts().front();
}

// A nested tree dropped from a file manager onto the list, a folder chosen in the Add dialog,
// a file dropped onto a tree item: the tree shows the folders, the list the selected folder's
// contents in its four columns, the totals count every file.
TEST_F(DataPage, AddsByDropAndByTheAddDialog) {
  UseDrives();
  CMP3CDDlg window;
  window.show();
  CDlgDataCD* page = Show(window, D::kModeData);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(TreeTexts(page), QStringList{"DataCD"});
  EXPECT_EQ(page->TotalFilesLabel()->text(), "Total files: 0");
  EXPECT_EQ(page->TotalSizeLabel()->text(), "Total size: 0 M");

  AddSources(page);
  EXPECT_EQ(TreeTexts(page), (QStringList{"DataCD", "  src", "    empty", "    sub", "      deeper"}));
  EXPECT_EQ(Rows(page), (QStringList{"src", "loose.bin"}));
  EXPECT_EQ(Rows(page, CDlgDataCD::kColPath), (QStringList{"", QString::fromStdString((dir_ / "loose.bin").string())}));
  EXPECT_EQ(Rows(page, CDlgDataCD::kColSize), (QStringList{"", "5000"}));
  EXPECT_EQ(Rows(page, CDlgDataCD::kColType), (QStringList{"", "File"}));
  EXPECT_EQ(page->List()->headerItem()->text(0), "NAME");
  EXPECT_EQ(page->List()->headerItem()->text(3), "TYPE");
  const long long bytes = 11 + 70000 + 5 + 5000;
  EXPECT_EQ(page->TotalBytes(), bytes);
  EXPECT_EQ(page->TotalFilesLabel()->text(), "Total files: 4");
  EXPECT_EQ(page->TotalSizeLabel()->text(), QString::asprintf("Total size: %.2f M", bytes / 1048576.0));

  // The Add dialog: a folder chosen there lands in the selected folder.
  SelectFolder(page, "\\src\\sub");
  ModalAnswer dialog([&](QWidget* modal) {
    auto* open = qobject_cast<CMyOpenDlg*>(modal);
    if (!open) return false;
    open->setDirectory(QString::fromStdString(dir_.path().string()));
    open->selectFile(QStringLiteral("more"));
    QMetaObject::invokeMethod(open, "accept", Qt::QueuedConnection);
    return true;
  });
  Click(window.Control(D::IDC_ADD));
  ASSERT_TRUE(dialog.Done());
  EXPECT_EQ(page->TotalFiles(), 5u);
  EXPECT_EQ(TreeTexts(page), (QStringList{"DataCD", "  src", "    empty", "    sub", "      deeper", "      more"}));
  EXPECT_EQ(Rows(page), (QStringList{"deeper", "more", "data.bin"}));

  // A file dropped onto a tree item goes into that folder.
  QTreeWidgetItem* empty = page->ItemAt("\\src\\empty");
  ASSERT_NE(empty, nullptr);
  const QPoint onEmpty = page->Tree()->visualItemRect(empty).center();
  Drop(page->Tree()->viewport(), onEmpty, {dir_ / "more" / "notes.txt"});
  ASSERT_TRUE(WaitFor([&] { return page->TotalFiles() == 6; }));
  SelectFolder(page, "\\src\\empty");
  EXPECT_EQ(Rows(page), QStringList{"notes.txt"});

  // The same file again: "cover" answered No adds nothing.
  messages_.Answer(shell::IDNO);
  Drop(page->Tree()->viewport(), onEmpty, {dir_ / "more" / "notes.txt"});
  ASSERT_TRUE(WaitFor([&] { return messages_.Requests().size() == 1; }));
  EXPECT_EQ(messages_.Texts()[0], "The file already exist, cover the file : notes.txt ?");
  QTest::qWait(20);
  EXPECT_EQ(page->TotalFiles(), 6u);
}

// Paste takes the file addresses a file manager puts on the clipboard; the MP3 page takes
// only MP3 files of them.
TEST_F(DataPage, PasteAddsFilesAndTheMp3PageOnlyMp3Files) {
  UseDrives();
  WriteText(dir_ / "music" / "a.mp3", "first");
  WriteText(dir_ / "music" / "Album" / "b.MP3", "second");
  WriteText(dir_ / "music" / "Album" / "cover.jpg", "not music");
  CMP3CDDlg window;
  CDlgDataCD* page = Show(window, D::kModeMp3);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(TreeTexts(page), QStringList{"Do3ZU"});
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "music" / "a.mp3").string())),
                 QUrl::fromLocalFile(QString::fromStdString((dir_ / "music" / "Album").string())),
                 QUrl::fromLocalFile(QString::fromStdString((dir_ / "loose.bin").string()))});
  QApplication::clipboard()->setMimeData(data);
  page->Tree()->setFocus();
  QTest::keyClick(page->Tree(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(page->TotalFiles(), 2u);
  EXPECT_EQ(Rows(page), (QStringList{"Album", "a.mp3"}));
  SelectFolder(page, "\\Album");
  EXPECT_EQ(Rows(page), QStringList{"b.MP3"});
}

// New folders, renaming in the tree and the list, deleting: the totals follow, to exactly 0.
TEST_F(DataPage, FoldersRenamingAndDeleting) {
  UseDrives();
  CMP3CDDlg window;
  window.show();
  CDlgDataCD* page = Show(window, D::kModeData);
  ASSERT_NE(page, nullptr);
  // Three new folders in one place.
  for (int i = 0; i < 3; ++i) {
    SelectFolder(page, "");
    page->OnNewFolder(CDlgDataCD::kFromTree);
  }
  EXPECT_EQ(TreeTexts(page), (QStringList{"DataCD", "  NewFolder", "  NewFolder1", "  NewFolder2"}));
  // The last one is being edited: its new name is taken when the edit ends.
  QTreeWidgetItem* editing = page->Tree()->currentItem();
  ASSERT_EQ(editing->text(0), "NewFolder2");
  QLineEdit* editor = nullptr;
  for (auto* open : page->Tree()->findChildren<QLineEdit*>())
    if (open->isVisible()) editor = open;
  ASSERT_NE(editor, nullptr);
  editor->setText("Photos");
  // The user clicks elsewhere: the edit ends with the text typed.
  SelectFolder(page, "");
  EXPECT_EQ(TreeTexts(page), (QStringList{"DataCD", "  NewFolder", "  NewFolder1", "  Photos"}));
  EXPECT_TRUE(fs::is_directory(fs::path(page->GetCompilationFolder()) / "Photos"));

  // A sibling's name in another letter case is refused; the old name stays.
  page->RenameTreeItem(page->ItemAt("\\NewFolder"), "PHOTOS");
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"the Folder is already exist!"});
  EXPECT_NE(page->ItemAt("\\NewFolder"), nullptr);
  // The root's text is the label only.
  page->RenameTreeItem(page->ItemAt(""), "Holiday");
  EXPECT_EQ(page->Tree()->topLevelItem(0)->text(0), "Holiday");

  // A folder made from the list is edited in the list.
  SelectFolder(page, "\\Photos");
  Drop(page->List()->viewport(), QPoint(10, 10), {dir_ / "loose.bin", dir_ / "more" / "notes.txt"});
  ASSERT_TRUE(WaitFor([&] { return page->TotalFiles() == 2; }));
  page->OnNewFolder(CDlgDataCD::kFromList);
  ASSERT_TRUE(page->List()->IsEditing());
  page->List()->TitleEditor()->setText("Beach");
  QTest::keyClick(page->List()->TitleEditor(), Qt::Key_Return);
  EXPECT_EQ(Rows(page), (QStringList{"Beach", "loose.bin", "notes.txt"}));
  EXPECT_NE(page->ItemAt("\\Photos\\Beach"), nullptr);
  // Renaming a file: to its neighbour's name is refused, to a free name changes its disc name.
  page->RenameListRow(RowOf(page, "notes.txt"), "LOOSE.BIN");
  EXPECT_EQ(messages_.Texts().back(), "the file is already exist!");
  page->List()->SelectRow(RowOf(page, "notes.txt"));
  page->List()->EditTitle(RowOf(page, "notes.txt"));
  page->List()->TitleEditor()->setText("readme.txt");
  QTest::keyClick(page->List()->TitleEditor(), Qt::Key_Return);
  EXPECT_EQ(Rows(page), (QStringList{"Beach", "loose.bin", "readme.txt"}));
  EXPECT_EQ(Rows(page, CDlgDataCD::kColPath)[2], QString::fromStdString((dir_ / "more" / "notes.txt").string()));

  // Deleting with the key: one file, then the other; the totals end at exactly 0.
  page->List()->clearSelection();
  page->List()->topLevelItem(RowOf(page, "readme.txt"))->setSelected(true);
  QTest::keyClick(page->List(), Qt::Key_Delete);
  EXPECT_EQ(page->TotalFiles(), 1u);
  EXPECT_EQ(page->TotalBytes(), 5000);
  page->List()->clearSelection();
  page->List()->topLevelItem(RowOf(page, "loose.bin"))->setSelected(true);
  QTest::keyClick(page->List(), Qt::Key_Delete);
  EXPECT_EQ(page->TotalFilesLabel()->text(), "Total files: 0");
  EXPECT_EQ(page->TotalSizeLabel()->text(), "Total size: 0 M");
  EXPECT_EQ(page->TotalSize(), 0.0);
  EXPECT_EQ(Rows(page), QStringList{"Beach"});

  // A folder deleted from the tree goes with all it holds.
  Drop(page->List()->viewport(), QPoint(10, 10), {dir_ / "src"});
  ASSERT_TRUE(WaitFor([&] { return page->TotalFiles() == 3; }));
  SelectFolder(page, "\\Photos");
  page->Tree()->setFocus();
  QTest::keyClick(page->Tree(), Qt::Key_Delete);
  EXPECT_EQ(page->ItemAt("\\Photos"), nullptr);
  EXPECT_FALSE(fs::exists(fs::path(page->GetCompilationFolder()) / "Photos"));
  EXPECT_EQ(page->TotalFiles(), 0u);
  EXPECT_EQ(page->TotalSizeLabel()->text(), "Total size: 0 M");
  EXPECT_EQ(messages_.Requests().size(), 2u);
}

// The context menu offers its five items in order and runs the one chosen.
TEST_F(DataPage, ContextMenu) {
  UseDrives();
  CMP3CDDlg window;
  window.show();
  CDlgDataCD* page = Show(window, D::kModeData);
  ASSERT_NE(page, nullptr);
  QStringList items;
  QTimer chooser;
  chooser.setInterval(2);
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    chooser.stop();
    for (QAction* action : menu->actions()) items << action->text();
    for (QAction* action : menu->actions())
      if (action->text() == "New Folder") menu->setActiveAction(action);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  chooser.start();
  emit page->Tree()->customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(items, (QStringList{"Add Files", "New Folder", "Delete", "Remane", "Paste"}));
  EXPECT_NE(page->ItemAt("\\NewFolder"), nullptr);
}

// Saved with Save As under the default name offered, opened again in a fresh window: the same
// folders and files, totals and label. The closing question's Yes saves into that project.
TEST_F(DataPage, SaveAndOpenAgainInAFreshWindow) {
  UseDrives();
  const fs::path project = dir_ / "mine.tvd";
  std::map<std::string, QStringList> rows;
  {
    CMP3CDDlg window;
    window.show();
    CDlgDataCD* page = Show(window, D::kModeData);
    ASSERT_NE(page, nullptr);
    AddSources(page);
    page->RenameTreeItem(page->ItemAt(""), "Backup");
    QString offered;
    auto answer = AnswerFileDialog("SaveFileDialog", project, &offered);
    Click(window.Control(D::IDC_SAVEB));
    ASSERT_TRUE(answer->Done());
    EXPECT_TRUE(offered.endsWith("/DataCD.tvd")) << offered.toStdString();
    ASSERT_TRUE(fs::exists(project));
    EXPECT_EQ(page->GetProjectPath(), project.string());
    for (const char* folder : {"", "\\src", "\\src\\sub"}) {
      SelectFolder(page, folder);
      rows[folder] = Rows(page);
    }
    // More files, then the closing question: Yes saves into the same project, no dialog.
    SelectFolder(page, "");
    Drop(page->List()->viewport(), QPoint(5, 5), {dir_ / "more"});
    ASSERT_TRUE(WaitFor([&] { return page->TotalFiles() == 5; }));
    SelectFolder(page, "");
    rows[""] = Rows(page);
    messages_.Answer(shell::IDYES);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Save this TVD file?"});
  }
  CMP3CDDlg window;
  window.show();
  Click(window.Control(D::IDC_DO3ZU));  // opened from the MP3 task, the project's own page shows
  auto answer = AnswerFileDialog("OpenFileDialog", project);
  Click(window.Control(D::IDC_OPENB));
  ASSERT_TRUE(answer->Done());
  ASSERT_EQ(window.GetMode(), D::kModeData);
  EXPECT_EQ(window.HighlightedTask(), 3);
  auto* page = dynamic_cast<CDlgDataCD*>(window.GetPage(D::kModeData));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetProjectPath(), project.string());
  EXPECT_EQ(TreeTexts(page),
            (QStringList{"Backup", "  more", "  src", "    empty", "    sub", "      deeper"}));
  for (const auto& [folder, expected] : rows) {
    SelectFolder(page, folder);
    EXPECT_EQ(Rows(page), expected) << folder;
  }
  EXPECT_EQ(page->TotalFiles(), 5u);
  EXPECT_EQ(page->TotalBytes(), 11 + 70000 + 5 + 5000 + 11);
  // New asks, and No leaves an empty compilation.
  messages_.Answer(shell::IDNO);
  Click(window.Control(D::IDC_NEWB));
  EXPECT_EQ(TreeTexts(page), QStringList{"DataCD"});
  EXPECT_EQ(page->TotalFiles(), 0u);
  EXPECT_TRUE(page->GetProjectPath().empty());
  // Its file is still there, untouched by New.
  EXPECT_TRUE(fs::exists(project));
}

// An MP3 compilation: its project opens on the MP3 page again without a question, the
// playlist is no file of the list, and the burned disc carries "Playlist.M3U".
TEST_F(DataPage, Mp3CompilationCarriesItsPlaylistAndReopensQuietly) {
  UseDrives();
  WriteText(dir_ / "music" / "a.mp3", "first");
  WriteText(dir_ / "music" / "Album" / "b.mp3", "second");
  const fs::path project = dir_ / "music.tvd";
  {
    CMP3CDDlg window;
    CDlgDataCD* page = Show(window, D::kModeMp3);
    ASSERT_NE(page, nullptr);
    Drop(page->List()->viewport(), QPoint(5, 5), {dir_ / "music" / "a.mp3", dir_ / "music" / "Album"});
    ASSERT_TRUE(WaitFor([&] { return page->TotalFiles() == 2; }));
    auto answer = AnswerFileDialog("SaveFileDialog", project);
    Click(window.Control(D::IDC_SAVEB));
    ASSERT_TRUE(answer->Done());
    EXPECT_TRUE(shell::IsMp3Project(project.string()));
    // Saved twice: still one playlist, never shown as a file.
    Click(window.Control(D::IDC_SAVEB));
    SelectFolder(page, "");
    EXPECT_EQ(Rows(page), (QStringList{"Album", "a.mp3"}));
    EXPECT_EQ(page->TotalFiles(), 2u);
  }
  CMP3CDDlg window;
  window.show();
  Show(window, D::kModeData);
  auto answer = AnswerFileDialog("OpenFileDialog", project);
  Click(window.Control(D::IDC_OPENB));
  ASSERT_EQ(window.GetMode(), D::kModeMp3);
  auto* page = dynamic_cast<CDlgDataCD*>(window.GetPage(D::kModeMp3));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Rows(page), (QStringList{"Album", "a.mp3"}));
  EXPECT_EQ(page->TotalFiles(), 2u);
  EXPECT_TRUE(messages_.Requests().empty()) << messages_.Texts().front();

  // Burned onto the CD-R: the playlist lists the files in the compilation's order.
  Click(window.Control(D::IDC_BURN));
  EXPECT_TRUE(messages_.Requests().empty()) << messages_.Texts().front();
  const auto back = ExportDisc("D", "mp3");
  EXPECT_EQ(Extract(back, dir_ / "x-mp3"), (std::map<std::string, std::string>{{"Album/", ""},
                                                                               {"Album/b.mp3", "second"},
                                                                               {"Playlist.M3U", "\\Album\\b.mp3\r\na.mp3\r\n"},
                                                                               {"a.mp3", "first"}}));
  EXPECT_NE(Tool("isoinfo -d -i " + Q(back)).out.find("Volume id: Do3ZU"), std::string::npos);
}

// The Burn command onto a CD-R, a DVD+RW and "[Image File]": bsdtar and isoinfo read every
// file back. An image file onto itself is refused.
TEST_F(DataPage, BurnsOntoCdrDvdPlusRwAndAnImageFile) {
  UseDrives();
  CMP3CDDlg window;
  window.show();
  CDlgDataCD* page = Show(window, D::kModeData);
  ASSERT_NE(page, nullptr);
  AddSources(page);
  struct Target {
    const char* entry;
    const char* name;
  } targets[] = {{"D:", "cdr"}, {"E:", "dvd"}, {"[Image File]", "image"}};
  for (const auto& target : targets) {
    SCOPED_TRACE(target.name);
    SelectDrive(window, target.entry);
    fs::path iso;
    std::unique_ptr<ModalAnswer> answer;
    QString offered;
    if (std::string(target.name) == "image") {
      iso = dir_ / "burned.iso";
      answer = AnswerFileDialog("SaveFileDialog", iso, &offered);
    }
    Click(window.Control(D::IDC_BURN));
    EXPECT_TRUE(messages_.Requests().empty()) << messages_.Texts().front();
    EXPECT_TRUE(window.IsIdle());
    EXPECT_FALSE(shell::BurnRuns());
    if (answer) {
      ASSERT_TRUE(answer->Done());
      EXPECT_TRUE(offered.endsWith("/DataCD.iso")) << offered.toStdString();
    } else {
      iso = ExportDisc(target.entry, target.name);
    }
    ExpectDisc(iso, target.name);
  }
  // Open that image: the page shows its track; burning it onto itself is refused, onto a new
  // image file it is burned unchanged.
  auto open = AnswerFileDialog("OpenFileDialog", dir_ / "burned.iso");
  Click(window.Control(D::IDC_OPENB));
  ASSERT_TRUE(page->HoldsImageFile());
  EXPECT_EQ(TreeTexts(page), (QStringList{QString::fromStdString("Image File [" + (dir_ / "burned.iso").string() + "]"),
                                          "  DATA TRACK 1(ISO)"}));
  SelectDrive(window, "[Image File]");
  auto same = AnswerFileDialog("SaveFileDialog", dir_ / "burned.iso");
  // The dialog asks before it names a file that is there; Yes.
  ModalAnswer replace([](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box || !box->button(QMessageBox::Yes)) return false;
    box->button(QMessageBox::Yes)->click();
    return true;
  });
  Click(window.Control(D::IDC_BURN));
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{
                                   "The file name to be save is same as the selected image file name, please save another!"});
  auto copy = AnswerFileDialog("SaveFileDialog", dir_ / "copy.iso");
  Click(window.Control(D::IDC_BURN));
  EXPECT_EQ(messages_.Requests().size(), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "copy.iso"), testsupport::ReadFileBytes(dir_ / "burned.iso"));
  // A closed window's image is no compilation: closing asks nothing.
  window.close();
  EXPECT_EQ(messages_.Requests().size(), 1u);
}

// A file that is no image is refused on opening; a burn onto a written CD-R is refused with the
// tray opened; a rewritable disc that is not blank is erased first when the user agrees.
TEST_F(DataPage, RefusalsBeforeABurn) {
  UseDrives();
  std::ofstream(dir_ / "broken.iso") << "not an image";
  CMP3CDDlg window;
  window.show();
  CDlgDataCD* page = Show(window, D::kModeData);
  ASSERT_NE(page, nullptr);
  auto open = AnswerFileDialog("OpenFileDialog", dir_ / "broken.iso");
  Click(window.Control(D::IDC_OPENB));
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"This is not valid image File!"});
  EXPECT_FALSE(page->HoldsImageFile());
  AddSources(page);
  for (const char* drive : {"D:", "E:"}) {
    SelectDrive(window, drive);
    Click(window.Control(D::IDC_BURN));
  }
  ASSERT_EQ(messages_.Texts().size(), 1u) << messages_.Texts().back();
  // Again, the trays closed with the window's Load button: the CD-R is written, the DVD+RW
  // holds data.
  SelectDrive(window, "D:");
  Click(window.Control(D::IDC_LOAD));
  Click(window.Control(D::IDC_BURN));
  EXPECT_EQ(messages_.Texts().back(), "the disc can't be burnd, abort!");
  EXPECT_TRUE(static_cast<kestrune::soft::SoftDrive&>(window.GetCurrentDevice()->GetTransport()).TrayOpen());
  SelectDrive(window, "E:");
  Click(window.Control(D::IDC_LOAD));
  messages_.Answer(shell::IDOK);
  Click(window.Control(D::IDC_BURN));
  // Erasing is agreed to: the disc is erased, then the compilation burned onto it.
  const auto texts = messages_.Texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[2], "the disc is not blank disc, erase it?");
  for (size_t i = 3; i < texts.size(); ++i) ADD_FAILURE() << "after the erase: " << texts[i];
  EXPECT_TRUE(window.IsIdle());
  ExpectDisc(ExportDisc("E:", "erased"), "erased");
}

// Cancel in the progress window ends the whole burn: the disc is closed and readable, the
// window is idle again only after the worker has ended, and it takes the next burn.
TEST_F(DataPage, CancelLeavesAReadableDiscAndTheWindowBurnsAgain) {
  UseDrives();
  CMP3CDDlg window;
  window.show();
  CDlgDataCD* page = Show(window, D::kModeData);
  ASSERT_NE(page, nullptr);
  AddSources(page);
  SelectDrive(window, "D:");
  // The writer stays busy past the file system's first sectors until the burn is cancelled.
  auto& soft = static_cast<kestrune::soft::SoftDrive&>(window.GetCurrentDevice()->GetTransport());
  kestrune::soft::FaultRule busy;
  busy.opcode = kestrune::mmc::kWrite10;
  busy.firstLba = 40;
  busy.times = -1;
  busy.key = 2;
  busy.asc = 4;
  busy.ascq = 8;
  soft.AddFault(busy);
  bool runningWhenCancelled = false;
  ModalAnswer cancel([&](QWidget* modal) {
    auto* progress = qobject_cast<CDlgProgress1*>(modal);
    if (!progress) return false;
    // Once the writer has stuck, say Cancel and Yes.
    const auto log = soft.CommandLog();
    const bool stuck = std::any_of(log.begin(), log.end(), [](const auto& c) { return c.Is(kestrune::mmc::kWrite10) && c.key == 2; });
    if (!stuck) return false;
    runningWhenCancelled = !window.IsIdle() && shell::BurnRuns();
    messages_.Answer(shell::IDYES);
    Click(progress->findChild<QWidget*>("1007"));
    return true;
  });
  Click(window.Control(D::IDC_BURN));
  ASSERT_TRUE(cancel.Done());
  EXPECT_TRUE(runningWhenCancelled);
  EXPECT_TRUE(window.IsIdle());
  EXPECT_FALSE(shell::BurnRuns());
  EXPECT_EQ(messages_.Texts().front(), "Are you sure to cancel it?");
  soft.ClearFaults();
  // The disc is closed, and its file system's start reads back.
  CDevCmdROM* cdr = DevDeque::Instance().GetDevice('D' - 'A');
  ASSERT_EQ(cdr->Eject(false), 0u);
  DISC_INFO info;
  ASSERT_EQ(cdr->ReadDiscInfo(info), 0u);
  EXPECT_NE(info.data[2] & kestrune::mmc::kDiscStatusMask, kestrune::mmc::kDiscStatusBlank);
  SessionInfo sessions;
  ASSERT_EQ(cdr->GetSessionInfo(sessions), 0u);
  EXPECT_EQ(sessions.GetSessionNum(), 1);
  std::vector<uint8_t> descriptor(kestrune::mmc::kUserDataSize);
  ASSERT_EQ(cdr->ReadCD_10(descriptor.data(), kestrune::mmc::kUserDataSize, 1, 16), 0u);
  EXPECT_EQ(std::string(descriptor.begin() + 1, descriptor.begin() + 6), "CD001");
  EXPECT_EQ(std::string(descriptor.begin() + 40, descriptor.begin() + 46), "DataCD");

  // The next burn, onto the DVD+RW.
  const size_t asked = messages_.Requests().size();
  SelectDrive(window, "E:");
  Click(window.Control(D::IDC_BURN));
  EXPECT_EQ(messages_.Requests().size(), asked) << messages_.Texts().back();
  ExpectDisc(ExportDisc("E", "after"), "after");
}

// The capacity bar: the compilation against the writer's blank disc, red when it does not fit.
TEST_F(DataPage, CapacityBarMeasuresAgainstTheWritersDisc) {
  UseDrives();
  CMP3CDDlg window;
  window.show();
  CDlgDataCD* page = Show(window, D::kModeData);
  ASSERT_NE(page, nullptr);
  SelectDrive(window, "D:");
  page->UpdateCapacity();
  const unsigned long cd = page->CapacitySectors();
  EXPECT_GT(cd, 300000u);
  EXPECT_TRUE(page->CompilationFits());
  EXPECT_TRUE(page->CapacityBar()->format().contains(" M on the disc")) << page->CapacityBar()->format().toStdString();
  SelectDrive(window, "E:");
  page->UpdateCapacity();
  EXPECT_GT(page->CapacitySectors(), cd);
  // More than a CD-R holds.
  SelectDrive(window, "D:");
  page->UpdateCapacity();
  page->OnFileAdded(800LL * 1024 * 1024);
  EXPECT_FALSE(page->CompilationFits());
  EXPECT_EQ(page->CapacityBar()->value(), page->CapacityBar()->maximum());
  EXPECT_TRUE(page->CapacityBar()->format().endsWith("too much"));
  // The image file: a 4.7 GB DVD is the measure of what no CD holds.
  SelectDrive(window, "[Image File]");
  page->UpdateCapacity();
  EXPECT_TRUE(page->CompilationFits());
  EXPECT_TRUE(page->CapacityBar()->format().contains("4.7 GB DVD"));
}

// Every control of the window and the data page can be reached with the keyboard and has a
// name that tells what it is.
TEST_F(DataPage, EveryControlHasANameAndAPlaceInTheFocusOrder) {
  UseDrives();
  CMP3CDDlg window;
  window.show();
  CDlgDataCD* page = Show(window, D::kModeData);
  ASSERT_NE(page, nullptr);
  for (QWidget* control : window.findChildren<QWidget*>()) {
    if (!control->isVisible()) continue;
    const bool interactive = qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control) ||
                             qobject_cast<QTreeWidget*>(control);
    if (!interactive) continue;
    const std::string id = control->objectName().toStdString() + " " + control->metaObject()->className();
    EXPECT_FALSE(control->accessibleName().isEmpty()) << id;
    EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << id;
  }
  // Tab reaches the tree and the list of the page.
  std::set<QWidget*> reached;
  QWidget* start = window.Control(D::IDC_DATACD);
  start->setFocus();
  QWidget* at = start;
  for (int i = 0; i < 4000; ++i) {
    at = at->nextInFocusChain();
    if (at == start) break;
    if (at->isVisible() && (at->focusPolicy() & Qt::TabFocus)) reached.insert(at);
  }
  EXPECT_TRUE(reached.count(page->Tree()));
  EXPECT_TRUE(reached.count(page->List()));
  EXPECT_TRUE(reached.count(window.Control(D::IDC_BURN)));
}

// The time left in the burn's status line.
TEST(BurnStatus, TellsTheTimeLeftOnceItCanJudge) {
  EXPECT_EQ(shell::BurnStatusText("a.txt", 0, 1000, 3.0), "a.txt");
  EXPECT_EQ(shell::BurnStatusText("a.txt", 5, 1000, 3.0), "a.txt");
  EXPECT_EQ(shell::BurnStatusText("a.txt", 500, 1000, 30.0), "a.txt (0:30 left)");
  EXPECT_EQ(shell::BurnStatusText("a.txt", 100, 1000, 500.0), "a.txt (1:15:00 left)");
  EXPECT_EQ(shell::BurnStatusText("", 1000, 1000, 10.0), " (0:00 left)");
}
