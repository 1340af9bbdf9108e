#include "desktop/Shape.h"

#include <QPainter>

namespace velkaro {

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::SetBrush(const QColor& fill) {
    fill_ = fill;
    update();
}

void TShape::SetPen(const QColor& line, int width) {
    line_ = line;
    width_ = width;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    // The line lies wholly inside the rectangle: a border of width pixels on every side.
    QPainter painter(this);
    painter.fillRect(rect(), line_);
    painter.fillRect(rect().adjusted(width_, width_, -width_, -width_), fill_);
}

}  // namespace velkaro
