#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "authoring/compilation_tree.h"
#include "authoring/file_list.h"
#include "authoring/file_manager.h"
#include "authoring/playlist.h"
#include "authoring/project_file.h"
#include "iso_fixture.h"
#include "platform/numbers.h"
#include "shell/core/message_box.h"
#include "test_support.h"

namespace fs = std::filesystem;
using authoring::MemoryCompilationTree;
using authoring::TreeItem;
using isofixture::WriteText;
using testsupport::TempDir;

namespace {

struct Compilation {
  TempDir dir;
  fs::path folder = dir / "comp";
  MemoryCompilationTree tree;
  CFileManager manager;
  shell::ScriptedMessageBoxes messages;
  std::vector<std::pair<unsigned, uint64_t>> notes;
  TreeItem root;

  explicit Compilation(int mode = authoring::kModeData, const std::string& label = "DataCD") {
    fs::create_directories(folder);
    WriteText(folder / "file.ls", "");
    root = tree.InsertRoot(label);
    manager.SetMode(mode);
    manager.SetCompilationFolder(folder.string());
    manager.SetWindow([this](unsigned m, uint64_t p) { notes.emplace_back(m, p); });
  }
  std::vector<uint64_t> AddedSizes() const {
    std::vector<uint64_t> sizes;
    for (auto& [m, p] : notes)
      if (m == authoring::kMsgFileAdded) sizes.push_back(p);
    return sizes;
  }
  std::vector<authoring::FilePair> List(const std::string& rel = "") const {
    return authoring::ReadFileList(((rel.empty() ? folder : folder / rel) / "file.ls").string());
  }
};

// The tree records of a data project.
std::vector<authoring::TreeRecord> Records(const fs::path& project) {
  auto bytes = testsupport::ReadFileBytes(project);
  std::vector<uint8_t> payload(bytes.begin() + 452, bytes.end());
  std::vector<authoring::TreeRecord> records;
  size_t offset = 0;
  while (auto r = authoring::ParseTreeRecord(payload, offset)) records.push_back(*r);
  return records;
}

// The fixed 452 bytes that start every data project: header, disc, session and track blocks.
std::vector<uint8_t> DataProjectStart(const std::string& label, uint32_t payloadLength) {
  std::vector<uint8_t> b(452, 0);
  b[0] = 0x00; b[1] = 0x01;  // 256, little-endian
  b[4] = 2;
  std::copy(label.begin(), label.end(), b.begin() + 5);
  b[256] = 1; b[257] = 1; b[258] = 1;
  b[320] = 1; b[321] = 1; b[322] = 1; b[323] = 1;
  b[384] = 1; b[385] = 2; b[386] = 1;
  platform::WriteLE32(b.data() + 448, payloadLength);
  return b;
}

void AppendRecord(std::vector<uint8_t>& b, uint8_t kind, const std::string& a, const std::string& path) {
  b.push_back(kind);
  b.push_back(uint8_t(a.size()));
  b.push_back(uint8_t(a.size() >> 8));
  b.insert(b.end(), a.begin(), a.end());
  b.push_back(uint8_t(path.size()));
  b.push_back(uint8_t(path.size() >> 8));
  b.insert(b.end(), path.begin(), path.end());
}

}  // namespace

TEST(ProjectFile, EmptyCompilationIs452Bytes) {
  Compilation c;
  auto project = c.dir / "empty.tvd";
  ASSERT_EQ(c.manager.SaveProject(c.folder.string(), project.string(), "DataCD"), 1);
  EXPECT_EQ(testsupport::ReadFileBytes(project), DataProjectStart("DataCD", 0));
}

TEST(ProjectFile, RootFileAndEmptyFolderRecords) {
  Compilation c;
  WriteText(c.dir / "src" / "name", "12345");
  fs::create_directories(c.dir / "src" / "Photos");
  c.manager.AddPath(c.tree, c.root, (c.dir / "src" / "name").string());
  c.manager.AddPath(c.tree, c.root, (c.dir / "src" / "Photos").string());
  auto project = c.dir / "p.tvd";
  ASSERT_EQ(c.manager.SaveProject(c.folder.string(), project.string(), "My Label"), 1);
  // Listing order: "file.ls" comes before "Photos" (letter case aside).
  std::vector<uint8_t> records;
  AppendRecord(records, 2, (c.dir / "src" / "name").string(), "\\name");
  AppendRecord(records, 1, "", "\\Photos\\");
  auto expected = DataProjectStart("My Label", uint32_t(records.size()));
  expected.insert(expected.end(), records.begin(), records.end());
  EXPECT_EQ(testsupport::ReadFileBytes(project), expected);
}

