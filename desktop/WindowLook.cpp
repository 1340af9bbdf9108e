/*
 * Supplies the windows' font, placement and icons. PictureIcon calls RenderPicture once for each
 * side length, so that each pixmap is drawn from the SVG at its own size. Rendered pictures are
 * not kept here: every call draws again, so a caller that swaps icons often should hold on to
 * them.
 */
#include "desktop/WindowLook.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QWidget>
#include <array>

// The pictures live in a static library; their registration has to be pulled in by name.
static void InitPictures() {
    // The static makes the registration run once, at the first picture. The function stands
    // outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace velkaro {

namespace {

constexpr std::array kIconSizes{16, 22, 24, 32, 48, 64, 128, 256};

}  // namespace

QString ArialFamily() {
    // Looked up once: a font installed later goes unnoticed.
    static const QString family = QFontDatabase::families().contains(QStringLiteral("Arial"))
                                      ? QStringLiteral("Arial")
                                      : QStringLiteral("Liberation Sans");
    return family;
}

QFont ArialBold(int pixelSize) {
    QFont font(ArialFamily());
    font.setStyleHint(QFont::SansSerif);  // neither installed: the nearest sans serif
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

void CentreOnScreen(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.geometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

QPixmap RenderPicture(const QString& name, QSize size) {
    InitPictures();
    QSvgRenderer renderer(QStringLiteral(":/icons/") + name);
    if (!renderer.isValid()) {
        return {};
    }
    QPixmap pixmap(size);
    // A new pixmap's pixels are undefined and would show wherever the SVG draws nothing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QIcon PictureIcon(const QString& name) {
    QIcon icon;
    for (const int side : kIconSizes) {
        const QPixmap pixmap = RenderPicture(name, QSize(side, side));
        if (!pixmap.isNull()) {
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

QIcon ProgramIcon() {
    return PictureIcon(QStringLiteral("velkaro.svg"));
}

}  // namespace velkaro
