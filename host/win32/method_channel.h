#pragma once
// The host's end of a method channel to the application. The application runtime is
// not part of this host (a plain child view stands in for its view), so calls come from
// whoever holds the channel, and methods the host invokes are recorded, not delivered.

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::host::win32 {

// One reply to one call: success with a value, an error with code and message, or not
// implemented. A reply is given exactly once.
class MethodResult {
public:
    enum class Kind { none, success, error, notImplemented };
    using Value = std::variant<std::monostate, bool, std::vector<std::string>>;

    void Success(Value value);
    void Error(std::string code, std::string message);
    void NotImplemented();

    Kind kind() const { return kind_; }
    const Value& value() const { return value_; }
    const std::string& errorCode() const { return errorCode_; }
    const std::string& errorMessage() const { return errorMessage_; }

private:
    void Answer(Kind kind);

    Kind kind_ = Kind::none;
    Value value_;
    std::string errorCode_;
    std::string errorMessage_;
};

class MethodChannel {
public:
    using Handler = std::function<void(const std::string& method, MethodResult& result)>;

    MethodChannel(std::string name, Handler handler) : name_(std::move(name)), handler_(std::move(handler)) {}

    const std::string& name() const { return name_; }
    // A call from the application; method names compare exactly.
    MethodResult Call(const std::string& method) const;
    // A method the host invokes on the application, without waiting for a reply.
    void InvokeMethod(const std::string& method) { invoked_.push_back(method); }
    const std::vector<std::string>& invokedMethods() const { return invoked_; }

private:
    std::string name_;
    Handler handler_;
    std::vector<std::string> invoked_;
};

}  // namespace quorvel::host::win32
