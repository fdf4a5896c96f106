#pragma once
// The full-window editor of one decrypted Vault document. The document exists only
// in memory: the page owns its plaintext (`draft`), every edit replaces the draft by
// the bytes of a new document (`apply`, one transaction: nothing changes on a
// failure, a lock or a closed page), and a save stores the draft as a new Vault
// document and closes the page with that record. A lock wipes the draft at once and
// closes the page without a result; so does the page's end.
//
//     auto editing = openVaultPdfEditor(vaultPage, std::move(arguments));
//     const std::optional<VaultEditorResult> saved = co_await editing;
//
// Every action checks its guard before it starts and, after each wait, that the
// page lives, the Vault is unlocked and the page did not start closing.

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/secret_bytes.h"
#include "app/pdf/pdf_reader_adapter.h"
#include "app/ui/markup/pdf_inline_text_editor.h"
#include "app/ui/markup/signature_dialog.h"
#include "app/vault/vault_records.h"
#include "app/viewer/pdf_viewer_types.h"

class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class ElidedLabel;
class PdfConversionAction;
class PdfConversionSectionLabel;
class IPdfTextSearcher;
class PdfViewerController;
class VaultPdfActions;
class VaultPdfConversionService;
class VaultPdfEditor;
class VaultRepository;
class ZoomControls;

// What the editor's route answers after a save: the new record (a new id).
struct VaultEditorResult {
    VaultDocument document;
};

// The editor's state as its controls read it.
struct VaultEditorFlags {
    int pageCount = 0;
    int currentPage = 1;
    bool vaultUnlocked = true;
    bool dirty = false;
    bool busy = false;
    bool moving = false;
    bool vaultClosed = false;
    bool closing = false;
    bool leaving = false;
    bool inlineTextMode = false;
    bool findingText = false;
    bool textDraftOpen = false;
    bool textDraftChanged = false;
    bool placementPending = false;

    bool unsavedWork() const { return dirty || textDraftChanged || placementPending; }
    // The desktop toolbar's lock.
    bool toolbarLocked() const { return busy || pageCount == 0 || placementPending; }
    // Share by mail or WhatsApp, save a copy, move.
    bool canExportCurrent() const {
        return vaultUnlocked && !busy && !moving && !leaving && !vaultClosed && !closing && !inlineTextMode &&
               !findingText && pageCount > 0 && !textDraftOpen && !placementPending;
    }
    // Back navigation needs no question.
    bool mayPopAtOnce() const { return (!unsavedWork() && !busy) || vaultClosed || closing; }
};

enum class VaultEditorControl {
    // File menu.
    save, print, saveAs, close,
    // Edit menu.
    editText, insertImage, watermark, rotate, compress,
    // Share menu.
    email, whatsApp, shareApps,
    // Toolbar buttons and its right side.
    rotateCurrentPage, sign, moveTo, searchField, printButton, moreActions,
    // Compact tool buttons (all but move).
    compactTool, compactMove,
    // Tab strip, bottom bar, page navigator.
    tabButtons, cancel, bottomSave, previousPage, nextPage,
    // Conversion rail tiles.
    conversion,
};

bool vaultEditorControlEnabled(VaultEditorControl control, const VaultEditorFlags& flags);

class VaultPdfEditorPage : public QWidget {
    Q_OBJECT

public:
    // Below this body width the compact form shows (tool buttons, no toolbar).
    static constexpr int kDesktopFrom = 700;
    static constexpr int kBottomBarRowFrom = 650;
    static constexpr std::uint32_t kCoverColor = 0xFF172233;

    struct Arguments {
        std::shared_ptr<VaultRepository> vault;
        VaultDocument document;
        // The decrypted PDF; the page takes it over.
        SecretBytes bytes;
        std::shared_ptr<const VaultPdfActions> pdfActions;
        // Conversions of the draft and into new Vault documents; none: the rail is disabled.
        std::shared_ptr<const VaultPdfConversionService> conversionService;
        // The account button of the bar (the page takes it); may be none.
        QWidget* accountAction = nullptr;
        // A change was written into the Vault (synchronisation).
        std::function<void()> onChanged;
        // Lets the user move the document; true when it was moved.
        std::function<QCoro::Task<bool>(VaultDocument document)> onMove;
        // The user did something: the Vault's idle lock waits longer.
        std::function<void()> onActivity;
        // Back to the application's first screen.
        std::function<void()> onHome;
        // The Vault locked while the draft held changes that were not saved: they are
        // dropped with the draft, and this lets someone say so after the next unlock.
        std::function<void()> onUnsavedDiscarded;
    };

    explicit VaultPdfEditorPage(Arguments arguments, QWidget* parent = nullptr);
    ~VaultPdfEditorPage() override;

