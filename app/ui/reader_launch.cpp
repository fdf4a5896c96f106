/*
 * Opens previews in a view-only screen and refuses library documents. The launcher keeps a weak
 * pointer to the screen it made last, which clears itself when that screen is destroyed. Later
 * previews join that screen while it is on top; otherwise the call returns false and a new screen
 * has to be made.
 */
#include "app/ui/reader_launch.h"

#include <QPointer>

#include "app/ui/navigator.h"
#include "app/ui/view_only_preview_screen.h"

namespace quorvel {

namespace {

class ViewOnlyPreviewLauncher final : public ReaderLauncher {
public:
    bool openInActiveWorkspace(DocumentRepository&, const QList<LibraryDocument>&) override { return false; }

    bool openPreviewsInActiveWorkspace(DocumentRepository&, std::vector<std::shared_ptr<MacOSPdfPreview>>& previews,
                                       std::optional<ReaderTool>) override {
        // The last screen made here takes more tabs while it is the top route.
        if (!last_) return false;
        Navigator* navigator = Navigator::of(last_);
        if (!navigator || navigator->current() != last_) return false;
        last_->addPreviews(std::move(previews));
        // Moving out of a vector does not promise an empty one, and the interface does.
        previews.clear();
        return true;
    }

    QWidget* makeReaderScreen(DocumentRepository&, ReaderScreenRequest request) override {
        if (request.previews.empty()) return nullptr;
        auto* screen = new ViewOnlyPreviewScreen;
        screen->addPreviews(std::move(request.previews));
        last_ = screen;
        return screen;
    }

private:
    QPointer<ViewOnlyPreviewScreen> last_;
};

}  // namespace

std::shared_ptr<ReaderLauncher> viewOnlyPreviewLauncher() { return std::make_shared<ViewOnlyPreviewLauncher>(); }

}  // namespace quorvel
