#pragma once

#include <QLabel>
#include <QString>

namespace marivelt {

// A text that opens a web address in the system browser when pressed.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    LinkLabel(const QString& text, const QString& url, QWidget* parent = nullptr);

    QString url() const { return _url; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void set_hovered(bool hovered);

    QString _url;
};

}  // namespace marivelt
