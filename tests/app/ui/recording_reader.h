/*
 * Implements ReaderLauncher by storing what each call receives in public fields a test can read
 * afterwards. The workspaceLive flag, false until a test sets it, decides whether
 * openInActiveWorkspace accepts documents or declines without recording them. Screens built by
 * makeReaderScreen are logged separately, whatever the flag says.
 */
#pragma once
// A reader stand-in for the library's tests: records the reader screens the library
// asks for; a live workspace can be faked.

#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/platform/macos_document_open.h"
#include "app/ui/reader/reader_launch.h"

namespace quorvel::testing {

class RecordingReader final : public ReaderLauncher {
public:
    struct Screen {
        QString documentId;
        QString documentName;
        std::optional<ReaderTool> tool;
        QStringList tabs;
        QStringList previewNames;
        std::optional<QString> selectedId;
    };
    std::vector<Screen> screens;
    // Flat across all screens in call order; the shared pointers keep each preview alive after its
    // request is gone.
    std::vector<std::shared_ptr<MacOSPdfPreview>> previews;
    // Overwritten by each makeReaderScreen call, so only the latest screen's callback is kept.
    ReaderTabsChanged lastTabsChanged;
    bool workspaceLive = false;
    // One entry per accepted call: opening two documents together adds one list of two ids.
    QList<QStringList> workspaceDocuments;

    QCoro::Task<bool> openInActiveWorkspace(DocumentRepository&, QList<LibraryDocument> documents) override {
        if (!workspaceLive) co_return false;
        QStringList ids;
        for (const auto& d : documents) ids << d.id();
        workspaceDocuments << ids;
        co_return true;
    }
    QCoro::Task<bool> openPreviewsInActiveWorkspace(DocumentRepository&, std::vector<std::shared_ptr<MacOSPdfPreview>>&,
                                                    std::optional<ReaderTool>) override {
        // Declines even when workspaceLive is true, and leaves previews untouched.
        co_return false;
    }
    QWidget* makeReaderScreen(DocumentRepository&, ReaderScreenRequest request) override {
        Screen screen{request.document.id(), request.document.name(), request.initialTool, {}, {}, request.selectedId};
        for (const auto& d : request.documents) screen.tabs << d.id();
        for (auto& preview : request.previews) {
            screen.previewNames << preview->displayName();
            previews.push_back(preview);
        }
        screens.push_back(screen);
        lastTabsChanged = request.onTabsChanged;
        // Created without a parent, so the caller must take ownership.
        auto* widget = new QWidget;
        widget->setObjectName(QStringLiteral("reader"));
        return widget;
    }
};

}  // namespace quorvel::testing
