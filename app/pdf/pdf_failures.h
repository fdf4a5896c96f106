#pragma once
// The PDF engine's failures as the application's failure kinds.
//
// The engine raises its own types (a damaged file is a CosDataException, a caller's
// bad argument a CosArgumentError or std::invalid_argument, an index outside the
// document std::out_of_range). The application maps failures to sentences by the
// application's kinds, so work that runs the engine for a service wraps itself in
// `withAppFailures`: the engine's message is kept, only the kind is translated.
//   damaged or unreadable file (CosDataException)      -> FormatError
//   wrong password or an encrypted file (Cos...)       -> FormatError (its text says "password")
//   CosArgumentError                                    -> ArgumentError with its name and value
//   other std::invalid_argument (engine refusals)      -> ArgumentError without a name
//   std::out_of_range                                   -> RangeError without a name
// The application's own failures and everything else pass through unchanged.

#include <exception>
#include <utility>

#include "app/core/errors.h"

namespace quorvel {

// Rethrows `failure`, translated as above.
[[noreturn]] void rethrowAsAppFailure(std::exception_ptr failure);

template <typename Work>
decltype(auto) withAppFailures(Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const AppError&) {
        throw;
    } catch (...) {
        rethrowAsAppFailure(std::current_exception());
    }
}

}  // namespace quorvel
