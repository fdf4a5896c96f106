/*
 * Turns a text key into display text and fills in its named placeholders. The entries of a
 * language become a hash table the first time that table is asked for, and an AppStrings picks its
 * table by locale at each lookup. Formatting starts from the plain lookup, and the free functions
 * take the locale from the widget's LanguageScope at the moment of the call.
 */
#include "app/l10n/app_strings.h"

#include <QHash>

#include "app/l10n/language_scope.h"
#include "app/l10n/language_controller.h"
#include "app/l10n/string_tables.h"

namespace quorvel {

namespace {

using Table = QHash<QString, QString>;

Table build(std::span<const l10n::StringEntry> entries) {
    Table table;
    table.reserve(static_cast<qsizetype>(entries.size()));
    for (const auto& entry : entries) table.insert(QString::fromUtf8(entry.key), QString::fromUtf8(entry.text));
    return table;
}

// Built on first use and kept for the run; function-local statics are safe when
// two threads ask at once.
const Table& spanish() {
    static const Table table = build(l10n::spanishStrings());
    return table;
}

const Table& portuguese() {
    static const Table table = build(l10n::portugueseStrings());
    return table;
}

const Table& english() {
    static const Table table = build(l10n::englishStrings());
    return table;
}

const Table& tableFor(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::English: return english();
    case QLocale::Portuguese: return portuguese();
    // Spanish itself lands here, as does a locale without a table, such as French.
    default: return spanish();
    }
}

QString valueText(const QVariant& value) {
    if (value.isNull()) return {};
    return value.toString();
}

// The result points into args, so it is valid only as long as args is. A null pointer means that
// no argument has the name, unlike a found argument whose value is null; the first of two equal
// names wins.
const QVariant* findArgument(const StringArgs& args, QStringView name) {
    for (const auto& [argName, value] : args)
        if (argName == name) return &value;
    return nullptr;
}

}  // namespace

AppStrings::AppStrings(QLocale locale) : locale_(std::move(locale)) {}

QString AppStrings::t(QAnyStringView key) const {
    const QString name = key.toString();
    const Table& table = tableFor(locale_);
    if (auto it = table.constFind(name); it != table.constEnd()) return *it;
    if (auto it = spanish().constFind(name); it != spanish().constEnd()) return *it;
    return name;
}

QString AppStrings::format(QAnyStringView key, const StringArgs& args) const {
    const QString text = t(key);
    const QStringView view(text);
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < view.size()) {
        const qsizetype open = view.indexOf(u'{', pos);
        const qsizetype close = open < 0 ? -1 : view.indexOf(u'}', open + 1);
        // Without a complete pair of braces ahead, the rest is copied unchanged.
        if (close < 0) {
            out += view.mid(pos);
            break;
        }
        out += view.mid(pos, open - pos);
        if (const QVariant* value = findArgument(args, view.mid(open + 1, close - open - 1))) {
            out += valueText(*value);
            pos = close + 1;
        } else {
            // Not a placeholder of ours: keep the brace and look for one after it.
            out += u'{';
            // Stepping one character on, not past the closing brace, lets an inner placeholder
            // still match: with count = 3, "{a {count}" first tries the name "a {count", fails,
            // and ends as "{a 3".
            pos = open + 1;
        }
    }
    return out;
}

AppStrings AppStrings::of(const QWidget* context) {
    if (const LanguageController* controller = LanguageScope::maybeOf(context)) return AppStrings(controller->locale());
    return AppStrings();
}

bool AppStrings::isSupported(const QLocale& locale) {
    const auto language = locale.language();
    return language == QLocale::Spanish || language == QLocale::English || language == QLocale::Portuguese;
}

QString tr(const QWidget* context, QAnyStringView key) { return AppStrings::of(context).t(key); }

QString trArgs(const QWidget* context, QAnyStringView key, const StringArgs& args) {
    return AppStrings::of(context).format(key, args);
}

}  // namespace quorvel
