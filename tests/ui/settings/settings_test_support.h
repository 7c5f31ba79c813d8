#pragma once

#include "base/constants.h"
#include "ui/themes/theme_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace marivelt::test {

inline QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

// Answers every message box that comes up while it lives: by its title, else with its
// default button; records each box as (title, text) in the order they came.
class MessageBoxAnswers {
public:
    explicit MessageBoxAnswers(std::map<QString, QMessageBox::StandardButton> answers = {})
        : _answers(std::move(answers)), _timer(std::make_unique<QTimer>()) {
        _timer->setInterval(5);
        QObject::connect(_timer.get(), &QTimer::timeout, [this] { answer_open_box(); });
        _timer->start();
    }

    const std::vector<std::pair<QString, QString>>& seen() const { return _seen; }
    bool saw(const QString& title) const {
        for (const auto& [seen_title, text] : _seen)
            if (seen_title == title) return true;
        return false;
    }
    QString text_of(const QString& title) const {
        for (const auto& [seen_title, text] : _seen)
            if (seen_title == title) return text;
        return {};
    }

private:
    void answer_open_box() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("answered").toBool()) return;
        box->setProperty("answered", true);
        _seen.emplace_back(box->windowTitle(), box->text());
        const auto answer = _answers.find(box->windowTitle());
        QAbstractButton* button = answer != _answers.end() ? box->button(answer->second)
                                                           : static_cast<QAbstractButton*>(box->defaultButton());
        if (!button) button = box->buttons().value(0);
        button->click();
    }

    std::map<QString, QMessageBox::StandardButton> _answers;
    std::vector<std::pair<QString, QString>> _seen;
    std::unique_ptr<QTimer> _timer;
};

// Switches the theme of the running program as the main window does (the colours, then the
// application's sheet made from them) and puts the dark default back when it ends.
class LiveTheme {
public:
    LiveTheme() = default;
    LiveTheme(const LiveTheme&) = delete;
    LiveTheme& operator=(const LiveTheme&) = delete;
    ~LiveTheme() {
        Colors::apply_palette(QStringLiteral("amber"));
        qApp->setStyleSheet(QString());
    }

    void switch_to(const QString& theme) {
        Colors::apply_palette(QStringLiteral("amber"), theme);
        ThemeManager().apply_theme(*qApp, theme);
    }
};

}  // namespace marivelt::test
