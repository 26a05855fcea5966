// The analysis pages the program registers (disc analysis, sector view, drive information)
// on software drives holding images that outside tools made: what the tree, the lists and
// the dump show, and what Save writes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include "analysis/ui/dlg_analy_cd.h"
#include "analysis/ui/dlg_analy_devinfo.h"
#include "analysis/ui/dlg_analy_sector.h"
#include "controls/palvenor.h"
#include "kestrune/devcmd.h"
#include "kestrune/softdrive.h"
#include "shell/core/message_box.h"
#include "shell/dlg_progress.h"
#include "shell/mp3cd_dlg.h"
#include "shell/task_page.h"
#include "sorvanel/auencode.h"
#include "sector_dump_reference.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;

std::vector<uint8_t> Bytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The files every data image holds.
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "docs" / "deeper");
  testsupport::WriteFileBytes(root / "README.TXT", {'h', 'i', '\n'});
  testsupport::WriteFileBytes(root / "docs" / "big.bin", Bytes(150000, 1));
  testsupport::WriteFileBytes(root / "docs" / "deeper" / "n.txt", {'n'});
  testsupport::WriteFileBytes(root / "Long Name File.dat", Bytes(5000, 2));
}

void RunTool(const std::string& command) {
  auto r = testsupport::Run(command);
  ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.err;
}

// A drive object over a software drive made from a description.
std::unique_ptr<CDevCmdROM> Drive(const std::string& description) {
  std::string error;
  auto soft = kestrune::soft::MakeSoftDrive(description, error);
  EXPECT_TRUE(soft) << error;
  if (!soft) return nullptr;
  if (description.rfind("writer:", 0) == 0) return std::make_unique<CDevCmdRW>(std::move(soft), 'D' - 'A');
  return std::make_unique<CDevCmdROM>(std::move(soft), 'D' - 'A');
}

template <class Page>
std::unique_ptr<Page> MakePage(PageKind kind, QWidget& frame) {
  const PageFactory* factory = FindTaskPage(kind);
  EXPECT_NE(factory, nullptr);
  if (!factory) return nullptr;
  CTaskPage* page = (*factory)(&frame);
  auto* typed = dynamic_cast<Page*>(page);
  EXPECT_NE(typed, nullptr);
  return std::unique_ptr<Page>(typed);
}

QStringList Texts(const QTreeWidgetItem* parent) {
  QStringList texts;
  for (int i = 0; i < parent->childCount(); ++i) texts << parent->child(i)->text(0);
  return texts;
}

QStringList TopTexts(const QTreeWidget* tree) {
  QStringList texts;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
  return texts;
}

QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
  for (int i = 0; parent && i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == text) return parent->child(i);
  return nullptr;
}

int Column(const QTreeWidget* list, const QString& heading) {
  for (int c = 0; c < list->columnCount(); ++c)
    if (list->headerItem()->text(c).compare(heading, Qt::CaseInsensitive) == 0) return c;
  return -1;
}

// Rows of the list as "TYPE NAME SIZE".
QStringList Rows(const QTreeWidget* list) {
  QStringList rows;
  const int type = Column(list, "TYPE"), size = Column(list, "SIZE");
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list->topLevelItem(i);
    rows << row->text(type) + " " + row->text(0) + " " + row->text(size);
  }
  return rows;
}

QTreeWidgetItem* Row(const QTreeWidget* list, const QString& name) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
  return nullptr;
}

void FocusIn(QWidget* widget) {
  QFocusEvent event(QEvent::FocusIn, Qt::MouseFocusReason);
  QApplication::sendEvent(widget, &event);
}

struct Image {
  std::string name;
  std::string command;   // {src} and {out} replaced
  QString trackText;
  bool joliet;           // names as written
};

class AnalysisPages : public ::testing::Test {
 protected:
  void SetUp() override { MakeTree(dir_ / "src"); }
  std::string MakeImage(const Image& image) {
    std::string command = image.command;
    const std::string out = (dir_ / (image.name + ".iso")).string();
    auto put = [&](const std::string& key, const std::string& value) {
      for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
    };
    put("{src}", ShellQuote((dir_ / "src").string()));
    put("{out}", ShellQuote(out));
    RunTool(command);
    return out;
  }

