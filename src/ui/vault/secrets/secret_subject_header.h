#pragma once

#include <QFrame>

namespace marivelt {

// The box at the top of each page of a dialog that shows or writes out a secret: what the secret belongs
// to, as a title over a monospaced detail line. The object names let each dialog's style sheet dress it.
class SecretSubjectHeader : public QFrame {
    Q_OBJECT

public:
    SecretSubjectHeader(const QString& title, const QString& detail, const QString& frame_name,
                        const QString& title_name, const QString& detail_name, QWidget* parent = nullptr);
};

}  // namespace marivelt
