// The progress windows: their three layouts, Cancel with its question, closing by the owner.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "shell/core/message_box.h"
#include "shell/dlg_progress.h"

namespace {

struct Parts {
  QLabel* title;
  QLineEdit* status;
  QProgressBar* bar1;
  QProgressBar* bar2;
  QPushButton* cancel;
};

Parts PartsOf(CDlgProgress1& dialog) {
  return {dialog.findChild<QLabel*>("1063"), dialog.findChild<QLineEdit*>("1005"),
          dialog.findChild<QProgressBar*>("1006"), dialog.findChild<QProgressBar*>("1020"),
          dialog.findChild<QPushButton*>("1007")};
}

// Run the dialog modally and call check while it is open; the owner then ends it with 1.
int RunOpen(CDlgProgress1& dialog, const std::function<void()>& check) {
  QTimer::singleShot(0, &dialog, [&] {
    check();
    if (dialog.isVisible()) dialog.done(CDlgProgress1::kClosedByOwner);
  });
  return dialog.DoModal();
}

}  // namespace

TEST(Progress1, ThreeLayoutsByTheOptions) {
  struct Case {
    bool showBars, twoBars;
    bool bar1Shown, bar2Shown;
  } cases[] = {{true, true, true, true}, {true, false, true, false}, {false, false, false, false}};
  int fullHeight = 0;
  int fullCancelTop = 0;
  for (const auto& c : cases) {
    CDlgProgress1 dialog;
    dialog.SetOptions(c.showBars, c.twoBars);
    Parts parts = PartsOf(dialog);
    RunOpen(dialog, [&] {
      EXPECT_EQ(parts.bar1->isVisible(), c.bar1Shown);
      EXPECT_EQ(parts.bar2->isVisible(), c.bar2Shown);
      const int height = dialog.height();
      const int cancelTop = parts.cancel->geometry().top();
      if (c.showBars && c.twoBars) {
        fullHeight = height;
        fullCancelTop = cancelTop;
        EXPECT_LT(parts.bar1->geometry().bottom(), parts.bar2->geometry().top());
        EXPECT_LT(parts.bar2->geometry().bottom(), cancelTop);
      } else if (c.showBars) {
        EXPECT_EQ(height, fullHeight * 4 / 5);
        EXPECT_EQ(cancelTop, fullCancelTop - (fullHeight - height) - 5);
        EXPECT_EQ(parts.bar1->geometry().top(), cancelTop - 20);
      } else {
        EXPECT_EQ(height, fullHeight * 2 / 3);
        EXPECT_EQ(cancelTop, fullCancelTop - (fullHeight - height) - 5);
      }
      EXPECT_LE(parts.cancel->geometry().bottom(), height);
      EXPECT_LE(parts.status->geometry().bottom(), cancelTop);
    });
  }
  EXPECT_GT(fullHeight, 0);
}

TEST(Progress1, OpensWithTitleEmptyStatusAndBarsAtZero) {
  CDlgProgress1 dialog;
  Parts parts = PartsOf(dialog);
  RunOpen(dialog, [&] { EXPECT_EQ(parts.title->text(), "Processing..."); });

  dialog.SetTitle("Burning...");
  dialog.SetOptions(true, true);
  dialog.SetText("left over from the last run");
  dialog.SetRange(0, 10, 0, 50);
  dialog.SetPos(7, 30);
  RunOpen(dialog, [&] {
    EXPECT_EQ(parts.title->text(), "Burning...");
    EXPECT_EQ(parts.status->text(), "");
    EXPECT_EQ(parts.bar1->minimum(), 0);
    EXPECT_EQ(parts.bar1->maximum(), 100);
    EXPECT_EQ(parts.bar1->value(), 0);
    EXPECT_EQ(parts.bar2->value(), 0);
    // While it runs, the owner's timer feeds it.
    dialog.SetText("/music/track01.mp3");
    dialog.SetPos(42, 12);
    EXPECT_EQ(parts.status->text(), "/music/track01.mp3");
    EXPECT_EQ(parts.bar1->value(), 42);
    EXPECT_EQ(parts.bar2->value(), 12);
    EXPECT_TRUE(parts.status->isReadOnly());
  });
}

TEST(Progress1, ClosedByItsOwnerAnswersOne) {
  CDlgProgress1 dialog;
  EXPECT_EQ(RunOpen(dialog, [] {}), CDlgProgress1::kClosedByOwner);
}

TEST(Progress1, CancelAnsweredNoKeepsItOpenAndYesCancels) {
  shell::ScriptedMessageBoxes script({shell::IDNO, shell::IDYES});
  CDlgProgress1 dialog;
  dialog.SetOptions(true, false);
  Parts parts = PartsOf(dialog);
  bool stillOpenAfterNo = false;
  QTimer::singleShot(0, &dialog, [&] {
    QTest::mouseClick(parts.cancel, Qt::LeftButton);
    stillOpenAfterNo = dialog.isVisible();
    QTest::mouseClick(parts.cancel, Qt::LeftButton);
  });
  EXPECT_EQ(dialog.DoModal(), CDlgProgress1::kCancelled);
  EXPECT_TRUE(stillOpenAfterNo);
  const auto requests = script.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].text, "Are you sure to cancel it?");
  EXPECT_EQ(requests[0].style, unsigned(shell::MB_YESNO | shell::MB_ICONQUESTION));
}

TEST(Progress1, EnterEscapeAndCloseRequestsDoNotEndIt) {
  shell::ScriptedMessageBoxes script;
  CDlgProgress1 dialog;
  bool open = false;
  QTimer::singleShot(0, &dialog, [&] {
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    dialog.close();
    open = dialog.isVisible();
    dialog.done(CDlgProgress1::kClosedByOwner);
  });
  EXPECT_EQ(dialog.DoModal(), CDlgProgress1::kClosedByOwner);
  EXPECT_TRUE(open);
  EXPECT_TRUE(script.Requests().empty());
}

TEST(EProgress, OneBarFedByTheOwner) {
  CDlgEProgress dialog;
  auto* bar = dialog.findChild<QProgressBar*>("1006");
  ASSERT_NE(bar, nullptr);
  dialog.SetRange(0, 10);
  dialog.SetPos(9);
  bool open = false;
  QTimer::singleShot(0, &dialog, [&] {
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(dialog.GetPos(), 0);
    dialog.SetPos(37);
    EXPECT_EQ(dialog.GetPos(), 37);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    open = dialog.isVisible();
    dialog.done(1);
  });
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_TRUE(open);
  EXPECT_TRUE(dialog.findChildren<QPushButton*>().isEmpty());
  bool labelled = false;
  for (auto* label : dialog.findChildren<QLabel*>()) labelled |= label->text() == "Erasing......";
  EXPECT_TRUE(labelled);
}
