/*
 * Enforces one answer per call: the handler fills a MethodResult, and Call throws if it comes back
 * unanswered.
 */
#include "host/win32/method_channel.h"

#include <stdexcept>

namespace quorvel::host::win32 {

// Runs before a reply's data is stored, so a second answer throws and leaves the first one's kind
// and data intact.
void MethodResult::Answer(Kind kind) {
    if (kind_ != Kind::none) throw std::logic_error("a method call was answered twice");
    kind_ = kind;
}

void MethodResult::Success(Value value) {
    Answer(Kind::success);
    value_ = std::move(value);
}

void MethodResult::Error(std::string code, std::string message) {
    Answer(Kind::error);
    errorCode_ = std::move(code);
    errorMessage_ = std::move(message);
}

void MethodResult::NotImplemented() { Answer(Kind::notImplemented); }

MethodResult MethodChannel::Call(const std::string& method) const {
    MethodResult result;
    handler_(method, result);
    if (result.kind() == MethodResult::Kind::none) throw std::logic_error("a method call was not answered");
    return result;
}

}  // namespace quorvel::host::win32
