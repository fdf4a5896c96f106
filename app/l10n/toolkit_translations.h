#pragma once
// Qt's own texts (the buttons of standard dialogs, the file and print dialogs) in the
// language of the user interface: Qt's qtbase translation of the controller's
// language, installed in the application and replaced when the language changes.

namespace quorvel {

class LanguageController;

// Installs the translation now and follows the controller's changes while the
// controller lives; destroying the controller takes the translation out. A language
// whose translation file is missing leaves Qt's English texts.
void followToolkitTranslations(LanguageController& controller);

}  // namespace quorvel
