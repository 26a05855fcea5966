#pragma once
// Where the main window's parts sit, in pixels of the window. The skins' background bitmaps
// are drawn for this layout, so both read it from here.
#include <QRect>

namespace shell::layout {

inline constexpr int kWidth = 720;
inline constexpr int kHeight = 470;
inline constexpr int kCornerRadius = 16;
inline constexpr int kHeaderHeight = 52;

inline constexpr QRect kDriveBox{200, 14, 262, 26};
inline constexpr QRect kSpeedBox{470, 14, 116, 26};
inline constexpr QSize kSmallButton{22, 22};
inline constexpr int kSmallButtonsTop = 16;
inline constexpr int kSkinButtonLeft = 611;
inline constexpr int kAboutButtonLeft = 636;
inline constexpr int kMinimiseButtonLeft = 661;
inline constexpr int kCloseButtonLeft = 686;

// The column of six task buttons.
inline constexpr QRect kTaskPanel{8, 58, 164, 404};
inline constexpr QPoint kFirstTask{15, 66};
inline constexpr QSize kTaskButton{150, 50};
inline constexpr int kTaskStep = 56;
inline constexpr QRect kHelpButton{15, 416, 72, 36};
inline constexpr QRect kExitButton{93, 416, 72, 36};

// The toolbar row: the hidden anchor gives every toolbar button its size and the row's start.
inline constexpr QRect kToolbarBand{178, 58, 534, 56};
inline constexpr QRect kToolbarAnchor{184, 61, 60, 50};
inline constexpr int kToolbarGap = 3;
inline constexpr QRect kEraseButton{520, 61, 60, 50};
inline constexpr QRect kEjectButton{583, 61, 60, 50};
inline constexpr QRect kLoadButton{646, 61, 60, 50};

// The frame that holds the task pages.
inline constexpr QRect kPageFrame{180, 120, 528, 338};

}  // namespace shell::layout
