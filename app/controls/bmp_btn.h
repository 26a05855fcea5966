#pragma once
// Bitmap buttons. Each draws one of two bitmaps; pure-white pixels of the bitmap are left out
// (the button takes the bitmap's shape). A button whose bitmaps are missing draws its text.
#include <QAbstractButton>
#include <QBitmap>
#include <QPixmap>
#include <QToolButton>

// The shape of a bitmap in window pixels: a window pixel is left out when every device pixel
// of the bitmap under it is pure white. A bitmap painted twice as fine (device pixel ratio 2)
// gives the same shape as its plain twin.
QBitmap ShapeOfBitmap(const QPixmap& bitmap);

// A bitmap button with a selected state: the second bitmap while selected or pressed.
class CBmpBtn : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CBmpBtn(QWidget* parent = nullptr);

  void SetBitmaps(const QPixmap& normal, const QPixmap& second);
  void SetSelected(bool selected);
  bool IsSelected() const { return selected_; }
  const QPixmap& NormalBitmap() const { return normal_; }
  const QPixmap& SecondBitmap() const { return second_; }
  // The bitmap drawn now.
  const QPixmap& CurrentBitmap() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  virtual bool ShowsSecond() const;
  bool Hovered() const { return hovered_; }
  void DrawFocus(QPainter& painter) const;

 private:
  void UpdateShape();

  QPixmap normal_;
  QPixmap second_;
  // The same bitmaps with their pure-white pixels see-through, as they are drawn: on a dense
  // screen a window pixel at the edge of the shape may hold both white and drawn device pixels.
  QPixmap normalShown_;
  QPixmap secondShown_;
  bool selected_ = false;
  bool hovered_ = false;
};

// A bitmap button with one bitmap for both states (the window's small fixed buttons).
class CBMPButton : public CBmpBtn {
  Q_OBJECT
 public:
  using CBmpBtn::CBmpBtn;
  void SetBitmap(const QPixmap& bitmap) { SetBitmaps(bitmap, bitmap); }
};

// A rounded bitmap button: the second bitmap under the mouse and while pressed.
class CBmpRoundBtn : public CBmpBtn {
  Q_OBJECT
 public:
  using CBmpBtn::CBmpBtn;

 protected:
  bool ShowsSecond() const override;
};

class CMyMenu;

// A button with a drop-down part: a click on the face is the button's own command
// (clicked()), the arrow opens a menu of further choices, each reported by its id (Chosen).
class CBtnSplit : public QToolButton {
  Q_OBJECT
 public:
  explicit CBtnSplit(QWidget* parent = nullptr);
  // Add a choice to the drop-down menu; id 0 is reserved for "nothing chosen".
  void AddChoice(int id, const QString& text, bool enabled = true);
  CMyMenu* Choices() const { return choices_; }

 signals:
  void Chosen(int id);

 private:
  CMyMenu* choices_;
};