TEST(ProjectFile, LabelKeepsFourteenBytesWithoutSplittingACharacter) {
  Compilation c;
  auto project = c.dir / "p.tvd";
  ASSERT_EQ(c.manager.SaveProject(c.folder.string(), project.string(), "ABCDEFGHIJKLMNOPQ"), 1);
  auto bytes = testsupport::ReadFileBytes(project);
  EXPECT_EQ(std::string(bytes.begin() + 5, bytes.begin() + 19), "ABCDEFGHIJKLMN");
  EXPECT_EQ(bytes[19], 0);
  ASSERT_EQ(c.manager.SaveProject(c.folder.string(), project.string(), "ABCDEFGHIJKLMé"), 1);
  bytes = testsupport::ReadFileBytes(project);
  EXPECT_EQ(std::string(bytes.begin() + 5, bytes.begin() + 18), "ABCDEFGHIJKLM");
  EXPECT_EQ(bytes[18], 0) << "the two-byte character does not fit and is left out whole";
}

TEST(ProjectFile, SaveRefusesEmptyArgumentsAndMissingFolder) {
  Compilation c;
  EXPECT_EQ(c.manager.SaveProject("", (c.dir / "p.tvd").string(), "x"), 0);
  EXPECT_EQ(c.manager.SaveProject(c.folder.string(), "", "x"), 0);
  EXPECT_EQ(c.manager.SaveProject((c.dir / "missing").string(), (c.dir / "p.tvd").string(), "x"), 0);
  EXPECT_FALSE(fs::exists(c.dir / "p.tvd"));
  EXPECT_EQ(c.manager.SaveProject(c.folder.string(), (c.dir / "no/such/dir/p.tvd").string(), "x"), 0);
}

// A save that cannot finish (a full disk) leaves the project saved before as it was.
TEST(ProjectFile, FailedSaveKeepsTheOldProject) {
  Compilation c;
  auto project = c.dir / "keep.tvd";
  ASSERT_EQ(c.manager.SaveProject(c.folder.string(), project.string(), "Old"), 1);
  auto audio = c.dir / "keep-audio.tvd";
  ASSERT_TRUE(c.manager.SaveAudioProject(audio.string(), {"/m/one.mp3"}));
  auto oldData = testsupport::ReadFileBytes(project);
  auto oldAudio = testsupport::ReadFileBytes(audio);
  for (int i = 0; i < 40; ++i) {
    auto name = "file-with-a-rather-long-name-" + std::to_string(i) + ".bin";
    WriteText(c.dir / "src" / name, "x");
    c.manager.AddPath(c.tree, c.root, (c.dir / "src" / name).string());
  }
  std::vector<std::string> tracks(200, "/music/a-track-with-a-long-name.mp3");
  EXPECT_FALSE(testsupport::WithFileSizeLimit(1024, [&] {
    return c.manager.SaveProject(c.folder.string(), project.string(), "New") == 1;
  }));
  EXPECT_FALSE(testsupport::WithFileSizeLimit(1024, [&] { return c.manager.SaveAudioProject(audio.string(), tracks); }));
  EXPECT_EQ(testsupport::ReadFileBytes(project), oldData);
  EXPECT_EQ(testsupport::ReadFileBytes(audio), oldAudio);
  for (const auto& entry : fs::directory_iterator(c.dir.path()))
    EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".tvd") << entry.path();  // nothing left beside
  // Without the limit both are replaced.
  ASSERT_EQ(c.manager.SaveProject(c.folder.string(), project.string(), "New"), 1);
  ASSERT_TRUE(c.manager.SaveAudioProject(audio.string(), tracks));
  EXPECT_EQ(Records(project).size(), 40u);
  EXPECT_GT(fs::file_size(audio), oldAudio.size());
}

