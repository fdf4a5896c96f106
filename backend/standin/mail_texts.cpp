/*
 * Holds the Spanish wording of the e-mails and the link page as one set, built on the first call
 * and shared by reference afterwards.
 */
#include "mail_texts.h"

namespace standin {

const MailTexts& mailTexts() {
    // Values are matched to the MailTexts fields by position, so two swapped strings would still
    // compile. The minutes are %3 in the sign-up body but %2 in the recovery body.
    static const MailTexts spanish{
        "es",
        QStringLiteral("Confirmá tu email de PDF QUORVEL"),
        QStringLiteral("Para confirmar tu dirección, abrí este enlace:\n%1\n\nO escribí este código: %2\n\n"
                       "El enlace y el código sirven una sola vez, durante %3 minutos."),
        QStringLiteral("Tu código para recuperar la cuenta de PDF QUORVEL"),
        QStringLiteral("Escribí este código en PDF QUORVEL para elegir una contraseña nueva: %1\n\n"
                       "Sirve una sola vez, durante %2 minutos. Si no lo pediste, ignorá este mensaje."),
        QStringLiteral("PDF QUORVEL"),
        QStringLiteral("Tu email quedó confirmado."),
        QStringLiteral("Tu email ya está confirmado."),
        QStringLiteral("Volvé a PDF QUORVEL e iniciá sesión."),
        QStringLiteral("Para elegir una contraseña nueva, volvé a PDF QUORVEL y pedí otro código."),
        QStringLiteral("Este enlace ya no sirve."),
        QStringLiteral("Venció o ya se usó. Volvé a PDF QUORVEL y pedí un mensaje nuevo."),
    };
    return spanish;
}

}  // namespace standin