  testsupport::TempDir dir_;
  QWidget frame_;
  shell::ScriptedMessageBoxes messages_;
};

const Image kImages[] = {
    {"plain", "genisoimage -quiet -o {out} {src}", "DATA TRACK 1(ISO)", false},
    {"joliet", "genisoimage -quiet -J -o {out} {src}", "DATA TRACK 1(ISO)", true},
    {"udf", "genisoimage -quiet -J -udf -o {out} {src}", "DATA TRACK 1(UDF&ISO)", true},
    {"xorriso", "xorriso -outdev {out} -joliet on -map {src} / >/dev/null 2>&1", "DATA TRACK 1(ISO)", true},
};

TEST_F(AnalysisPages, TreeAndListsShowWhatTheImageHolds) {
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.name);
    const std::string path = MakeImage(image);
    auto drive = Drive("reader:" + path);
    ASSERT_TRUE(drive);
    auto page = MakePage<CDlgAnaly_CD>(PageKind::AnalyCD, frame_);
    ASSERT_TRUE(page);
    page->Load(drive.get());
    QTreeWidget* tree = page->Tree();
    const long sectors = static_cast<long>(fs::file_size(path) / kUser);
    EXPECT_EQ(TopTexts(tree), QStringList({"Session 1", QString("(Lead Out) %1").arg(sectors)}));
    QTreeWidgetItem* track = Child(tree->topLevelItem(0), image.trackText);
    ASSERT_NE(track, nullptr) << Texts(tree->topLevelItem(0)).join(",").toStdString();
    const QString docs = image.joliet ? "docs" : "DOCS";
    EXPECT_EQ(Texts(track), QStringList({docs}));
    EXPECT_EQ(Texts(Child(track, docs)), QStringList({image.joliet ? "deeper" : "DEEPER"}));
    // The first track is selected and listed: files first, then folders.
    EXPECT_EQ(tree->currentItem(), track);
    const QString longName = image.joliet ? "Long Name File.dat" : "LONG_NAM.DAT";
    QStringList expected = {"File " + longName + " 5000", "File README.TXT 3", "Folder " + docs + " "};
    QStringList rows = Rows(page->List());
    std::sort(rows.begin(), rows.begin() + 2);
    EXPECT_EQ(rows, expected);
    // Double-clicking a folder goes into it.
    emit page->List()->itemDoubleClicked(Row(page->List(), docs), 0);
    EXPECT_EQ(tree->currentItem(), Child(track, docs));
    EXPECT_EQ(Rows(page->List()),
              QStringList({"File big.bin 150000", QString("Folder ") + (image.joliet ? "deeper" : "DEEPER") + " "})
                  .replaceInStrings("big.bin", image.joliet ? "big.bin" : "BIG.BIN"));
  }
}

TEST_F(AnalysisPages, ListSortsByTheClickedColumn) {
  const std::string path = MakeImage(kImages[1]);
  auto drive = Drive("reader:" + path);
  auto page = MakePage<CDlgAnaly_CD>(PageKind::AnalyCD, frame_);
  page->Load(drive.get());
  QTreeWidget* list = page->List();
  const int size = Column(list, "SIZE");
  emit list->header()->sectionClicked(size);
  QStringList sizes;
  for (int i = 0; i < list->topLevelItemCount(); ++i) sizes << list->topLevelItem(i)->text(size);
  EXPECT_EQ(sizes, QStringList({"", "3", "5000"}));  // numbers as numbers
  emit list->header()->sectionClicked(size);
  EXPECT_EQ(list->topLevelItem(0)->text(size), "5000");
  emit list->header()->sectionClicked(0);
  QStringList names;
  for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
  EXPECT_EQ(names, QStringList({"docs", "Long Name File.dat", "README.TXT"}));  // regardless of case
}