TEST(ProjectFile, AudioProjectBytes) {
  TempDir dir;
  CFileManager manager;
  auto project = dir / "a.tvd";
  EXPECT_FALSE(manager.SaveAudioProject(project.string(), {}));
  ASSERT_TRUE(manager.SaveAudioProject(project.string(), {"/m/one.mp3", "/m/two.wav"}));
  std::vector<uint8_t> expected(384, 0);
  expected[1] = 1;  // 256
  expected[4] = 1;  // audio
  expected[256] = 1; expected[257] = 1; expected[258] = 1;
  expected[320] = 1; expected[321] = 2; expected[322] = 1; expected[323] = 2;
  for (int i = 0; i < 2; ++i) {
    std::string path = i == 0 ? "/m/one.mp3" : "/m/two.wav";
    std::vector<uint8_t> block(64, 0);
    block[0] = uint8_t(i + 1);
    block[1] = 1;
    expected.insert(expected.end(), block.begin(), block.end());
    uint8_t length[4];
    platform::WriteLE32(length, uint32_t(path.size()));
    expected.insert(expected.end(), length, length + 4);
    expected.insert(expected.end(), path.begin(), path.end());
    expected.insert(expected.end(), 64, 0);
  }
  EXPECT_EQ(testsupport::ReadFileBytes(project), expected);
}

TEST(FileManager, AddFolderMirrorsTreeAndReportsEveryFile) {
  Compilation c;
  auto src = c.dir / "Album";
  WriteText(src / "a.txt", "aaa");
  WriteText(src / "b.txt", "bbbbb");
  WriteText(src / "Disc 2" / "c.txt", "c");
  fs::create_directories(src / "Empty");
  c.manager.AddPath(c.tree, c.root, src.string());
  EXPECT_TRUE(c.tree.IsExpanded(c.root));
  TreeItem album = c.tree.FindChild(c.root, "Album");
  ASSERT_NE(album, nullptr);
  ASSERT_NE(c.tree.FindChild(album, "Disc 2"), nullptr);
  ASSERT_NE(c.tree.FindChild(album, "Empty"), nullptr);
  EXPECT_EQ(CFileManager::GetItemPath(c.tree, c.tree.FindChild(album, "Disc 2")), "\\Album\\Disc 2");
  EXPECT_EQ(CFileManager::GetItemPath(c.tree, c.root), "");
  auto list = c.List("Album");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].source, (src / "a.txt").string());
  EXPECT_EQ(list[0].discName, "a.txt");
  EXPECT_EQ(c.List("Album/Disc 2").size(), 1u);
  EXPECT_TRUE(fs::exists(c.folder / "Album" / "Empty" / "file.ls")) << "every folder has its list";
  EXPECT_EQ(c.AddedSizes(), (std::vector<uint64_t>{3, 5, 1}));
  uint32_t count = 0;
  double bytes = 0;
  CFileManager::CountFolder(c.folder.string(), count, bytes);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(bytes, 9.0);
}

TEST(FileManager, ExistingFileAnsweredNoSkipsTheRestOfTheBatch) {
  Compilation c;
  WriteText(c.dir / "one" / "x.txt", "1");
  WriteText(c.dir / "two" / "x.txt", "22");
  WriteText(c.dir / "two" / "y.txt", "333");
  c.manager.AddPath(c.tree, c.root, (c.dir / "one" / "x.txt").string());
  c.messages.Answer(shell::IDNO);
  ASSERT_EQ(c.manager.StartAddDropped(c.tree, c.root,
                                      {(c.dir / "two" / "x.txt").string(), (c.dir / "two" / "y.txt").string()}),
            1);
  c.manager.Wait();
  EXPECT_TRUE(c.manager.IsDone());
  ASSERT_EQ(c.messages.Texts().size(), 1u);
  EXPECT_EQ(c.messages.Texts()[0], "The file already exist, cover the file : x.txt ?");
  EXPECT_EQ(c.messages.Requests()[0].style, unsigned(shell::MB_YESNO | shell::MB_ICONQUESTION));
  auto list = c.List();
  ASSERT_EQ(list.size(), 1u) << "y.txt of the same drop is skipped";
  EXPECT_EQ(list[0].source, (c.dir / "one" / "x.txt").string());
}

