/*
 * Throws a captured exception again inside a try block, so ordinary catch clauses pick its type
 * and throw the matching application error. An exception that no clause matches leaves the
 * function unchanged.
 */
#include "app/pdf/pdf_failures.h"

#include <stdexcept>

#include "pdf_objects/exceptions.h"

namespace quorvel {

namespace {
QString text(const std::string& message) { return QString::fromStdString(message); }
}  // namespace

void rethrowAsAppFailure(std::exception_ptr failure) {
    try {
        // `failure` must hold an exception: std::rethrow_exception has undefined behaviour on a
        // null pointer.
        std::rethrow_exception(failure);
    } catch (const pdf::CosParseException& e) {
        throw FormatError(text(e.message()), e.offset() ? std::optional<qint64>(*e.offset()) : std::nullopt);
    } catch (const pdf::CosDataException& e) {
        throw FormatError(text(e.what()));
    } catch (const pdf::CosArgumentError& e) {
        throw ArgumentError(text(e.name()), text(e.message()), text(e.value()));
    } catch (const std::invalid_argument& e) {
        throw ArgumentError(QString(), text(e.what()));
    } catch (const std::out_of_range& e) {
        throw RangeError(QString(), text(e.what()));
    }
}

}  // namespace quorvel
