#pragma once

#include <QPushButton>
#include <QString>

#include <array>

namespace marivelt {

// The colour labels a snippet can carry, in the order the editor offers them.
inline constexpr std::array<const char*, 9> SNIPPET_COLORS = {"#6c757d", "#7c3aed", "#3b82f6", "#06b6d4", "#22c55e",
                                                              "#f59e0b", "#f97316", "#e94560", "#ec4899"};

// One round colour swatch of the snippet editor; a selected one is ringed.
class SnippetColorButton : public QPushButton {
    Q_OBJECT

public:
    explicit SnippetColorButton(const QString& color, QWidget* parent = nullptr);

    const QString& color() const { return _color; }

private:
    void restyle();

    QString _color;
};

}  // namespace marivelt
