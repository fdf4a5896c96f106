#pragma once
// The words of the stand-in's e-mails and of the page that their link opens in a
// browser. The stand-in writes in one language, the program's default; the page
// speaks the language of the mail whose link opened it.

#include <QString>

namespace standin {

struct MailTexts {
    const char* language;  // the page's `lang`
    QString signupSubject;
    QString signupBody;    // %1: the link, %2: the code, %3: minutes the code lasts
    QString recoverySubject;
    QString recoveryBody;  // %1: the code, %2: minutes it lasts
    QString pageTitle;
    QString confirmedHeading;
    QString alreadyConfirmedHeading;  // a sign-up link opened again
    QString signupConfirmedDetail;
    QString recoveryConfirmedDetail;
    QString linkRefusedHeading;
    QString linkRefusedDetail;
};

const MailTexts& mailTexts();

}  // namespace standin
