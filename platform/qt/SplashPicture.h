#pragma once
// The splash picture of the measurement program, drawn in code: the program's name, what it
// measures and a focused beam's envelope, 400 × 265 pixels (the size the start-up asks for).
#include <QImage>

namespace zel {

inline constexpr int kSplashWidth = 400;
inline constexpr int kSplashHeight = 265;

// RGB32. Safe on any thread (it paints a QImage only).
QImage SplashPicture();

} // namespace zel
