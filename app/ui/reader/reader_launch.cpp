/*
 * Backs the `ReaderLauncher` seam with `ReaderPage`: the two open calls forward to its functions
 * for live workspaces and await the answer, while the third moves the request's fields into a new
 * page. The launcher keeps no state between calls.
 */
#include "app/ui/reader/reader_launch.h"

#include "app/ui/reader/reader_page.h"

namespace quorvel {

namespace {

class ReaderPageLauncher final : public ReaderLauncher {
public:
    QCoro::Task<bool> openInActiveWorkspace(DocumentRepository& repository, QList<LibraryDocument> documents) override {
        auto handing = ReaderPage::openInActiveWorkspace(repository, std::move(documents));
        const bool taken = co_await handing;
        co_return taken;
    }

    QCoro::Task<bool> openPreviewsInActiveWorkspace(DocumentRepository& repository,
                                                    std::vector<std::shared_ptr<MacOSPdfPreview>>& previews,
                                                    std::optional<ReaderTool> initialTool) override {
        // The workspace gets its own handles; ours go only when it took them.
        auto handing = ReaderPage::openPreviewsInActiveWorkspace(repository, previews, initialTool);
        const bool taken = co_await handing;
        // An answer of false, or an exception, never gets to this clear, so the caller can still
        // open the same previews in a new screen.
        if (taken) previews.clear();
        co_return taken;
    }

    QWidget* makeReaderScreen(DocumentRepository& repository, ReaderScreenRequest request) override {
        ReaderPage::Fields fields{std::move(request.document), request.initialTool, std::move(request.documents),
                                  std::move(request.previews), std::move(request.selectedId),
                                  std::move(request.onTabsChanged)};
        // No parent is passed here, so whoever receives the screen has to give it one or delete
        // it.
        return new ReaderPage(repository, std::move(fields));
    }
};

}  // namespace

std::shared_ptr<ReaderLauncher> readerPageLauncher() { return std::make_shared<ReaderPageLauncher>(); }

}  // namespace quorvel
