#include "ui/themes/themed_icon.h"

#include "base/constants.h"
#include "base/install_dir.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace marivelt {

namespace {

// Files are read once; the text is small and the same picture is drawn in many rows.
QString themed_icon_source(const QString& icon_file) {
    static QHash<QString, QString> sources;
    const auto found = sources.constFind(icon_file);
    if (found != sources.constEnd()) return *found;
    QFile file(QDir(install_path(ICONS_DIR)).filePath(icon_file));
    QString svg;
    if (file.open(QIODevice::ReadOnly)) svg = QString::fromUtf8(file.read(64 * 1024));
    sources.insert(icon_file, svg);
    return svg;
}

}  // namespace

bool names_icon_file(const QString& text) {
    return text.endsWith(QLatin1String(".svg"));
}

QPixmap themed_pixmap(const QString& icon_file, const QString& color, int size) {
    QString svg = themed_icon_source(icon_file);
    if (svg.isEmpty()) return {};
    svg.replace(QStringLiteral("currentColor"), color);
    QSvgRenderer renderer(svg.toUtf8());
    if (!renderer.isValid()) return {};
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

QIcon themed_icon(const QString& icon_file, const QString& color, int size) {
    // Rows of long lists ask for the same few pictures at every paint; the files and the
    // palette colours are few, so the cache stays small.
    static QHash<QString, QIcon> icons;
    const QString key = icon_file + '|' + color + '|' + QString::number(size);
    const auto found = icons.constFind(key);
    if (found != icons.constEnd()) return *found;
    const QPixmap pixmap = themed_pixmap(icon_file, color, size);
    const QIcon icon = pixmap.isNull() ? QIcon() : QIcon(pixmap);
    icons.insert(key, icon);
    return icon;
}

}  // namespace marivelt
