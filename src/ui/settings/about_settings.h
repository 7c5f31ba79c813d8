#pragma once

#include <QWidget>

namespace marivelt {

// The "About" page: logo, name and version, the author's credit and links, a support
// button and the components the program is built with. Reads no settings.
class AboutSettings : public QWidget {
    Q_OBJECT

public:
    explicit AboutSettings(QWidget* parent = nullptr);
};

}  // namespace marivelt
