#pragma once
// Failures of the PDF layers.
//
// Data failures (bad file data) all derive from CosDataException; code that
// tolerates damaged files catches that base and nothing else. A caller's misuse
// throws std::invalid_argument / std::logic_error / std::out_of_range and always
// propagates.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace pdf {

class CosDataException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CosParseException : public CosDataException {
public:
    explicit CosParseException(std::string message, std::optional<std::int64_t> offset = std::nullopt);
    const std::string& message() const { return message_; }
    std::optional<std::int64_t> offset() const { return offset_; }

private:
    std::string message_;
    std::optional<std::int64_t> offset_;
};

class CosPasswordException : public CosDataException {
public:
    CosPasswordException();
};

class UnsupportedEncryptionException : public CosDataException {
public:
    explicit UnsupportedEncryptionException(std::string message);
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

class UnsupportedFilterException : public CosDataException {
public:
    explicit UnsupportedFilterException(std::string filter);
    const std::string& filter() const { return filter_; }

private:
    std::string filter_;
};

// A format failure raised while decoding data (a filter, an image, a font program).
class CosFormatException : public CosDataException {
public:
    explicit CosFormatException(const std::string& message) : CosDataException(message) {}
};

// A read outside the bounds of file data.
class CosRangeException : public CosDataException {
public:
    explicit CosRangeException(const std::string& message) : CosDataException(message) {}
};

// An argument error that names the argument and carries its value, as
// "Invalid argument (NAME): MESSAGE: VALUE".
class CosArgumentError : public std::invalid_argument {
public:
    CosArgumentError(std::string name, std::string value, std::string message);
    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    const std::string& message() const { return message_; }

private:
    std::string name_;
    std::string value_;
    std::string message_;
};

}  // namespace pdf
