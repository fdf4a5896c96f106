/*
 * Builds the what() text of the exceptions and stores the bare message, offset, filter or argument
 * parts beside it, so that a catcher need not take the text apart.
 */
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {
// Offset 0 is a real position and is printed; only an absent one is left out.
std::string parseText(const std::string& message, std::optional<std::int64_t> offset) {
    if (!offset) return "CosParseException: " + message;
    return "CosParseException at byte " + std::to_string(*offset) + ": " + message;
}
}  // namespace

// The base is built first, from the still intact message; the move into message_ comes after it.
CosParseException::CosParseException(std::string message, std::optional<std::int64_t> offset)
    : CosDataException(parseText(message, offset)), message_(std::move(message)), offset_(offset) {}

CosPasswordException::CosPasswordException()
    : CosDataException("CosPasswordException: password required or incorrect") {}

UnsupportedEncryptionException::UnsupportedEncryptionException(std::string message)
    : CosDataException("UnsupportedEncryptionException: " + message), message_(std::move(message)) {}

UnsupportedFilterException::UnsupportedFilterException(std::string filter)
    : CosDataException("UnsupportedFilterException: " + filter), filter_(std::move(filter)) {}

CosArgumentError::CosArgumentError(std::string name, std::string value, std::string message)
    : std::invalid_argument("Invalid argument (" + name + "): " + message + ": " + value),
      name_(std::move(name)),
      value_(std::move(value)),
      message_(std::move(message)) {}

}  // namespace pdf