TEST(FileManager, ExistingFileAnsweredYesReplacesTheSourceInPlace) {
  Compilation c;
  WriteText(c.dir / "one" / "x.txt", "1");
  WriteText(c.dir / "two" / "x.txt", "22");
  c.manager.AddPath(c.tree, c.root, (c.dir / "one" / "x.txt").string());
  c.messages.Answer(shell::IDYES);
  c.manager.AddPath(c.tree, c.root, (c.dir / "two" / "x.txt").string());
  auto list = c.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, (c.dir / "two" / "x.txt").string());
  EXPECT_EQ(list[0].discName, "x.txt");
}

TEST(FileManager, ExistingFolderAnsweredYesIsReplacedWithoutReportingSizesAgain) {
  Compilation c;
  WriteText(c.dir / "src" / "Photos" / "old.jpg", "old");
  c.manager.AddPath(c.tree, c.root, (c.dir / "src" / "Photos").string());
  fs::remove(c.dir / "src" / "Photos" / "old.jpg");
  WriteText(c.dir / "src" / "Photos" / "new.jpg", "newer");
  c.messages.Answer(shell::IDYES);
  c.manager.AddPath(c.tree, c.root, (c.dir / "src" / "Photos").string());
  EXPECT_EQ(c.messages.Texts().at(0), "The folder already exist, cover the folder : Photos ?");
  auto list = c.List("Photos");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].discName, "new.jpg");
  EXPECT_EQ(c.tree.Children(c.root).size(), 1u) << "the old tree item is gone";
  EXPECT_EQ(c.AddedSizes(), (std::vector<uint64_t>{3})) << "only the first add reported its file";

  c.messages.Answer(shell::IDNO);
  c.manager.AddPath(c.tree, c.root, (c.dir / "src" / "Photos").string());
  EXPECT_EQ(c.List("Photos").size(), 1u);
  EXPECT_FALSE(c.manager.IsStopped()) << "No on a folder skips only that folder";
}

TEST(FileManager, Mp3ModeTakesOnlyMp3Files) {
  Compilation c(authoring::kModeMp3, "Do3ZU");
  auto src = c.dir / "Music";
  WriteText(src / "one.mp3", "1");
  WriteText(src / "TWO.MP3", "2");
  WriteText(src / "cover.jpg", "3");
  WriteText(src / ".mp3", "4");
  WriteText(src / "three.Mp3", "5");
  c.manager.AddPath(c.tree, c.root, src.string());
  c.manager.AddPath(c.tree, c.root, (src / "cover.jpg").string());
  std::vector<std::string> names;
  for (auto& p : c.List("Music")) names.push_back(p.discName);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"TWO.MP3", "one.mp3", "three.Mp3"}));
  EXPECT_TRUE(c.List().empty());
  EXPECT_TRUE(CFileManager::IsMp3File(" song.mp3 "));
  EXPECT_FALSE(CFileManager::IsMp3File(".mp3"));
  EXPECT_FALSE(CFileManager::IsMp3File("song.mp4"));
}

TEST(FileManager, PathsLongerThanTheRecordsAreRefusedWithAMessage) {
  Compilation c;
  std::string longName(200, 'n');
  auto deep = c.dir / std::string(60, 'd') / longName;
  WriteText(deep, "x");
  c.manager.AddPath(c.tree, c.root, deep.string());
  EXPECT_TRUE(c.List().empty());
  ASSERT_EQ(c.messages.Texts().size(), 1u);
  EXPECT_NE(c.messages.Texts()[0].find("too long"), std::string::npos);
  EXPECT_NE(c.messages.Texts()[0].find(deep.string()), std::string::npos);
}

TEST(FileManager, WorkerStartersRefuseEmptyArguments) {
  Compilation c;
  EXPECT_EQ(c.manager.StartAddFiles(c.tree, c.root, {}), 0);
  EXPECT_EQ(c.manager.StartLoadProject("", c.tree, c.folder.string()), 0);
}