TEST_F(AnalysisPages, UdfOnlyAndBlankAndDvdDiscs) {
  // mkudffs: a UDF volume without ISO 9660.
  const std::string udf = (dir_ / "udf.img").string();
  RunTool("dd if=/dev/zero of=" + ShellQuote(udf) + " bs=2048 count=4000 2>/dev/null");
  RunTool("mkudffs -b 2048 --media-type=hd " + ShellQuote(udf) + " >/dev/null");
  auto page = MakePage<CDlgAnaly_CD>(PageKind::AnalyCD, frame_);
  {
    auto drive = Drive("reader:" + udf);
    page->Load(drive.get());
    ASSERT_EQ(page->Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(Texts(page->Tree()->topLevelItem(0)), QStringList({"DATA TRACK 1(UDF)"}));
    EXPECT_EQ(page->Tree()->topLevelItem(1)->text(0), "(Lead Out) 4000");
  }
  {
    // A DVD has no full TOC: its TOC is made up from the first track's information.
    const std::string path = MakeImage(kImages[1]);
    auto drive = Drive("reader:dvdrom:" + path);
    page->Load(drive.get());
    const long sectors = static_cast<long>(fs::file_size(path) / kUser);
    EXPECT_EQ(TopTexts(page->Tree()), QStringList({"Session 1", QString("(Lead Out) %1").arg(sectors)}));
    EXPECT_EQ(Texts(page->Tree()->topLevelItem(0)), QStringList({"DATA TRACK 1(ISO)"}));
    EXPECT_EQ(Texts(page->Tree()->topLevelItem(0)->child(0)), QStringList({"docs"}));
    EXPECT_EQ(page->List()->topLevelItemCount(), 3);
  }
  {
    // Blank media: only "Blank Disc".
    for (const char* kind : {"cdr", "dvdr"}) {
      auto drive = Drive(std::string("writer:") + kind + ":" + (dir_ / (std::string(kind) + ".tvdisc")).string());
      page->Load(drive.get());
      EXPECT_EQ(TopTexts(page->Tree()), QStringList({"Blank Disc"})) << kind;
      EXPECT_EQ(page->List()->topLevelItemCount(), 0) << kind;  // nothing of the disc before
    }
  }
  page->Load(nullptr);
  EXPECT_EQ(page->Tree()->topLevelItemCount(), 0);
}

// Every file and folder under a is under b with the same bytes.
void ExpectSameTree(const fs::path& a, const fs::path& b) {
  size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(a); it != fs::recursive_directory_iterator(); ++it, ++count) {
    const fs::path other = b / fs::relative(it->path(), a);
    if (it->is_directory()) {
      EXPECT_TRUE(fs::is_directory(other)) << other;
    } else {
      EXPECT_EQ(testsupport::ReadFileBytes(it->path()), testsupport::ReadFileBytes(other)) << other;
    }
  }
  size_t counted = 0;
  for (auto it = fs::recursive_directory_iterator(b); it != fs::recursive_directory_iterator(); ++it) ++counted;
  EXPECT_EQ(count, counted) << b;
}

TEST_F(AnalysisPages, SavesSelectedEntriesAndTreeFoldersByteForByte) {
  for (const Image& image : {kImages[1], kImages[2]}) {
    SCOPED_TRACE(image.name);
    const std::string path = MakeImage(image);
    auto drive = Drive("reader:" + path);
    auto page = MakePage<CDlgAnaly_CD>(PageKind::AnalyCD, frame_);
    page->Load(drive.get());
    const fs::path out = dir_ / ("out-" + image.name);
    fs::create_directories(out);
    page->SetFolderChooser([&] { return QString::fromStdString(out.string()); });

    // The list's rows: every entry of the root.
    FocusIn(page->List());
    EXPECT_EQ(page->FocusSide(), CDlgAnaly_CD::kFocusList);
    page->List()->selectAll();
    page->Save();
    ExpectSameTree(dir_ / "src", out);

    // The tree's folder, into a folder named after it.
    const fs::path tree = dir_ / ("tree-" + image.name);
    fs::create_directories(tree);
    page->SetFolderChooser([&] { return QString::fromStdString(tree.string()); });
    page->Tree()->setCurrentItem(Child(page->Tree()->topLevelItem(0)->child(0), "docs"));
    FocusIn(page->Tree());
    page->Save();
    ExpectSameTree(dir_ / "src" / "docs", tree / "docs");
  }
  EXPECT_TRUE(messages_.Texts().empty());
}

