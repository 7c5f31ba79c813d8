/*
 * Registers a one-argument SQL function that folds text by Unicode rules, and folds a typed search
 * text the same way before it becomes a LIKE pattern, so both sides meet in one form. A connection
 * needs the function installed before it prepares a statement that names it.
 */
#include "core/database/case_folding.h"

#include "core/database/like_pattern.h"

#include <QByteArray>

#include <sqlite3.h>

namespace marivelt {

namespace {

void casefold(sqlite3_context* context, int count, sqlite3_value** values) {
    if (count != 1 || sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // Read the text before its size: this call may convert the value to UTF-8, and the byte count
    // must be that of the converted form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const int size = sqlite3_value_bytes(values[0]);
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    bool ascii = true;
    for (int i = 0; i < size && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    QByteArray folded;
    if (ascii) {
        // Most labels and addresses: no detour through UTF-16.
        folded = QByteArray(text, size).toLower();
    } else {
        folded = QString::fromUtf8(text, size).toCaseFolded().toUtf8();
    }
    sqlite3_result_text(context, folded.constData(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool install_case_folding(sqlite3* handle) {
    return sqlite3_create_function(handle, CASE_FOLD_FUNCTION, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, &casefold, nullptr, nullptr) == SQLITE_OK;
}

QString folded_contains_pattern(const QString& text) {
    return contains_pattern(text.toCaseFolded());
}

}  // namespace marivelt