TEST(FileManager, LoadRebuildsFolderAndTreeAndDropsVanishedFiles) {
  Compilation c;
  auto src = c.dir / "src";
  WriteText(src / "root.txt", "r");
  WriteText(src / "Photos" / "a.jpg", "aa");
  WriteText(src / "Photos" / "2020" / "b.jpg", "bbb");
  WriteText(src / "Photos" / "gone.jpg", "g");
  fs::create_directories(src / "Photos" / "Empty");
  c.manager.AddPath(c.tree, c.root, (src / "root.txt").string());
  c.manager.AddPath(c.tree, c.root, (src / "Photos").string());
  auto project = c.dir / "p.tvd";
  ASSERT_EQ(c.manager.SaveProject(c.folder.string(), project.string(), "Holiday"), 1);
  fs::remove(src / "Photos" / "gone.jpg");

  Compilation loaded;
  auto target = loaded.dir / "loaded";
  MemoryCompilationTree tree;
  ASSERT_EQ(loaded.manager.StartLoadProject(project.string(), tree, target.string()), 1);
  loaded.manager.Wait();
  ASSERT_TRUE(loaded.manager.LastJobSucceeded());
  EXPECT_TRUE(loaded.manager.RefusedRecords().empty());
  EXPECT_EQ(loaded.manager.MissingFiles(), (std::vector<std::string>{(src / "Photos" / "gone.jpg").string()}))
      << "a file that has gone is named, never dropped in silence";
  EXPECT_EQ(tree.Text(tree.Root()), "Holiday");
  TreeItem photos = tree.FindChild(tree.Root(), "Photos");
  ASSERT_NE(photos, nullptr);
  EXPECT_NE(tree.FindChild(photos, "2020"), nullptr);
  EXPECT_NE(tree.FindChild(photos, "Empty"), nullptr);
  auto list = authoring::ReadFileList((target / "Photos" / "file.ls").string());
  ASSERT_EQ(list.size(), 1u) << "gone.jpg is dropped";
  EXPECT_EQ(list[0].discName, "a.jpg");
  EXPECT_EQ(authoring::ReadFileList((target / "file.ls").string()).size(), 1u);
  EXPECT_EQ(loaded.manager.GetStatusText(), "Create tree item, Please waiting.....");
  EXPECT_EQ(loaded.AddedSizes(), (std::vector<uint64_t>{1, 3, 2})) << "records in listing order";

  // Saved again, the loaded compilation gives the same records less the vanished file.
  auto again = loaded.dir / "again.tvd";
  ASSERT_EQ(loaded.manager.SaveProject(target.string(), again.string(), "Holiday"), 1);
  auto expected = Records(project);
  std::erase_if(expected, [](const authoring::TreeRecord& r) { return r.b == "\\Photos\\gone.jpg"; });
  auto actual = Records(again);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].kind, expected[i].kind);
    EXPECT_EQ(actual[i].a, expected[i].a);
    EXPECT_EQ(actual[i].b, expected[i].b);
  }
}

TEST(FileManager, LoadIgnoresProjectsOfAnotherKind) {
  TempDir dir;
  CFileManager manager;
  MemoryCompilationTree tree;
  tree.InsertRoot("kept");
  ASSERT_TRUE(manager.SaveAudioProject((dir / "a.tvd").string(), {"/x.mp3"}));
  EXPECT_FALSE(manager.LoadProject((dir / "a.tvd").string(), tree, (dir / "c").string()));
  EXPECT_EQ(tree.Text(tree.Root()), "kept");
  EXPECT_FALSE(manager.LoadProject((dir / "missing.tvd").string(), tree, (dir / "c").string()));
}

