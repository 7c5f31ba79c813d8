#pragma once

#include "base/constants.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

namespace marivelt {

// The frameless start-up picture: an SVG template with the version, a progress bar
// and a status text written into it before every paint.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    // Reads the template ("splash.svg" among the images unless a path is given) and
    // centres the window on the primary screen. Throws IoError when the template
    // cannot be read.
    explicit SplashScreen(const QString& version = QString::fromLatin1(APP_VERSION), const QString& template_path = {});

    // Repaints at once and processes pending events, so the change shows while the
    // event loop is not running yet.
    void update_progress(int value, const QString& message = {});

    int progress() const { return _progress; }
    QString message() const { return _message; }
    QString version() const { return _version; }

    // The template with the progress bar's width, the status and the version put in;
    // the texts are XML-escaped. Each marker is replaced at its first occurrence only.
    static QByteArray _patch_svg(const QByteArray& svg_template, const QString& version, int progress,
                                 const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _version;
    int _progress = 0;
    QString _message = QStringLiteral("Initializing…");
    QByteArray _template;
};

}  // namespace marivelt
