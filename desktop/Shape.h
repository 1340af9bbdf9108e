// A filled rectangle with a border line drawn inside its edges.
#pragma once

#include <QColor>
#include <QWidget>

namespace velkaro {

class TShape : public QWidget {
    Q_OBJECT

  public:
    explicit TShape(QWidget* parent = nullptr);

    void SetBrush(const QColor& fill);
    void SetPen(const QColor& line, int width);
    QColor Brush() const { return fill_; }
    QColor PenColor() const { return line_; }
    int PenWidth() const { return width_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_ = Qt::white;
    QColor line_ = Qt::black;
    int width_ = 1;
};

}  // namespace velkaro
