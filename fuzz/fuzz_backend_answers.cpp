// The backend client's readers of the service's answers: a session (also its stored
// text form) and a user. Whatever reads must come back the same after writing it.

#include <cstdint>
#include <cstdlib>

#include "app/backend/backend_session.h"
#include "app/core/errors.h"
#include "app/core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const quorvel::JsonValue value = quorvel::parseJson(bytes);
        if (!value.isObject()) return 0;
        try {
            const auto session = quorvel::BackendSession::fromJson(value.asObject(), 1000);
            const auto again = quorvel::BackendSession::fromJson(session.toJson(), 1000);
            if (again.accessToken != session.accessToken || again.expiresAt != session.expiresAt ||
                again.user.id != session.user.id || again.user.userMetadata != session.user.userMetadata) {
                std::abort();
            }
        } catch (const quorvel::AppError&) {
        }
        const auto user = quorvel::BackendUser::fromJson(value.asObject());
        const auto again = quorvel::BackendUser::fromJson(user.toJson());
        if (again.id != user.id || again.email != user.email || again.emailConfirmedAt != user.emailConfirmedAt) std::abort();
    } catch (const quorvel::AppError&) {
    }
    return 0;
}