TEST(FileManager, LoadRefusesRecordsThatLeaveTheCompilation) {
  TempDir dir;
  WriteText(dir / "real.txt", "real");
  std::string real = (dir / "real.txt").string();
  std::vector<uint8_t> records;
  AppendRecord(records, 1, "", "\\Good\\");
  AppendRecord(records, 2, real, "\\Good\\ok.txt");
  AppendRecord(records, 1, "", "\\..\\escape\\");
  AppendRecord(records, 2, real, "\\..\\escaped.txt");
  AppendRecord(records, 2, real, "\\Good\\..\\..\\x.txt");
  AppendRecord(records, 1, "", "Absolute\\");
  AppendRecord(records, 1, "", "\\a/b\\");
  AppendRecord(records, 2, real, "\\" + std::string(300, 'L'));
  AppendRecord(records, 2, real, "\\file.ls");
  AppendRecord(records, 7, "", "\\odd\\");
  AppendRecord(records, 2, real, "\\last.txt");
  auto bytes = DataProjectStart("Bad", uint32_t(records.size()));
  bytes.insert(bytes.end(), records.begin(), records.end());
  testsupport::WriteFileBytes(dir / "bad.tvd", bytes);

  CFileManager manager;
  MemoryCompilationTree tree;
  auto target = dir / "inner" / "comp";
  fs::create_directories(target);
  ASSERT_TRUE(manager.LoadProject((dir / "bad.tvd").string(), tree, target.string()));
  EXPECT_EQ(manager.RefusedRecords().size(), 8u);
  EXPECT_FALSE(fs::exists(dir / "inner" / "escape"));
  EXPECT_FALSE(fs::exists(dir / "inner" / "file.ls"));
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_EQ(authoring::ReadFileList((target / "Good" / "file.ls").string()).size(), 1u);
  auto rootList = authoring::ReadFileList((target / "file.ls").string());
  ASSERT_EQ(rootList.size(), 1u);
  EXPECT_EQ(rootList[0].discName, "last.txt");
  std::vector<std::string> folders;
  for (auto& e : fs::directory_iterator(target))
    if (e.is_directory()) folders.push_back(e.path().filename().string());
  EXPECT_EQ(folders, (std::vector<std::string>{"Good"}));
}

TEST(FileManager, LoadStopsAtARecordCutShort) {
  TempDir dir;
  std::vector<uint8_t> records;
  AppendRecord(records, 1, "", "\\Kept\\");
  records.push_back(2);
  records.push_back(250);  // a length that runs past the end
  records.push_back(0);
  auto bytes = DataProjectStart("Cut", uint32_t(records.size() + 1000));
  bytes.insert(bytes.end(), records.begin(), records.end());
  testsupport::WriteFileBytes(dir / "cut.tvd", bytes);
  CFileManager manager;
  MemoryCompilationTree tree;
  ASSERT_TRUE(manager.LoadProject((dir / "cut.tvd").string(), tree, (dir / "comp").string()));
  EXPECT_TRUE(fs::is_directory(dir / "comp" / "Kept"));
  EXPECT_EQ(manager.RefusedRecords().size(), 1u);
}

// The window asks whether to go on without the files a load left out, naming them.
TEST(FileManager, MissingFilesAreNamedAndAskedAbout) {
  Compilation c;
  std::vector<std::string> gone;
  for (int i = 0; i < 33; ++i) {
    auto file = c.dir / "src" / ("f" + std::to_string(100 + i) + ".txt");
    WriteText(file, "x");
    c.manager.AddPath(c.tree, c.root, file.string());
    gone.push_back(file.string());
  }
  WriteText(c.dir / "src" / "kept.txt", "k");
  c.manager.AddPath(c.tree, c.root, (c.dir / "src" / "kept.txt").string());
  auto project = c.dir / "p.tvd";
  ASSERT_EQ(c.manager.SaveProject(c.folder.string(), project.string(), "Gone"), 1);
  for (const auto& file : gone) fs::remove(file);

  for (int answer : {shell::IDYES, shell::IDNO}) {
    Compilation loaded;
    MemoryCompilationTree tree;
    ASSERT_EQ(loaded.manager.StartLoadProject(project.string(), tree, (loaded.dir / "l").string()), 1);
    loaded.manager.Wait();
    ASSERT_TRUE(loaded.manager.LastJobSucceeded());
    EXPECT_EQ(loaded.manager.MissingFiles(), gone);
    shell::ScriptedMessageBoxes boxes({answer});
    EXPECT_EQ(loaded.manager.ConfirmMissingFiles(), answer == shell::IDYES);
    const auto requests = boxes.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& question = requests[0];
    EXPECT_EQ(question.style, unsigned(shell::MB_YESNO | shell::MB_ICONQUESTION));
    EXPECT_EQ(question.text.rfind("33 files of the project no longer exist:\n" + gone[0] + "\n", 0), 0u) << question.text;
    EXPECT_NE(question.text.find(gone[29] + "\n... and 3 more\nGo on without them?"), std::string::npos) << question.text;
  }
  // Nothing missing: nothing asked.
  Compilation whole;
  MemoryCompilationTree tree;
  auto complete = c.dir / "complete.tvd";
  Compilation fresh;
  fresh.manager.AddPath(fresh.tree, fresh.root, (c.dir / "src" / "kept.txt").string());
  ASSERT_EQ(fresh.manager.SaveProject(fresh.folder.string(), complete.string(), "Whole"), 1);
  ASSERT_EQ(whole.manager.StartLoadProject(complete.string(), tree, (whole.dir / "l").string()), 1);
  whole.manager.Wait();
  shell::ScriptedMessageBoxes boxes;
  EXPECT_TRUE(whole.manager.ConfirmMissingFiles());
  EXPECT_TRUE(boxes.Requests().empty());
}

