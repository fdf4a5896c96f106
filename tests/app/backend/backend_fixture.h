#pragma once
// Tests against the local backend that scripts/backend.sh starts: a real
// PostgreSQL cluster behind the stand-in server.
//
// The backend is found through its env file ($QUORVEL_BACKEND_ENV, default
// build/backend/backend.env). Without one the tests are skipped, and reported as
// skipped; with QUORVEL_REQUIRE_BACKEND=1 (CI) a missing backend fails them.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "app/backend/backend_client.h"
#include "app/backend/backend_storage.h"
#include "app/core/json.h"
#include "tests/app/test_support.h"

namespace quorvel::testing {

struct BackendEnvironment {
    QString url;
    QString key;
    QString outbox;
    QString database;
};

inline std::optional<BackendEnvironment> readBackendEnvironment() {
    QString path = qEnvironmentVariable("QUORVEL_BACKEND_ENV");
    if (path.isEmpty()) path = QStringLiteral(QUORVEL_BACKEND_ENV_DEFAULT);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QHash<QString, QString> values;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) continue;
        QString value = line.mid(equals + 1);
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
            value = value.mid(1, value.size() - 2);
        }
        values.insert(line.left(equals), value);
    }
    BackendEnvironment environment{values.value(QStringLiteral("QUORVEL_BACKEND_URL")),
                                   values.value(QStringLiteral("QUORVEL_BACKEND_KEY")),
                                   values.value(QStringLiteral("QUORVEL_BACKEND_OUTBOX")),
                                   values.value(QStringLiteral("QUORVEL_BACKEND_DATABASE"))};
    if (environment.url.isEmpty() || environment.key.isEmpty()) return std::nullopt;
    return environment;
}

// A fresh address for every account a test makes.
inline QString uniqueEmail(const char* who) {
    return QStringLiteral("%1-%2@example.test")
        .arg(QLatin1String(who))
        .arg(QRandomGenerator::global()->generate64(), 0, 16);
}

inline QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline StorageUploadOptions uploadAs(const char* type, bool upsert = false) {
    StorageUploadOptions options;
    options.contentType = QString::fromLatin1(type);
    options.upsert = upsert;
    return options;
}

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto environment = readBackendEnvironment();
        if (!environment) {
            if (qEnvironmentVariable("QUORVEL_REQUIRE_BACKEND") == QLatin1String("1")) {
                FAIL() << "the backend is not running (scripts/backend.sh start)";
            }
            GTEST_SKIP() << "the backend is not running (scripts/backend.sh start)";
        }
        environment_ = *environment;
    }

    struct Device {
        std::shared_ptr<MemoryBackendAuthStorage> storage = std::make_shared<MemoryBackendAuthStorage>();
        std::unique_ptr<BackendClient> client;
    };

    // A client with its own in-memory session store: one device (of the backend at
    // `url`, by default the local backend).
    Device device(int expiryMarginSeconds = 30, const QString& url = {}) const {
        Device made;
        BackendClientOptions options;
        options.projectUrl = QUrl(url.isEmpty() ? environment_.url : url);
        options.publishableKey = environment_.key;
        options.sessionStore = made.storage;
        options.pkceStore = made.storage;
        options.expiryMarginSeconds = expiryMarginSeconds;
        made.client = std::make_unique<BackendClient>(options);
        return made;
    }

    // The newest mail of `type` the stand-in "sent" to `email`.
    JsonObject lastMail(const QString& email, const QString& type) const {
        QFile file(environment_.outbox);
        if (!file.open(QIODevice::ReadOnly)) return {};
        JsonObject found;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            const JsonValue mail = parseJson(line);
            const JsonObject& object = mail.asObject();
            if (object.find(u"to")->asString() == email && object.find(u"type")->asString() == type) found = object;
        }
        return found;
    }

    QString lastCode(const QString& email, const QString& type) const {
        const JsonObject mail = lastMail(email, type);
        const JsonValue* code = mail.find(u"code");
        return code ? code->asString() : QString();
    }

    // Signs up, confirms by the e-mailed code and leaves the device signed in.
    BackendUser signUpConfirmed(BackendClient& client, const QString& email, const QString& password) {
        runTask(client.signUp(email, password, JsonObject()));
        const QString code = lastCode(email, QStringLiteral("signup"));
        const auto verified = runTask(client.verifyOtp(email, code, BackendOtpType::signup));
        return verified.user.value();
    }

    BackendEnvironment environment_;
};

// The backend's failure of type E thrown by `work`, or a test failure.
template <typename E, typename Work>
E expectFailure(Work&& work) {
    try {
        work();
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another failure: " << other.what();
        throw;
    }
    ADD_FAILURE() << "no failure";
    throw std::logic_error("no failure");
}

}  // namespace quorvel::testing
