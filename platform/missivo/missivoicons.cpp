/*
 * Supplies a clock icon from the icon theme or, where that has none, as an outline painted at
 * three sizes.
 */
#include "missivoicons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace MissivoIcons {

QIcon snoozed()
{
    // Chosen on the first call and kept, so the QGuiApplication must exist by then.
    static const QIcon icon = [] {
        QIcon themed = QIcon::fromTheme(QStringLiteral("chronometer"));
        if (!themed.isNull()) {
            return themed;
        }
        QIcon drawn;
        const QColor ink = QGuiApplication::palette().color(QPalette::Text);
        for (const int size : {16, 22, 32}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            // A twelfth of the size but at least 1.5: size 16 would give 1.33 and gets 1.5, size
            // 32 gets 2.67. The face is inset by as much, which keeps its stroke inside the
            // pixmap.
            const qreal pen = qMax(1.5, size / 12.0);
            painter.setPen(QPen(ink, pen, Qt::SolidLine, Qt::RoundCap));
            const QRectF face(pen, pen, size - 2 * pen, size - 2 * pen);
            painter.drawEllipse(face);
            const QPointF centre = face.center();
            painter.drawLine(centre, centre - QPointF(0, face.height() * 0.32));
            painter.drawLine(centre, centre + QPointF(face.width() * 0.24, 0));
            painter.end();
            drawn.addPixmap(pixmap);
        }
        return drawn;
    }();
    return icon;
}

} // namespace MissivoIcons