TEST_F(AnalysisPages, AnExistingFolderIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string path = MakeImage(kImages[1]);
  auto drive = Drive("reader:" + path);
  auto page = MakePage<CDlgAnaly_CD>(PageKind::AnalyCD, frame_);
  page->Load(drive.get());
  const fs::path out = dir_ / "out";
  fs::create_directories(out / "docs");
  testsupport::WriteFileBytes(out / "docs" / "mine.txt", {'m'});
  page->SetFolderChooser([&] { return QString::fromStdString(out.string()); });
  FocusIn(page->List());
  page->List()->clearSelection();
  Row(page->List(), "docs")->setSelected(true);

  messages_.Answer(shell::IDNO);
  page->Save();
  EXPECT_EQ(testsupport::ReadFileBytes(out / "docs" / "mine.txt"), std::vector<uint8_t>({'m'}));
  EXPECT_FALSE(fs::exists(out / "docs" / "big.bin"));
  ASSERT_EQ(messages_.Texts().size(), 1u);
  EXPECT_EQ(messages_.Texts()[0], "The folder already exist, cover the folder : docs ?");

  messages_.Answer(shell::IDYES);
  page->Save();
  EXPECT_FALSE(fs::exists(out / "docs" / "mine.txt"));
  ExpectSameTree(dir_ / "src" / "docs", out / "docs");
}

TEST_F(AnalysisPages, NamesFromTheDiscStayInsideTheChosenFolder) {
  // A Joliet folder "ab" renamed ".." on the disc: saving it must not climb out.
  const fs::path src = dir_ / "odd";
  fs::create_directories(src / "ab");
  testsupport::WriteFileBytes(src / "ab" / "f.txt", {'f'});
  const std::string path = (dir_ / "odd.iso").string();
  RunTool("genisoimage -quiet -J -o " + ShellQuote(path) + " " + ShellQuote(src.string()));
  auto image = testsupport::ReadFileBytes(path);
  const uint8_t ab[] = {0, 'a', 0, 'b'};
  int patched = 0;
  for (size_t i = 0; i + 4 <= image.size(); ++i)
    if (std::equal(ab, ab + 4, image.begin() + static_cast<long>(i))) {
      image[i + 1] = image[i + 3] = '.';
      ++patched;
    }
  ASSERT_GT(patched, 0);
  testsupport::WriteFileBytes(path, image);
  auto drive = Drive("reader:" + path);
  auto page = MakePage<CDlgAnaly_CD>(PageKind::AnalyCD, frame_);
  page->Load(drive.get());
  QTreeWidgetItem* track = page->Tree()->topLevelItem(0)->child(0);
  ASSERT_EQ(Texts(track), QStringList({".."}));
  const fs::path out = dir_ / "out" / "inner";
  fs::create_directories(out);
  page->SetFolderChooser([&] { return QString::fromStdString(out.string()); });
  FocusIn(page->List());
  page->List()->selectAll();
  page->Save();
  const fs::path second = dir_ / "out" / "second";
  fs::create_directories(second);
  page->SetFolderChooser([&] { return QString::fromStdString(second.string()); });
  page->Tree()->setCurrentItem(track->child(0));
  FocusIn(page->Tree());
  page->Save();
  size_t saved = 0;
  for (auto it = fs::recursive_directory_iterator(dir_ / "out"); it != fs::recursive_directory_iterator(); ++it) {
    const bool inside = fs::relative(it->path(), out).string().rfind("..", 0) == std::string::npos ||
                        fs::relative(it->path(), second).string().rfind("..", 0) == std::string::npos;
    EXPECT_TRUE(inside || it->path() == out || it->path() == second) << it->path();
    if (it->path().filename() == "f.txt") ++saved;
  }
  EXPECT_EQ(saved, 2u);
}

