/*
 * Builds command icons from small drawing functions that work in a 24 x 24 box. An icon engine
 * scales each function to whatever size Qt asks for and grays its ink when the icon is disabled.
 * CommandIcon looks the index up in a table and prefers a theme icon, with the drawn one as
 * fallback. PaintLogo draws the program's logo, and LogoIcon renders it at several fixed sizes.
 */
#include "ui/Icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>
#include <functional>

namespace silbrix::ui {

namespace {

using Draw = std::function<void(QPainter&)>;  // draws into a 24 x 24 box

// Paints a drawing function at whatever size and density Qt asks for.
class TDrawnIconEngine final : public QIconEngine {
 public:
  explicit TDrawnIconEngine(Draw draw) : draw_(std::move(draw)) {}
  // The 24-unit box is scaled to the rectangle, so the 1.6 pen width scales with it. save and
  // restore leave the caller's painter as it was.
  void paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(rect.topLeft());
    p->scale(rect.width() / 24.0, rect.height() / 24.0);
    const QColor ink = mode == QIcon::Disabled ? QColor(120, 120, 120) : QColor(235, 235, 235);
    p->setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    draw_(*p);
    p->restore();
  }
  // The pixmap starts transparent, so only the strokes show.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return pm;
  }
  // A clone gets its own copy of the drawing function.
  QIconEngine* clone() const override { return new TDrawnIconEngine(draw_); }

 private:
  Draw draw_;
};

void Open(QPainter& p) {
  QPainterPath path;
  path.moveTo(3, 19);
  path.lineTo(3, 6);
  path.lineTo(9, 6);
  path.lineTo(11, 8);
  path.lineTo(19, 8);
  path.lineTo(19, 11);
  p.drawPath(path);
  QPainterPath front;
  front.moveTo(3, 19);
  front.lineTo(7, 11);
  front.lineTo(22, 11);
  front.lineTo(18, 19);
  front.closeSubpath();
  p.drawPath(front);
}

void Save(QPainter& p) {
  p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
  p.drawRect(QRectF(8, 4, 8, 5));
  p.drawRect(QRectF(7, 13, 10, 7));
}

void Undo(QPainter& p) {
  QPainterPath path;
  path.moveTo(6, 10);
  path.lineTo(15, 10);
  path.cubicTo(22, 10, 22, 20, 15, 20);
  path.lineTo(10, 20);
  p.drawPath(path);
  p.drawLine(QPointF(6, 10), QPointF(10, 6));
  p.drawLine(QPointF(6, 10), QPointF(10, 14));
}

void Lens(QPainter& p) {
  p.drawEllipse(QPointF(10, 10), 6, 6);
  p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
}

void Zoom100(QPainter& p) {
  Lens(p);
  QFont f = p.font();
  f.setPixelSize(6);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRectF(4, 4, 12, 12), Qt::AlignCenter, QStringLiteral("1:1"));
}

void ZoomFit(QPainter& p) {
  // Each corner gets two 5-unit ticks, with dx and dy pointing into the box.
  for (const auto& [x, y, dx, dy] : {std::array<double, 4>{3, 3, 1, 1}, {21, 3, -1, 1}, {3, 21, 1, -1}, {21, 21, -1, -1}}) {
    p.drawLine(QPointF(x, y), QPointF(x + 5 * dx, y));
    p.drawLine(QPointF(x, y), QPointF(x, y + 5 * dy));
  }
  p.drawRect(QRectF(8, 8, 8, 8));
}

void Select(QPainter& p) {
  QPen pen = p.pen();
  pen.setDashPattern({2, 2});
  p.setPen(pen);
  p.drawRect(QRectF(4, 5, 16, 14));
}

void Optimize(QPainter& p) {
  // Three sliders, the photographer's sign for adjusting.
  for (int i = 0; i < 3; ++i) {
    const double y = 6 + i * 6;
    p.drawLine(QPointF(3, y), QPointF(21, y));
    // The knobs stand at different places on each slider.
    const double knob = i == 1 ? 15 : (i == 0 ? 8 : 11);
    // The fill brush is set only for the knob and then restored, so the lines stay unfilled.
    p.save();
    p.setBrush(p.pen().color());
    p.drawEllipse(QPointF(knob, y), 2.2, 2.2);
    p.restore();
  }
}

