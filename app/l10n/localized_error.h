#pragma once
// One sentence of the current language for any failure. The failure's own text is
// never shown: the sentence is chosen by the failure's kind, its code or words of
// its message, so the message words matched here are part of the interface of
// the code that throws them.

#include <QString>
#include <exception>

namespace quorvel {

class AppStrings;

// Never fails. A thrown QString is returned unchanged (callers that already hold
// a sentence pass it through).
QString localizedOperationError(const AppStrings& strings, const std::exception_ptr& failure);

// The notice the library leaves after repairing itself at load.
QString localizedRecoveryNotice(const AppStrings& strings, const QString& notice);

}  // namespace quorvel
