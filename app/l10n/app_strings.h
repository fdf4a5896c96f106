#pragma once
// Lookup of the texts the user sees. Every text is a dotted key ("home.remove")
// looked up at display time in the table of the current language: Spanish (the
// default and the fallback), Portuguese (Brazil) or English.

#include <QAnyStringView>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

class QWidget;

namespace quorvel {

// Values for the named placeholders of a text ("{count}"), in order. A null
// QVariant stands for no value and removes its placeholder.
using StringArgs = std::vector<std::pair<QString, QVariant>>;

class AppStrings {
public:
    // Spanish unless told otherwise.
    explicit AppStrings(QLocale locale = QLocale(QLocale::Spanish));

    const QLocale& locale() const { return locale_; }

    // The key's text in this language, else its Spanish text, else the key itself.
    QString t(QAnyStringView key) const;

    // `t` of the key with each "{name}" that names an argument replaced by the
    // argument's text (a null value by nothing). The text is read once from left
    // to right, so a value that itself holds "{name}" stays as it is; a placeholder
    // without an argument stays as written.
    QString format(QAnyStringView key, const StringArgs& args) const;

    // The strings of the nearest LanguageScope above the widget; Spanish when
    // there is none.
    static AppStrings of(const QWidget* context);

    // True for the languages that have a table (es, en, pt); the country is ignored.
    static bool isSupported(const QLocale& locale);

private:
    QLocale locale_;
};

// AppStrings::of(context).t(key) and .format(key, args). Inside a QObject subclass
// call them qualified (quorvel::tr) so that QObject::tr does not hide them.
QString tr(const QWidget* context, QAnyStringView key);
QString trArgs(const QWidget* context, QAnyStringView key, const StringArgs& args);

}  // namespace quorvel