void Crop(QPainter& p) {
  QPainterPath a;
  a.moveTo(7, 2);
  a.lineTo(7, 17);
  a.lineTo(22, 17);
  p.drawPath(a);
  QPainterPath b;
  b.moveTo(2, 7);
  b.lineTo(17, 7);
  b.lineTo(17, 22);
  p.drawPath(b);
}

void Info(QPainter& p) {
  p.drawEllipse(QPointF(12, 12), 9, 9);
  p.drawLine(QPointF(12, 11), QPointF(12, 17));
  p.save();
  p.setBrush(p.pen().color());
  p.drawEllipse(QPointF(12, 7.5), 0.8, 0.8);
  p.restore();
}

void Exit(QPainter& p) {
  QPainterPath door;
  door.moveTo(13, 4);
  door.lineTo(5, 4);
  door.lineTo(5, 20);
  door.lineTo(13, 20);
  p.drawPath(door);
  p.drawLine(QPointF(9, 12), QPointF(21, 12));
  p.drawLine(QPointF(21, 12), QPointF(17, 8));
  p.drawLine(QPointF(21, 12), QPointF(17, 16));
}

void Update(QPainter& p) {
  // Qt measures arc angles in sixteenths of a degree; the arc runs 300 degrees from 30, which
  // leaves a gap for the arrow head.
  p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 300 * 16);
  p.drawLine(QPointF(19, 6), QPointF(19.5, 10.5));
  p.drawLine(QPointF(19.5, 10.5), QPointF(15, 10));
  p.drawLine(QPointF(12, 8), QPointF(12, 14));
  p.drawLine(QPointF(12, 14), QPointF(9.5, 11.5));
  p.drawLine(QPointF(12, 14), QPointF(14.5, 11.5));
}

struct TIconRow {
  int index;
  const char* themeName;
  void (*draw)(QPainter&);
};

// The indices are not contiguous, and an index not listed gives a null icon. An entry without a
// theme name always uses its drawing.
const TIconRow kIcons[] = {
    {0, "document-open", Open},   {1, "document-save", Save},      {3, "edit-undo", Undo},
    {4, "zoom-original", Zoom100}, {5, "zoom-fit-best", ZoomFit},  {7, "edit-select-all", Select},
    {8, nullptr, Optimize},        {9, "transform-crop", Crop},     {11, "help-about", Info},
    {13, "application-exit", Exit}, {14, "system-software-update", Update},
};

}  // namespace

QIcon CommandIcon(int index) {
  for (const TIconRow& row : kIcons) {
    if (row.index != index) continue;
    QIcon drawn(new TDrawnIconEngine(row.draw));
    // fromTheme returns the drawn icon when the current theme has no icon of that name.
    return row.themeName ? QIcon::fromTheme(QString::fromLatin1(row.themeName), drawn) : drawn;
  }
  return {};
}

void PaintLogo(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF c = r.adjusted(2, 2, -2, -2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(20, 20, 20));
  // The disc is split into dark and light halves along a diagonal, and the inner disc repeats this
  // in the opposite tones.
  p.drawPie(c, 45 * 16, 180 * 16);
  p.setBrush(QColor(245, 245, 245));
  p.drawPie(c, 225 * 16, 180 * 16);
  // The aperture: a smaller ring in the opposite tones.
  const QRectF inner = c.adjusted(c.width() * 0.3, c.height() * 0.3, -c.width() * 0.3, -c.height() * 0.3);
  p.setBrush(QColor(245, 245, 245));
  p.drawPie(inner, 45 * 16, 180 * 16);
  p.setBrush(QColor(20, 20, 20));
  p.drawPie(inner, 225 * 16, 180 * 16);
  p.setBrush(Qt::NoBrush);
  // The outline widens with the size but never goes below 1 pixel; a 48-pixel logo gets exactly 1.
  p.setPen(QPen(QColor(128, 128, 128), std::max(1.0, r.width() / 48)));
  p.drawEllipse(c);
  p.restore();
}

QIcon LogoIcon() {
  QIcon icon;
  // Each size gets its own pixmap, so Qt can pick the nearest one without scaling a single image.
  for (int s : {16, 32, 48, 64, 128, 256}) {
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    PaintLogo(p, QRectF(0, 0, s, s));
    // The painter is ended before the pixmap is added, so the pixmap is complete when it is copied
    // into the icon.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace silbrix::ui
