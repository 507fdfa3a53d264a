#pragma once
// The command icons by their index in the window's image list. The desktop's
// icon theme serves them where it has the freedesktop name; otherwise the
// program draws its own line icons, sharp at every size and screen density.
#include <QIcon>

namespace silbrix::ui {

// 0 open, 1 save, 3 undo, 4 zoom 100 %, 5 zoom to fit, 7 select, 8 optimize,
// 9 crop, 11 info, 13 exit, 14 update. -1 or an unknown index: no icon.
QIcon CommandIcon(int index);

// The program's logo: a round lens, half black and half white.
QIcon LogoIcon();
void PaintLogo(class QPainter& p, const QRectF& r);

}  // namespace silbrix::ui
