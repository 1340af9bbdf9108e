// What the windows share: their font, their placement and the program's pictures, drawn as SVG
// and rendered when first needed.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QWidget;

namespace velkaro {

// Arial where it is installed, else Liberation Sans, its metric twin (same widths, same height).
QString ArialFamily();
// Arial bold with the given character height in pixels (the em height, without leading).
QFont ArialBold(int pixelSize);

// Moves a top-level window to the middle of the primary screen.
void CentreOnScreen(QWidget& window);

// The grey of the splash and its label.
inline const QColor kSilver{0xC0, 0xC0, 0xC0};

// One of the pictures of gui/icons ("velkaro.svg", "alert-1.svg", ...), rendered at the size.
// An unknown name gives a null pixmap.
QPixmap RenderPicture(const QString& name, QSize size);
// The same picture as an icon, rendered at the sizes that title bars and panels ask for.
QIcon PictureIcon(const QString& name);
// The program's icon.
QIcon ProgramIcon();

}  // namespace velkaro