    // ---- state (read by tests and screenshots) ----
    VaultEditorFlags flags() const;
    bool controlEnabled(VaultEditorControl control) const { return vaultEditorControlEnabled(control, flags()); }
    const SecretBytes& draft() const { return draft_; }
    const VaultDocument& currentDocument() const { return currentDocument_; }
    int viewerGeneration() const { return viewerGeneration_; }
    int pageCount() const { return pageCount_; }
    int currentPage() const { return currentPage_; }
    std::optional<double> zoomPercent() const { return zoomPercent_; }
    bool isDirty() const { return dirty_; }
    bool isBusy() const { return busy_; }
    bool inlineTextMode() const { return inlineTextMode_; }
    // The viewer is ready and back on its page after the last edit.
    bool viewerSettled() const;
    bool coverShown() const { return vaultClosed_ || closing_; }
    PdfViewerController* viewerController() const { return controller_.get(); }
    std::shared_ptr<PdfInlineTextDraft> textDraft() const { return textDraft_; }
    bool imagePending() const { return imagePlacement_.has_value(); }
    bool signaturePending() const { return signaturePlacement_.has_value(); }
    // The text of the last passing message (empty when none).
    QString lastMessage() const { return lastMessage_; }

    // ---- the edit transaction ----
    // Runs `operation` on the draft; on success the draft, the viewer and the page
    // count are replaced and the old draft is wiped once the new viewer showed.
    // False when refused, when the page went or the Vault locked meanwhile, or when
    // the operation failed (its message is shown). Nothing is half applied.
    using DraftOperation = std::function<SecretBytes(QByteArrayView draft)>;
    QCoro::Task<bool> apply(DraftOperation operation);

    // ---- tools ----
    QCoro::Task<void> editText();
    QCoro::Task<void> beginInlineTextAt(PdfPageTap tap);
    // True when no open text draft is left (applied, released or absent).
    QCoro::Task<bool> finishInlineText();
    void cancelInlineTextDraft();
    // In text mode, finishes the open text first; true when the caller may go on.
    QCoro::Task<bool> finishTextFirst();
    // Print and share: nothing else runs, the open text is finished and the page is still open.
    QCoro::Task<bool> readyToHandOut();
    QCoro::Task<void> insertImage();
    // Opens the image placement for a chosen file (after the file dialog).
    QCoro::Task<void> placeImage(QString path);
    // Applies the pending image placement at `rect` (points of the shown page, y down).
    QCoro::Task<void> applyImage(QRectF rect);
    QCoro::Task<void> sign();
    // Opens the signature placement for a drawing (after the signature dialog).
    void placeSignature(SignatureMark drawing);
    QCoro::Task<void> applySignature(QRectF rect);
    QCoro::Task<void> rotate();
    QCoro::Task<void> rotateCurrentPage();
    QCoro::Task<void> watermark();
    QCoro::Task<void> compress();

    // ---- file actions ----
    QCoro::Task<void> save();
    QCoro::Task<void> leave(bool toHome = false);
    QCoro::Task<void> move();
    QCoro::Task<void> print();
    QCoro::Task<void> share();
    QCoro::Task<void> saveCopy();

    // ---- conversions ----
    // One entry of the rail and the compact list.
    struct ConversionOption {
        const char* id;
        const char* from;
        const char* to;
        const char* titleKey;
        const char* tipKey;
        std::optional<int> exportFormat;  // a VaultConversionFormat
        std::optional<int> importFormat;  // a VaultInputConversionFormat
    };
    // The conversions offered, in order (the hidden ones left out).
    static const std::vector<ConversionOption>& conversionOptions();
    QCoro::Task<void> activateConversion(QString id);
    QCoro::Task<void> showCompactConversions();
    QCoro::Task<void> exportConverted(int format);
    QCoro::Task<void> importConverted(int format);

    // ---- navigation and search ----
    QCoro::Task<void> pageStep(int delta);
    QCoro::Task<void> zoom(int delta);
    void search(const QString& text);
    IPdfTextSearcher* searcher() const { return searcher_.get(); }

