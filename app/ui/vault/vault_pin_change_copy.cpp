// The PIN change dialog's three-language table.
#include "app/ui/vault/vault_pin_change_copy.h"

#include <QWidget>

#include "app/l10n/app_strings.h"
#include "app/ui/shell/three_language_copy.h"

namespace quorvel {
namespace {

// The keys are the contract with the PIN change dialog, which asks for them by string literal. The
// compiler checks neither side, so a renamed key has to change in all three tables and in the
// dialog together. Several keys are not passed to a lookup directly but returned by the dialog's
// failureKey: wrong, locked, credential, elsewhere, unconfirmed, failed and backend. This is also
// the language used where no other one applies, so a key missing here has nothing behind it.
constexpr CopyEntry kSpanish[] = {
    {"title", "Cambiar PIN de la Bóveda"},
    {"body", "Verificá el PIN actual y elegí el nuevo. Tus documentos siguen protegidos. Actualizá PDF QUORVEL en tus otros dispositivos: recibirán el nuevo PIN cuando conecten y abran la Bóveda. Si conservan una contraseña anterior, deberán iniciar sesión con la actual."},
    {"current", "PIN actual"},
    {"new", "Nuevo PIN"},
    {"repeat", "Repetir nuevo PIN"},
    {"format", "Tipo de PIN"},
    {"four", "4 números"},
    {"six", "6 números"},
    {"eight", "8 caracteres: letras y números"},
    {"rule", "Usá 8 caracteres con al menos una mayúscula, una minúscula y un número."},
    {"cancel", "Cancelar"},
    {"save", "Cambiar PIN"},
    {"saving", "Confirmando el cambio…"},
    {"invalidCurrent", "Escribí tu PIN actual."},
    {"invalidNew", "El nuevo PIN no cumple el formato elegido."},
    {"mismatch", "Los nuevos PIN no coinciden."},
    {"same", "Elegí un PIN diferente al actual."},
    {"wrong", "El PIN actual no es correcto."},
    {"locked", "Demasiados intentos. Esperá antes de volver a probar."},
    {"credential", "Iniciá sesión con la contraseña actual de la cuenta y volvé a abrir la Bóveda."},
    {"elsewhere", "El PIN cambió en otro dispositivo. Volvé a abrir la Bóveda y usá el PIN actual."},
    {"unconfirmed", "No pudimos confirmar el cambio. No lo damos por terminado. Volvé a abrir la Bóveda con Internet para comprobar su estado antes de reintentar."},
    {"failed", "No pudimos completar el cambio. Tus documentos siguen intactos. Volvé a abrir la Bóveda antes de reintentar."},
    {"unavailable", "Conectá la Bóveda a tu cuenta antes de cambiar el PIN."},
    {"backend", "El cambio de PIN todavía no está habilitado en el servidor. Tu PIN actual y tus documentos siguen intactos."},
    {"earlierChangeCompleted", "Se completó un cambio de PIN anterior que había quedado pendiente. La Bóveda ahora se abre con el PIN elegido en ese cambio, no con el que acabás de escribir."},
    {"close", "Cerrar"},
};

// Holds the same 27 keys in the same order as the Spanish table, which makes a missing translation
// easy to spot side by side. The text for unconfirmed must claim neither success nor failure,
// because the dialog shows it when a change may still be pending. The text for failed has to stay
// general, since it also answers for a signed-out account, a different Vault and exceptions the
// dialog does not know.
constexpr CopyEntry kEnglish[] = {
    {"title", "Change Vault PIN"},
    {"body", "Verify your current PIN and choose a new one. Your documents stay protected. Update PDF QUORVEL on your other devices: they will receive the new PIN when they connect and open the Vault. Devices using an older password must sign in with the current one."},
    {"current", "Current PIN"},
    {"new", "New PIN"},
    {"repeat", "Repeat new PIN"},
    {"format", "PIN type"},
    {"four", "4 digits"},
    {"six", "6 digits"},
    {"eight", "8 characters: letters and digits"},
    {"rule", "Use 8 characters including an uppercase letter, a lowercase letter and a digit."},
    {"cancel", "Cancel"},
    {"save", "Change PIN"},
    {"saving", "Confirming the change…"},
    {"invalidCurrent", "Enter your current PIN."},
    {"invalidNew", "The new PIN does not match the selected format."},
    {"mismatch", "The new PINs do not match."},
    {"same", "Choose a different PIN."},
    {"wrong", "The current PIN is incorrect."},
    {"locked", "Too many attempts. Wait before trying again."},
    {"credential", "Sign in with your current account password and reopen the Vault."},
    {"elsewhere", "The PIN changed on another device. Reopen the Vault and use the current PIN."},
    {"unconfirmed", "We could not confirm the change. It is not reported as complete. Reopen the Vault while online to check its status before trying again."},
    {"failed", "We could not complete the change. Your documents remain intact. Reopen the Vault before trying again."},
    {"unavailable", "Connect the Vault to your account before changing its PIN."},
    {"backend", "PIN changes are not enabled on the server yet. Your current PIN and documents remain intact."},
    {"earlierChangeCompleted", "An earlier PIN change that was left pending has been completed. The Vault now opens with the PIN chosen in that change, not the one you just typed."},
    {"close", "Close"},
};

// The same keys again, so a new message needs a third entry here. The texts for four, six and
// eight label the choices of the format box, while rule is shown under that box only for the
// 8-character kind. A change of the accepted PIN lengths would therefore touch these texts as well
// as the dialog's lengthOf.
constexpr CopyEntry kPortuguese[] = {
    {"title", "Alterar PIN do Cofre"},
    {"body", "Verifique o PIN atual e escolha um novo. Seus documentos continuam protegidos. Atualize o PDF QUORVEL nos outros dispositivos: eles receberão o novo PIN ao se conectar e abrir o Cofre. Dispositivos com uma senha antiga deverão entrar com a senha atual."},
    {"current", "PIN atual"},
    {"new", "Novo PIN"},
    {"repeat", "Repetir novo PIN"},
    {"format", "Tipo de PIN"},
    {"four", "4 números"},
    {"six", "6 números"},
    {"eight", "8 caracteres: letras e números"},
    {"rule", "Use 8 caracteres com uma letra maiúscula, uma minúscula e um número."},
    {"cancel", "Cancelar"},
    {"save", "Alterar PIN"},
    {"saving", "Confirmando a alteração…"},
    {"invalidCurrent", "Digite seu PIN atual."},
    {"invalidNew", "O novo PIN não corresponde ao formato escolhido."},
    {"mismatch", "Os novos PINs não coincidem."},
    {"same", "Escolha um PIN diferente do atual."},
    {"wrong", "O PIN atual está incorreto."},
    {"locked", "Muitas tentativas. Aguarde antes de tentar novamente."},
    {"credential", "Entre com a senha atual da conta e abra novamente o Cofre."},
    {"elsewhere", "O PIN mudou em outro dispositivo. Abra novamente o Cofre e use o PIN atual."},
    {"unconfirmed", "Não conseguimos confirmar a alteração. Ela não foi considerada concluída. Abra novamente o Cofre com Internet para conferir o estado antes de tentar novamente."},
    {"failed", "Não conseguimos concluir a alteração. Seus documentos continuam intactos. Abra novamente o Cofre antes de tentar novamente."},
    {"unavailable", "Conecte o Cofre à sua conta antes de alterar o PIN."},
    {"backend", "A alteração do PIN ainda não está habilitada no servidor. Seu PIN atual e seus documentos continuam intactos."},
    {"earlierChangeCompleted", "Uma alteração de PIN anterior que estava pendente foi concluída. O Cofre agora abre com o PIN escolhido nessa alteração, não com o que você acabou de digitar."},
    {"close", "Fechar"},
};

// Builds the lookup table on the first call and hands out the same object afterwards. The language
// initialises a local static once even when threads race for it, and no other file's start-up code
// can meet it half built. The entry arrays live as long as the program, so the table may refer to
// them without owning them.
const ThreeLanguageCopy& copy() {
    // The order of the arguments decides the language: Spanish, English, Portuguese. The three
    // arrays have the same type and length, so swapping two of them would still compile and show
    // the wrong language.
    static const ThreeLanguageCopy table(kSpanish, kEnglish, kPortuguese);
    return table;
}

}  // namespace

// The lookup for callers that already know the locale and have no widget at hand. Both public
// methods end here, so a key resolves the same way whichever one is used.
QString VaultPinChangeCopy::forLocale(const QLocale& locale, QAnyStringView key) {
    return copy().forLocale(locale, key);
}

// Reads the locale at the moment of the call and returns plain text. A label filled from it keeps
// its old language after a switch until someone asks again with the same key.
QString VaultPinChangeCopy::of(const QWidget* context, QAnyStringView key) {
    return forLocale(AppStrings::of(context).locale(), key);
}

}  // namespace quorvel