// The playlist of an MP3 project lives in a temporary file that is gone by the next run: a
// load makes it afresh from the files as they are, and never names it as missing.
TEST(FileManager, LoadMakesTheGonePlaylistAfresh) {
  std::string playlistFile;
  Compilation c(authoring::kModeMp3, "Do3ZU");
  WriteText(c.dir / "a.mp3", "a");
  WriteText(c.dir / "Album" / "b.mp3", "b");
  WriteText(c.dir / "Album" / "c.mp3", "c");
  c.manager.AddPath(c.tree, c.root, (c.dir / "a.mp3").string());
  c.manager.AddPath(c.tree, c.root, (c.dir / "Album").string());
  auto playlist = c.dir / "made.M3U";
  ASSERT_TRUE(authoring::AddPlaylist(c.folder.string(), playlist.string()));
  auto project = c.dir / "p.tvd";
  ASSERT_EQ(c.manager.SaveProject(c.folder.string(), project.string(), "Do3ZU"), 1);
  fs::remove(playlist);
  fs::remove(c.dir / "Album" / "c.mp3");
  {
    Compilation loaded(authoring::kModeMp3, "Do3ZU");
    MemoryCompilationTree tree;
    auto target = loaded.dir / "l";
    ASSERT_EQ(loaded.manager.StartLoadProject(project.string(), tree, target.string()), 1);
    loaded.manager.Wait();
    ASSERT_TRUE(loaded.manager.LastJobSucceeded());
    EXPECT_EQ(loaded.manager.MissingFiles(), (std::vector<std::string>{(c.dir / "Album" / "c.mp3").string()}));
    auto root = authoring::ReadFileList((target / "file.ls").string());
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[1].discName, "Playlist.M3U");
    playlistFile = root[1].source;
    auto bytes = testsupport::ReadFileBytes(playlistFile);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\\Album\\b.mp3\r\na.mp3\r\n");
  }
  EXPECT_FALSE(fs::exists(playlistFile)) << "the manager removes the playlist it made";
}

TEST(Playlist, ListsEveryFileOnceAndIsAddedOnce) {
  Compilation c(authoring::kModeMp3, "Do3ZU");
  WriteText(c.dir / "a.mp3", "a");
  WriteText(c.dir / "Album" / "b.mp3", "b");
  c.manager.AddPath(c.tree, c.root, (c.dir / "a.mp3").string());
  c.manager.AddPath(c.tree, c.root, (c.dir / "Album").string());
  auto playlist = c.dir / "list.M3U";
  ASSERT_TRUE(authoring::AddPlaylist(c.folder.string(), playlist.string()));
  ASSERT_TRUE(authoring::AddPlaylist(c.folder.string(), playlist.string())) << "a second save";
  auto bytes = testsupport::ReadFileBytes(playlist);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\\Album\\b.mp3\r\na.mp3\r\n");
  auto list = c.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].discName, "Playlist.M3U");
  EXPECT_EQ(list[1].source, playlist.string());
}

TEST(FileList, PairsOf260ByteZeroPaddedRecords) {
  Compilation c;
  WriteText(c.dir / "a.txt", "abc");
  EXPECT_EQ(c.manager.AddFile({}, (c.dir / "a.txt").string(),
                              c.folder.string()),
            1);
  EXPECT_EQ(c.manager.AddFile({}, c.dir.path().string(), c.folder.string()), 0) << "a folder is not added as a file";
  std::vector<uint8_t> expected(520, 0);
  std::string source = (c.dir / "a.txt").string();
  std::copy(source.begin(), source.end(), expected.begin());
  std::copy_n("a.txt", 5, expected.begin() + 260);
  EXPECT_EQ(testsupport::ReadFileBytes(c.folder / "file.ls"), expected);
}