    // ---- controls, for tests and screenshots ----
    QWidget* viewerWidget() const { return viewer_; }
    QWidget* toolbar() const { return toolbar_; }
    QWidget* compactTools() const { return compactTools_; }
    QWidget* searchResults() const { return searchResults_; }
    QLineEdit* searchField() const { return searchField_; }
    QLabel* matchCounter() const { return matchCounter_; }
    QLabel* pageLabel() const { return pageLabel_; }
    QLabel* statusText() const { return status_; }
    QPushButton* saveButton() const { return saveButton_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* editMenu() const { return editMenu_; }
    QMenu* shareMenu() const { return shareMenu_; }
    // The control of that object name in the page (buttons and menu actions alike
    // are looked up by `controlEnabled`).
    QWidget* control(const QString& name) const;

signals:
    // After every redraw.
    void redrawn();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct ImagePlacement {
        double width = 0;
        double height = 0;
        int pageIndex = 0;
        QString path;
        std::optional<QRectF> rect;
    };
    struct SignaturePlacement {
        SignatureMark drawing;
        double width = 0;
        double height = 0;
        int pageIndex = 0;
        std::optional<QRectF> rect;
    };

    bool alive() const { return !disposed_; }
    bool unlocked() const;
    bool stillOpen() const { return alive() && unlocked() && !vaultClosed_; }
    void activity();
    void showMessage(const QString& text);
    void showFailure(std::exception_ptr failure);
    QString text(const char* key) const;

    void buildLayout();
    QWidget* buildTabStrip();
    QWidget* buildToolbar();
    QWidget* buildCompactTools();
    QWidget* buildSearchResults();
    QWidget* buildBottomBar();
    void buildConversionRail(class QVBoxLayout* column);
    // Asks with a preview; true for the confirming answer.
    QCoro::Task<bool> askPreview(QWidget* preview, QString name, const char* bodyKey, const char* cancelName,
                                 const char* confirmName, const char* confirmKey);
    void refresh();
    void refreshLayoutForm();
    void makeViewer();
    void dropViewer();
    void onViewerReady();
    void onViewerChanged();
    void onVaultChanged();
    std::vector<PdfPageOverlayLayer> overlays(const QRectF& pageArea, const PdfViewerPage& page);
    bool onTap(const PdfViewerTap& tap);
    int viewerPageOrCurrent() const;
    std::optional<QSizeF> shownPageSize(int pageNumber) const;
    void releaseTextDraft();
    QCoro::Task<void> closeWith(std::optional<VaultEditorResult> result);
    QCoro::Task<std::optional<VaultDocument>> saveDraft();
    void popRoute(std::optional<VaultEditorResult> result);
    void runLater(std::function<QCoro::Task<void>()> action);

    Arguments arguments_;
    SecretBytes draft_;
    VaultDocument currentDocument_;
    std::unique_ptr<PdfViewerController> controller_;
    std::unique_ptr<IPdfTextSearcher> searcher_;
    std::shared_ptr<PdfInlineTextDraft> textDraft_;
    std::optional<ImagePlacement> imagePlacement_;
    std::optional<SignaturePlacement> signaturePlacement_;
    int vaultListener_ = 0;
    int viewerGeneration_ = 0;
    int pageCount_ = 0;
    bool dirty_ = false;
    bool busy_ = false;
    bool moving_ = false;
    bool vaultClosed_ = false;
    bool closing_ = false;
    bool leaving_ = false;
    bool inlineTextMode_ = false;
    bool findingText_ = false;
    bool disposed_ = false;
    bool searchActive_ = false;
    bool viewerChangeScheduled_ = false;
    bool compact_ = false;
    int currentPage_ = 1;
    std::optional<int> pendingInitialPage_;
    std::optional<double> zoomPercent_;
    QString lastMessage_;

    QVBoxLayout* column_ = nullptr;
    QStackedLayout* faces_ = nullptr;
    QWidget* editorBody_ = nullptr;
    QWidget* cover_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QWidget* compactTools_ = nullptr;
    QWidget* searchResults_ = nullptr;
    QWidget* rail_ = nullptr;
    // The rail's texts, read again when the language changes.
    PdfConversionSectionLabel* railLabel_ = nullptr;
    std::vector<std::pair<PdfConversionAction*, const ConversionOption*>> railTiles_;
    ZoomControls* zoomControls_ = nullptr;
    QLabel* hint_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QStackedLayout* viewerArea_ = nullptr;
    QWidget* viewerHolder_ = nullptr;
    QLabel* openFailed_ = nullptr;
    QPointer<QWidget> viewer_;
    ElidedLabel* tabName_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* closeTab_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QWidget* bottomBar_ = nullptr;
    QWidget* navigator_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QLabel* matchCounter_ = nullptr;
    QToolButton* previousMatch_ = nullptr;
    QToolButton* nextMatch_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* shareMenu_ = nullptr;
    QPushButton* compactText_ = nullptr;
    struct Binding {
        QObject* target;  // a QAction or a QWidget
        VaultEditorControl control;
    };
    std::vector<Binding> bindings_;
};

// Pushes the editor over `context`'s route and answers the saved record, or none
// (left, moved, locked).
QCoro::Task<std::optional<VaultEditorResult>> openVaultPdfEditor(QWidget* context,
                                                                 VaultPdfEditorPage::Arguments arguments);

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::VaultEditorResult)
