/*
 * Builds a framed box with two stacked labels, whose object names come from the caller so that an
 * outside style sheet can address the frame, the title and the detail separately.
 */
#include "ui/vault/secrets/secret_subject_header.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

namespace marivelt {

SecretSubjectHeader::SecretSubjectHeader(const QString& title, const QString& detail, const QString& frame_name,
                                         const QString& title_name, const QString& detail_name, QWidget* parent)
    : QFrame(parent) {
    setObjectName(frame_name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(title_name);
    // Plain text keeps a title that contains markup, such as "<b>", from being rendered as rich
    // text.
    heading->setTextFormat(Qt::PlainText);
    auto* details = new QLabel(detail, this);
    details->setObjectName(detail_name);
    details->setTextFormat(Qt::PlainText);
    QFont mono(QStringLiteral("JetBrains Mono"));
    // If the named font is not installed, the hint steers Qt to another monospaced one.
    mono.setStyleHint(QFont::Monospace);
    details->setFont(mono);
    column->addWidget(heading);
    column->addWidget(details);
}

}  // namespace marivelt
