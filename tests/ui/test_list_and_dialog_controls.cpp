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
