// Report lists with check flags and title editing, the open dialog for files and folders,
// filters, the line list box, the transparent button and the context menu.
#include <gtest/gtest.h>

#include <QDir>
#include <QAbstractProxyModel>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <vector>

#include "controls/bmp_btn.h"
#include "controls/file_dialogs.h"
#include "controls/list_ctrl_ex.h"
#include "controls/my_menu.h"
#include "controls/palvenor.h"
#include "test_support.h"

namespace {

void FillRows(CListCtrlEx& list, int rows) {
  list.InsertColumn(0, "TRACK INDEX", 180);
  list.InsertColumn(1, "TITLE", 100);
  for (int row = 0; row < rows; ++row) {
    list.InsertItem(row, QString("Track %1").arg(row + 1));
    list.SetItemText(row, 1, QString("TRACK%1").arg(row + 1));
  }
}

}  // namespace

TEST(ListCtrlEx, CheckFlagsAreKeptForTheFirst512Rows) {
  CListCtrlEx list;
  FillRows(list, 600);
  EXPECT_EQ(list.GetItemCount(), 600);
  EXPECT_TRUE(list.SetCheck(0, true));
  EXPECT_TRUE(list.SetCheck(511, true));
  EXPECT_FALSE(list.SetCheck(512, true));
  EXPECT_FALSE(list.SetCheck(599, true));
  EXPECT_TRUE(list.GetCheck(0));
  EXPECT_TRUE(list.GetCheck(511));
  EXPECT_FALSE(list.GetCheck(512));
  EXPECT_FALSE(list.GetCheck(1));
  list.SetAllChecks(true);
  int ticked = 0;
  for (int row = 0; row < list.GetItemCount(); ++row) ticked += list.GetCheck(row);
  EXPECT_EQ(ticked, 512);
  list.DeleteAllItems();
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_FALSE(list.GetCheck(0));
}

TEST(ListCtrlEx, FlagsMoveWithInsertedAndDeletedRows) {
  CListCtrlEx list;
  FillRows(list, 5);
  list.SetCheck(1, true);
  list.SetCheck(3, true);
  list.InsertItem(0, "new first");
  EXPECT_FALSE(list.GetCheck(1));
  EXPECT_TRUE(list.GetCheck(2));
  EXPECT_TRUE(list.GetCheck(4));
  ASSERT_TRUE(list.DeleteItem(2));
  EXPECT_FALSE(list.GetCheck(2));
  EXPECT_TRUE(list.GetCheck(3));
  EXPECT_EQ(list.GetItemText(3, 0), "Track 4");
}

TEST(ListCtrlEx, SpaceTogglesAndEnterEditsTheTitle) {
  CListCtrlEx list;
  FillRows(list, 3);
  list.SetTitleColumn(1);
  list.SetTitleRule([](int row, const QString& edited) {
    return edited.isEmpty() ? QString("TRACK%1").arg(row + 1) : edited;
  });
  list.show();
  list.SelectRow(1);
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_TRUE(list.GetCheck(1));
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_FALSE(list.GetCheck(1));

  struct Case {
    Qt::Key open;
    QString typed;
    Qt::Key close;
    QString result;
  } cases[] = {
      {Qt::Key_Return, "  Blue Moon  ", Qt::Key_Return, "Blue Moon"},
      {Qt::Key_F2, "Thrown away", Qt::Key_Escape, "Blue Moon"},
      {Qt::Key_F2, "   ", Qt::Key_Enter, "TRACK2"},
  };
  int edits = 0;
  QObject::connect(&list, &CListCtrlEx::TitleEdited, [&] { ++edits; });
  for (const auto& c : cases) {
    QTest::keyClick(&list, c.open);
    ASSERT_TRUE(list.IsEditing());
    QLineEdit* editor = list.TitleEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText(c.typed);
    QTest::keyClick(editor, c.close);
    EXPECT_FALSE(list.IsEditing());
    EXPECT_EQ(list.GetItemText(1, 1), c.result);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(edits, 2);
}

TEST(ListCtrlEx, ClickOnTheBoxTicksTheRow) {
  CListCtrlEx list;
  FillRows(list, 2);
  list.resize(400, 200);
  list.show();
  QTreeWidgetItem* item = list.topLevelItem(1);
  const QRect cell = list.visualItemRect(item);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
  EXPECT_TRUE(list.GetCheck(1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 120, cell.center().y()));
  EXPECT_TRUE(list.GetCheck(1));  // a click on the text only selects
  EXPECT_EQ(list.GetSelectedRow(), 1);
}

TEST(FileFilter, BarFiltersBecomeQtFilters) {
  const std::pair<const char*, const char*> cases[] = {
      {"TVD Files(*.tvd)|*.tvd||", "TVD Files(*.tvd) (*.tvd)"},
      {"All image files(*.*)|*.*|Iso files(*.iso)|*.iso||", "All image files(*.*) (*.*);;Iso files(*.iso) (*.iso)"},
      {"Mp3 and wave files(*.mp3;*.wav)|*.mp3;*.wav|MP3 files (*.mp3)|*.mp3||",
       "Mp3 and wave files(*.mp3;*.wav) (*.mp3 *.wav);;MP3 files (*.mp3) (*.mp3)"},
      {"", ""},
  };
  for (const auto& [bar, qt] : cases) EXPECT_EQ(QtFilter(bar), qt) << bar;
}

TEST(MyOpenDlg, ReturnsFilesAndFoldersTogether) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "Album");
  std::ofstream(dir / "one.mp3") << "x";
  std::ofstream(dir / "two.wav") << "y";
  CMyOpenDlg dialog(nullptr, "Mp3 and wave files(*.mp3;*.wav)|*.mp3;*.wav||",
                    QString::fromStdString(dir.path().string()));
  QTimer::singleShot(0, &dialog, [&] {
    auto* view = dialog.findChild<QListView*>("listView");
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(model, nullptr);
    const QString root = QString::fromStdString(dir.path().string());
    // Wait until the folder has been read.
    for (int i = 0; i < 500 && model->rowCount(model->index(root)) < 3; ++i) QTest::qWait(10);
    for (const char* name : {"Album", "one.mp3"}) {
      QModelIndex index = model->index(root + "/" + name);
      ASSERT_TRUE(index.isValid()) << name;
      QModelIndex shown = index;
      if (auto* proxy = qobject_cast<QAbstractProxyModel*>(view->model())) shown = proxy->mapFromSource(index);
      view->selectionModel()->select(shown, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    dialog.accept();
  });
  QTimer::singleShot(10000, &dialog, [&] { dialog.reject(); });
  ASSERT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetFolders(), QStringList{QString::fromStdString((dir / "Album").string())});
  EXPECT_EQ(dialog.GetFiles(), QStringList{QString::fromStdString((dir / "one.mp3").string())});
}

