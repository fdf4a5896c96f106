#pragma once
// Stand-ins for the platform services the screens' tests share: a share sheet and a
// printer that record what they were given, and a scan process whose result is fixed
// ahead.

#include <QByteArray>
#include <QFile>
#include <vector>

#include "app/core/errors.h"
#include "app/platform/printer.h"
#include "app/platform/share_sheet.h"
#include "app/scanning/windows_wia_scanner.h"

namespace quorvel::testing {

// Records what it is asked to share, with the bytes of the file as they were then, and
// answers `answer` (or fails like a program that would not start).
class RecordingShareSheet final : public ShareSheet {
public:
    std::vector<ShareRequest> requests;
    std::vector<QByteArray> shared;
    ShareResult answer = ShareResult::shared;
    bool fail = false;
    QCoro::Task<ShareResult> share(QWidget*, ShareRequest request) override {
        requests.push_back(request);
        if (fail) throw PlatformCallError(QStringLiteral("share_failed"), QStringLiteral("no program"));
        QFile file(request.paths.value(0));
        shared.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        co_return answer;
    }
};

// Records every print request with the bytes of its file as they were then; answers
// `answer` (false: the user cancelled the system's dialog).
class RecordingPrinter final : public Printer {
public:
    std::vector<PrintRequest> requests;
    std::vector<QByteArray> printed;
    bool answer = true;
    QCoro::Task<bool> print(QWidget*, PrintRequest request) override {
        QFile file(request.pdfPath);
        printed.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        requests.push_back(request);
        co_return answer;
    }
};

// A process result fixed ahead, for the failures a real device does not give on call
// (10: no scanner).
class RecordedRunner final : public ScanProcessRunner {
public:
    explicit RecordedRunner(int exitCode) : exitCode_(exitCode) {}
    QCoro::Task<ScanProcessResult> run(QString, QStringList, std::shared_ptr<ScanCancellation>, qint64,
                                       qint64) override {
        ScanProcessResult result;
        result.exitCode = exitCode_;
        co_return result;
    }

private:
    int exitCode_;
};

}  // namespace quorvel::testing
