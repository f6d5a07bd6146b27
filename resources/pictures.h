#pragma once

#include <QIcon>

// The program's pictures, each at its own size and at twice that size, so
// that they stay sharp on high-density screens.
namespace pictures {
QIcon window();  // 48 × 48: the robot dog and the handheld
QIcon chooser(); // 19 × 19: the hand reaching into a drawer
QIcon program(); // 32 × 32: the robot dog alone

inline constexpr QSize windowSize {48, 48};
inline constexpr QSize chooserSize {19, 19};
} // namespace pictures