TEST(HListBox, TakesLines) {
  CHListBox box;
  EXPECT_EQ(box.AddString("0000: 00 01"), 0);
  EXPECT_EQ(box.AddString("0010: 10 11"), 1);
  EXPECT_EQ(box.InsertString(0, "header"), 0);
  EXPECT_EQ(box.InsertString(99, "tail"), 3);
  EXPECT_EQ(box.GetCount(), 4);
  EXPECT_EQ(box.GetText(1), "0000: 00 01");
  box.ResetContent();
  EXPECT_EQ(box.GetCount(), 0);
}

TEST(TransBtn, ShowsTextAndKeepsItsCheck) {
  CTransBtn button;
  button.SetWindowText("Total files: 3");
  EXPECT_EQ(button.text(), "Total files: 3");
  EXPECT_FALSE(button.GetSelect());
  button.SetCheck(true);
  EXPECT_TRUE(button.GetSelect());
  button.SetCheck(false);
  EXPECT_FALSE(button.GetSelect());
}

TEST(MyMenu, AnswersTheChosenItem) {
  CMyMenu menu;
  menu.AppendItem(11, "Add Files");
  menu.AppendItem(12, "New Folder");
  menu.AppendItem(13, "Delete", false);
  EXPECT_EQ(menu.actions().size(), 3);
  QTimer::singleShot(0, &menu, [&] {
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Return);
  });
  EXPECT_EQ(menu.Track(QPoint(10, 10)), 12);
  EXPECT_EQ(CMyMenu::IdOf(menu.actions()[0]), 11);
  EXPECT_FALSE(menu.actions()[2]->isEnabled());
  QTimer::singleShot(0, &menu, [&] { menu.close(); });
  EXPECT_EQ(menu.Track(QPoint(10, 10)), 0);
}

TEST(BtnSplit, FaceClicksAndTheArrowOffersChoices) {
  CBtnSplit button;
  button.setText("Save");
  button.resize(90, 28);
  button.AddChoice(21, "Save as WAV");
  button.AddChoice(22, "Save as MP3");
  button.AddChoice(23, "Save folder", false);
  int clicks = 0;
  std::vector<int> chosen;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
  QObject::connect(&button, &CBtnSplit::Chosen, [&](int id) { chosen.push_back(id); });
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 14));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(chosen.empty());
  // The menu of the arrow: the second choice.
  QTimer::singleShot(0, &button, [&] {
    QMenu* menu = button.Choices();
    ASSERT_TRUE(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  button.showMenu();
  EXPECT_EQ(chosen, std::vector<int>{22});
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(button.Choices()->actions()[2]->isEnabled());
}

TEST(BrowseDirDialog, ChoosesAFolderOrNothing) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "Rips");
  std::ofstream(dir / "note.txt") << "x";
  const QString root = QString::fromStdString(dir.path().string());
  struct Case {
    const char* select;  // nullptr: Cancel
    const char* folder;
  } cases[] = {{"Rips", "Rips"}, {nullptr, ""}};
  for (const auto& c : cases) {
    CBrowseDirDialog dialog(nullptr, "Choose the folder", root);
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    QTimer::singleShot(0, &dialog, [&] {
      if (!c.select) return dialog.reject();
      dialog.selectFile(root + "/" + c.select);
      dialog.accept();
    });
    QTimer::singleShot(10000, &dialog, [&] { dialog.reject(); });
    dialog.exec();
    EXPECT_EQ(dialog.GetFolder(), c.select ? QString::fromStdString((dir / c.folder).string()) : QString());
  }
  // A file is not a folder: the dialog stays open and answers nothing.
  CBrowseDirDialog dialog(nullptr, "Choose the folder", root);
  dialog.selectFile(root + "/note.txt");
  dialog.accept();
  EXPECT_TRUE(dialog.GetFolder().isEmpty());
}