// A cue sheet with CD-TEXT over two audio tracks that sox made.
struct AudioDisc {
  std::string cue;
  std::vector<uint8_t> first, second;
};

AudioDisc MakeAudioDisc(const fs::path& dir) {
  AudioDisc disc;
  const fs::path a = dir / "a.raw", b = dir / "b.raw";
  RunTool("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + ShellQuote(a.string()) + " synth 1.5 sine 440");
  RunTool("sox -n -r 44100 -c 2 -b 16 -e signed -t raw " + ShellQuote(b.string()) + " synth 1 sine 660");
  disc.first = testsupport::ReadFileBytes(a);
  disc.second = testsupport::ReadFileBytes(b);
  // Whole sectors, as a disc holds them.
  disc.first.resize((disc.first.size() + kRaw - 1) / kRaw * kRaw);
  disc.second.resize((disc.second.size() + kRaw - 1) / kRaw * kRaw);
  testsupport::WriteFileBytes(a, disc.first);
  testsupport::WriteFileBytes(b, disc.second);
  disc.cue = (dir / "audio.cue").string();
  std::ofstream(disc.cue) << "CATALOG 1234567890123\nTITLE \"Two Tones\"\nPERFORMER \"Sox Band\"\n"
                             "FILE \"a.raw\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"First Tone\"\n"
                             "    PERFORMER \"Alice\"\n    SONGWRITER \"Ann Writer\"\n    COMPOSER \"Carl\"\n"
                             "    ISRC GBAYE0000001\n    INDEX 01 00:00:00\n"
                             "FILE \"b.raw\" BINARY\n  TRACK 02 AUDIO\n    TITLE \"Second Tone\"\n"
                             "    PERFORMER \"Bob\"\n    INDEX 01 00:00:00\n";
  return disc;
}

std::map<QString, QString> CdTextOf(const QTreeWidget* list) {
  std::map<QString, QString> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    rows[list->topLevelItem(i)->text(0)] = list->topLevelItem(i)->text(1);
  return rows;
}

TEST_F(AnalysisPages, AudioTracksShowTheirCdTextAndSaveWhole) {
  AudioDisc disc = MakeAudioDisc(dir_.path());
  auto drive = Drive("reader:" + disc.cue);
  auto page = MakePage<CDlgAnaly_CD>(PageKind::AnalyCD, frame_);
  page->Load(drive.get());
  QTreeWidget* tree = page->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(Texts(tree->topLevelItem(0)), QStringList({"AUDIO TRACK 1", "AUDIO TRACK 2"}));
  const long end = static_cast<long>((disc.first.size() + disc.second.size()) / kRaw);
  EXPECT_EQ(tree->topLevelItem(1)->text(0), QString("(Lead Out) %1").arg(end));

  // Track 1 is selected: its CD-TEXT, six rows.
  EXPECT_EQ(page->List()->headerItem()->text(0), "CDTEXT Item");
  EXPECT_EQ(page->List()->headerItem()->text(1), "CDTEXT Info");
  ASSERT_EQ(page->List()->topLevelItemCount(), 6);
  QStringList labels;
  for (int i = 0; i < 6; ++i) labels << page->List()->topLevelItem(i)->text(0);
  EXPECT_EQ(labels, QStringList({"TITLE", "ARTIST", "szSpecialTitle", "szComposer", "szSongster", "ISRC"}));
  auto first = CdTextOf(page->List());
  EXPECT_EQ(first["TITLE"], "First Tone");
  EXPECT_EQ(first["ARTIST"], "Alice");
  EXPECT_EQ(first["szComposer"], "Carl");
  EXPECT_EQ(first["szSongster"], "Ann Writer");
  tree->setCurrentItem(tree->topLevelItem(0)->child(1));
  EXPECT_EQ(CdTextOf(page->List())["TITLE"], "Second Tone");
  EXPECT_EQ(CdTextOf(page->List())["ARTIST"], "Bob");
  tree->setCurrentItem(tree->topLevelItem(0));
  EXPECT_EQ(page->List()->topLevelItemCount(), 0);

  // Saved as WAV: every sample of the track, its last sector included.
  for (int t = 0; t < 2; ++t) {
    tree->setCurrentItem(tree->topLevelItem(0)->child(t));
    const fs::path wav = dir_ / ("track" + std::to_string(t + 1) + ".wav");
    QString extension, filter;
    page->SetSavePathChooser([&](const QString& e, const QString& f) {
      extension = e;
      filter = f;
      return QString::fromStdString(wav.string());
    });
    page->Save();
    EXPECT_EQ(extension, "mp3");
    EXPECT_EQ(filter, "Mp3 files(*.mp3)|*.mp3|Wav files(*.wav)|*.wav||");
    uint64_t offset = 0, length = 0;
    std::string reason;
    ASSERT_TRUE(CAuEncode::FindWaveData(wav.string(), offset, length, reason)) << reason;
    const auto bytes = testsupport::ReadFileBytes(wav);
    const auto& expected = t == 0 ? disc.first : disc.second;
    ASSERT_EQ(length, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<long>(offset)));
  }
  // And as MP3: an MP3 file, nothing left beside it.
  const fs::path mp3 = dir_ / "out" / "track1.mp3";
  fs::create_directories(mp3.parent_path());
  tree->setCurrentItem(tree->topLevelItem(0)->child(0));
  page->SetSavePathChooser([&](const QString&, const QString&) { return QString::fromStdString(mp3.string()); });
  page->Save();
  const auto bytes = testsupport::ReadFileBytes(mp3);
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_TRUE((bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0) || (bytes[0] == 'I' && bytes[1] == 'D'));
  EXPECT_EQ(std::distance(fs::directory_iterator(mp3.parent_path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(messages_.Texts().empty());
}

TEST_F(AnalysisPages, AnAudioSaveThatCannotCreateItsFileSaysSoAndKeepsTheOldFile) {
  AudioDisc disc = MakeAudioDisc(dir_.path());
  auto drive = Drive("reader:" + disc.cue);
  auto page = MakePage<CDlgAnaly_CD>(PageKind::AnalyCD, frame_);
  page->Load(drive.get());
  page->SetSavePathChooser(
      [&](const QString&, const QString&) { return QString::fromStdString((dir_ / "no" / "such" / "t.wav").string()); });
  page->Save();
  ASSERT_EQ(messages_.Texts().size(), 1u);
  EXPECT_EQ(messages_.Texts()[0], "This path can't create file, please try again!");

  // Cancelling keeps the file the user had.
  const fs::path mine = dir_ / "mine.wav";
  testsupport::WriteFileBytes(mine, {'k', 'e', 'e', 'p'});
  page->SetSavePathChooser([&](const QString&, const QString&) { return QString::fromStdString(mine.string()); });
  messages_.Answer(shell::IDYES);  // "Are you sure to cancel?"
  QTimer::singleShot(0, page.get(), [&] {
    auto* cancel = page->Progress().findChild<QPushButton*>("1007");
    if (cancel) cancel->click();
  });
  page->Save();
  EXPECT_EQ(testsupport::ReadFileBytes(mine), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

std::vector<std::string> ExpectedDump(const uint8_t* bytes, size_t count) {
  return testsupport::ReferenceSectorDump(bytes, count);
}

std::vector<std::string> Lines(const CHListBox* dump) {
  std::vector<std::string> lines;
  for (int i = 0; i < dump->GetCount(); ++i) lines.push_back(dump->GetText(i).toStdString());
  return lines;
}

TEST_F(AnalysisPages, SectorPageDumpsSpinsAndSaves) {
  const std::string path = MakeImage(kImages[1]);
  const auto image = testsupport::ReadFileBytes(path);
  auto drive = Drive("reader:" + path);
  auto page = MakePage<CDlgAnaly_Sector>(PageKind::AnalySector, frame_);
  EXPECT_EQ(page->NumberBox()->text(), "16");
  EXPECT_TRUE(page->AllMode()->isChecked());

  // All mode on a CD: the raw sector, sync pattern first, the user data at byte 16.
  page->Load(drive.get());
  auto lines = Lines(page->Dump());
  ASSERT_EQ(lines.size(), 2u + 147u);
  EXPECT_EQ(lines[2].substr(0, 42), "   0|  00 FF FF FF FF FF FF FF FF FF FF 00");
  EXPECT_EQ(lines[3].substr(7, 17), "01 43 44 30 30 31");

  // User data: the dump matches one made from the image file.
  page->AllMode()->click();
  EXPECT_FALSE(page->AllMode()->isChecked());
  lines = Lines(page->Dump());
  EXPECT_EQ(lines, ExpectedDump(image.data() + 16 * kUser, kUser));
  EXPECT_EQ(lines[2].substr(57, 6), " CD001");

  // The spin arrow: up adds one, down takes one away, never below 0.
  page->Spin()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(page->NumberBox()->text(), "17");
  EXPECT_EQ(Lines(page->Dump()), ExpectedDump(image.data() + 17 * kUser, kUser));
  page->NumberBox()->setText("0");
  page->Spin()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(page->NumberBox()->text(), "0");

  // Enter in the number box shows that sector.
  page->NumberBox()->setText("20");
  QTest::keyClick(page->NumberBox(), Qt::Key_Return);
  EXPECT_EQ(Lines(page->Dump()), ExpectedDump(image.data() + 20 * kUser, kUser));

  // Save: always the whole 2352-byte buffer.
  const fs::path saved = dir_ / "Sector.dat";
  testsupport::WriteFileBytes(saved, {'o', 'l', 'd'});
  page->SetSavePathChooser([&] { return QString::fromStdString(saved.string()); });
  page->Save();
  auto bytes = testsupport::ReadFileBytes(saved);
  ASSERT_EQ(bytes.size(), kRaw);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + kUser, image.begin() + 20 * kUser));
  EXPECT_TRUE(std::all_of(bytes.begin() + kUser, bytes.end(), [](uint8_t b) { return b == 0; }));

  // A sector past the disc's end empties the list.
  page->NumberBox()->setText(QString::number(image.size() / kUser + 10));
  page->Show();
  EXPECT_EQ(page->Dump()->GetCount(), 0);
}

TEST_F(AnalysisPages, SectorPageOnADvdHasNoAllMode) {
  const std::string path = MakeImage(kImages[0]);
  const auto image = testsupport::ReadFileBytes(path);
  auto drive = Drive("reader:dvdrom:" + path);
  auto page = MakePage<CDlgAnaly_Sector>(PageKind::AnalySector, frame_);
  page->Load(drive.get());
  EXPECT_FALSE(page->AllMode()->isEnabled());
  EXPECT_EQ(Lines(page->Dump()), ExpectedDump(image.data() + 16 * kUser, kUser));
  EXPECT_EQ(page->Dump()->GetCount(), 2 + 128);
}

std::vector<std::pair<QString, QString>> Report(const QTreeWidget* list) {
  std::vector<std::pair<QString, QString>> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    rows.emplace_back(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1));
  return rows;
}

TEST_F(AnalysisPages, DriveInformationReportsTheCapabilities) {
  auto page = MakePage<CDlgAnaly_DevInfo>(PageKind::AnalyDevInfo, frame_);
  EXPECT_EQ(page->List()->headerItem()->text(0), "Support");
  EXPECT_EQ(page->List()->headerItem()->text(1), "Device Parameter");
  struct Case {
    const char* kind;
    std::vector<int> yesRows;  // among the DVD and CD read/write rows 12 to 28
  };
  const Case cases[] = {
      {"cdrw", {12, 13, 22, 23}},
      {"dvdplusrw", {12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 25, 26, 27, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto drive = Drive(std::string("writer:") + c.kind + ":" + (dir_ / (std::string(c.kind) + ".tvdisc")).string());
    page->Load(drive.get());
    auto rows = Report(page->List());
    ASSERT_EQ(rows.size(), 29u);
    EXPECT_EQ(rows[0].first, "");
    EXPECT_EQ(rows[0].second, "<General Features>");
    EXPECT_EQ(rows[10].first + rows[10].second, "");
    EXPECT_EQ(rows[11].second, "<Read Features>");
    EXPECT_EQ(rows[21].second, "<Write Features>");
    EXPECT_EQ(rows[22].second, "CD_R WriteSupport");
    EXPECT_EQ(rows[28].second, "DVD_RAM WRITESupport");
    // The drive reads CD-DA accurately in both mode 2 forms, without C2, R-W, ISRC or UPC.
    const std::vector<std::pair<QString, QString>> general = {
        {"No", "C2_PointerSupport"},  {"Yes", "CD_DAAccurate"},      {"Yes", "CD_DA Supported"},
        {"No", "ISRC Support"},       {"Yes", "Mode2Form1 Support"}, {"Yes", "Mode2Form2 Support"},
        {"No", "R_W_DC Support"},     {"No", "R_W Support"},         {"No", "UPC Support"}};
    const std::vector<std::pair<QString, QString>> shown(rows.begin() + 1, rows.begin() + 10);
    EXPECT_EQ(shown, general);
    for (int r : {12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 25, 26, 27, 28}) {
      const bool yes = std::find(c.yesRows.begin(), c.yesRows.end(), r) != c.yesRows.end();
      EXPECT_EQ(rows[r].first, yes ? "Yes" : "No") << r << " " << rows[r].second.toStdString();
    }
  }
  page->Load(nullptr);
  EXPECT_EQ(page->List()->topLevelItemCount(), 0);
}

TEST_F(AnalysisPages, TheWindowOpensAnImageFileOnTheAnalysisPage) {
  const std::string path = MakeImage(kImages[1]);
  std::string error;
  ASSERT_TRUE(DevDeque::Instance().InitWith({"reader:" + path}, false, error)) << error;
  {
    CMP3CDDlg window;
    window.SetImageFileChooser([&] { return QString::fromStdString(path); });
    window.SwitchMode(CMP3CDDlg::kModeAnalyCD);
    auto* page = dynamic_cast<CDlgAnaly_CD*>(window.GetPage(CMP3CDDlg::kModeAnalyCD));
    ASSERT_NE(page, nullptr);
    QComboBox* box = window.DriveBox();
    ASSERT_EQ(box->itemText(box->count() - 1), "[Image File]");
    box->setCurrentIndex(box->count() - 1);
    window.OnDriveSelChange();
    EXPECT_EQ(window.GetCurrentDevice()->GetDeviceID(), 0);
    ASSERT_EQ(page->Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(Texts(page->Tree()->topLevelItem(0)), QStringList({"DATA TRACK 1(ISO)"}));

    // The window's Save button saves from the page.
    const fs::path out = dir_ / "saved";
    fs::create_directories(out);
    testsupport::WriteFileBytes(out / "README.TXT", {'o', 'l', 'd', '!'});  // replaced by the disc's file
    page->SetFolderChooser([&] { return QString::fromStdString(out.string()); });
    FocusIn(page->List());
    Row(page->List(), "README.TXT")->setSelected(true);
    static_cast<QAbstractButton*>(window.Control(CMP3CDDlg::IDC_SAVE))->click();
    EXPECT_EQ(testsupport::ReadFileBytes(out / "README.TXT"), std::vector<uint8_t>({'h', 'i', '\n'}));

    // The sector and drive information pages follow the analysed drive.
    window.SwitchMode(CMP3CDDlg::kModeAnalySector);
    auto* sector = dynamic_cast<CDlgAnaly_Sector*>(window.GetPage(CMP3CDDlg::kModeAnalySector));
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sector->Dump()->GetCount(), 2 + 147);
  }
  DevDeque::Instance().Clear();
}

}  // namespace
