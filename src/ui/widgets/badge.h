#pragma once

#include <QWidget>

namespace marivelt {

// A filled dot in the colour of a connection status, read from the palette at every paint.
class StatusBadge : public QWidget {
    Q_OBJECT

public:
    explicit StatusBadge(const QString& status = QStringLiteral("disconnected"), int size = 10,
                         QWidget* parent = nullptr);

    QString status() const { return _status; }
    void set_status(const QString& status);

    // The colour of a status word: "connected", "disconnected", "connecting" or "error".
    static QString status_color(const QString& status);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _status;
};

}  // namespace marivelt
