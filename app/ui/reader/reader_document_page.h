#pragma once
// One tab of the reader: the viewer of one PDF file with its toolbar, menus, search,
// page bar, banners and progress overlay, and every command that acts on that one
// document (file actions, page tools, printing, export, the staged draft of pending
// edits). The state lives in `ReaderDocumentState`; the members are grouped by
// concern over several source files:
//   reader_document_page.cpp  life cycle, viewer, busy rule, errors, staged drafts
//   reader_page_layout.cpp    toolbar, menus, banners, rail, page bar, search, overlay
//   reader_file_actions.cpp   open another file, rename, move, save a preview
//   reader_page_tools.cpp     split, rotate, watermark, compress, reorder, combine,
//                             rotate the current page, print, save as and share
//
// Every command checks its guard before it starts, and after each wait checks that
// the tab still lives (`onScreen`) before it touches the state.

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/data/library_document.h"
#include "app/pdf/pdf_reader_adapter.h"
#include "app/platform/macos_document_open.h"
#include "app/ui/reader/reader_controls.h"

class QAbstractButton;
class QAction;
class QFrame;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QTimer;
class QToolButton;

namespace quorvel {

class DocumentRepository;
class PdfConversionAction;
class PdfConversionSectionLabel;
class ReaderDocumentPage;

// Commands that other parts of the program build (markup, signatures, conversions).
// An empty one leaves its controls disabled.
struct ReaderExternalCommands {
    using Command = std::function<QCoro::Task<void>(ReaderDocumentPage& page)>;
    Command editText;
    Command addText;
    Command addNote;
    Command insertImage;
    Command openSignaturePanel;
    Command sign;
    Command chooseEditAction;
    Command highlightSelection;
    Command manageAnnotations;
    Command highlightCurrentMatch;
    Command openPdfInWord;
    Command exportOffice;
    Command convertWordInput;
    std::function<QCoro::Task<void>(ReaderDocumentPage& page, QString format)> exportImages;
    std::function<QCoro::Task<void>(ReaderDocumentPage& page, QStringList extensions)> convertImagesInput;
    // The markup's share of the viewer: taps on pages (answers whether one was
    // consumed) and the layers laid over a page.
    std::function<bool(ReaderDocumentPage& page, const PdfPageTap& tap)> pageTap;
    std::function<std::vector<PdfPageOverlayLayer>(ReaderDocumentPage& page, const QRectF& pageArea,
                                                   const PdfViewerPage& viewerPage)>
        pageOverlays;
    // An inline text edit is open with changes nobody committed yet.
    std::function<bool(const ReaderDocumentPage& page)> hasUncommittedTextEdit;
    // Commits an open text edit and leaves text mode; answers whether that went well.
    std::function<QCoro::Task<bool>(ReaderDocumentPage& page)> finishTextEditing;
    // Drops the text edit and the staged draft without asking.
    Command discardTextSession;
    // Closes open placements and an armed mark move, unapplied.
    Command closePlacements;
};

// A failure of a reader command whose text is already the user's (shown as it is
// inside "reader.cannotComplete").
class ReaderNotice : public std::exception {
public:
    explicit ReaderNotice(QString text) : text_(std::move(text)), utf8_(text_.toUtf8()) {}
    const QString& text() const { return text_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString text_;
    QByteArray utf8_;
};

// The answer of the pending-edits question; none when it was dismissed.
enum class PendingDecision { save, discard, cancel };

// The tab's flags and values (every flag starts false, every value none).
struct ReaderDocumentState {
    bool hasSearchText = false;
    bool printing = false;
    bool savingEdit = false;
    bool exporting = false;
    std::optional<QString> wordProgressMessage;
    std::optional<QString> progressMessage;
    bool fileOperationRunning = false;
    bool movingDocument = false;
    bool textEditMode = false;
    bool addTextMode = false;
    bool startingTextEdit = false;
    bool committingText = false;
    // An open placement (image, note, signature) or an armed mark move.
    bool placementOpen = false;
    bool movingMark = false;
    bool signaturePanelOpen = false;
    bool initialToolStarted = false;
    // The staged draft holding pending edits, and the name it will be saved under.
    std::optional<QString> pendingDraft;
    std::optional<QString> pendingName;
};

class ReaderDocumentPage : public QWidget {
    Q_OBJECT

public:
    struct Tab {
        // For a view-only copy, the placeholder record of the preview.
        LibraryDocument document;
        std::shared_ptr<MacOSPdfPreview> preview;
        std::optional<ReaderTool> initialTool;
    };
    // Calls into the workspace.
    struct Callbacks {
        std::function<QCoro::Task<void>(QList<LibraryDocument> documents)> onOpenDocuments;
        std::function<QCoro::Task<void>(std::vector<std::shared_ptr<MacOSPdfPreview>> previews)> onOpenPreviews;
        std::function<QCoro::Task<void>()> onClose;
        std::function<QCoro::Task<LibraryDocument>(std::shared_ptr<MacOSPdfPreview> preview,
                                                   std::optional<QString> folderId, std::optional<QString> name,
                                                   std::optional<QString> sourcePath)>
            onSavePreviewToLibrary;
        // Empty while the Vault cannot be opened from the reader.
        std::function<QCoro::Task<void>(LibraryDocument document, std::shared_ptr<MacOSPdfPreview> preview)>
            onMoveToVault;
        std::function<void()> onChanged;
    };

    // Layout widths of the body.
    static constexpr int kSideColumnFrom = 560;
    static constexpr int kSideColumnWithSignaturePanelFrom = 720;
    static constexpr int kCompactRailBelow = 900;
    static constexpr int kRailWidth = 144;
    static constexpr int kCompactRailWidth = 116;
    static constexpr int kProgressCardMaximumWidth = 420;

    ReaderDocumentPage(DocumentRepository& repository, Tab tab, Callbacks callbacks,
                       std::shared_ptr<const ReaderExternalCommands> commands, QWidget* parent = nullptr);
    ~ReaderDocumentPage() override;

    // ---- the state ----
    DocumentRepository& repository() const { return repository_; }
    const Tab& tab() const { return tab_; }
    const ReaderDocumentState& state() const { return state_; }
    PdfReaderAdapter& reader() const { return *reader_; }
    bool isActive() const { return active_; }
    void setActive(bool active);
    // The tab is shown and not removed.
    bool onScreen() const { return !removed_; }
    // The library's record of the tab's document (renames show at once), else the tab's own.
    LibraryDocument _document() const;
    // The staged draft, else the preview's file, else the library copy.
    QString _sourcePath() const;
    bool _fileBusy() const { return conditions().fileBusy(); }
    bool _saveBlocked() const { return conditions().saveBlocked(); }
    bool _canMoveDocument() const { return conditions().canMoveDocument(); }
    // What the enabling rules read now.
    ReaderConditions conditions() const;
    bool controlEnabled(ReaderControl control) const;
    // The text the progress overlay shows now, or none.
    std::optional<QString> _activeProgressMessage() const;
    // The name the tab shows.
    QString tabName() const;

    // ---- life cycle (reader_document_page.cpp) ----
    // Stops everything and deletes a staged draft without asking; the workspace calls
    // it when the tab goes, before deleting the page.
    void dispose();
    void _reloadViewer(bool fitPage = false);
    void _showError(std::exception_ptr error);
    void showMessage(const QString& text);
    // Takes the short message on screen away.
    void hideMessage();
    void redraw();

    // ---- for the conversion commands (app/ui/reader_conversion_commands) ----
    // The exporting flag and the two progress texts a conversion sets.
    void _setExportState(bool exporting, std::optional<QString> progressMessage,
                         std::optional<QString> wordProgressMessage);
    // New view-only tabs of the workspace; the workspace takes the previews.
    QCoro::Task<void> _openPreviewsInWorkspace(std::vector<std::shared_ptr<MacOSPdfPreview>> previews);

    // ---- for the markup commands (app/ui/reader_markup) ----
    // The flags and values the markup commands run; they redraw afterwards.
    ReaderDocumentState& _markupState() { return state_; }
    // Asks the viewer to lay the page overlays again.
    void _updateOverlays();
    // The side panel shown in the rail's place while the signature panel is open and
    // the body is wide enough; the page takes it (null removes the current one).
    void _setSidePanel(QWidget* panel);
    QWidget* sidePanel() const { return sidePanel_; }
    // The strip shown above the viewer while a mark move is armed (null removes it).
    void _setPlacementBanner(QWidget* banner);
    QWidget* placementBanner() const { return placementBanner_; }
    // New tabs of the workspace for library documents.
    QCoro::Task<void> _openDocumentsInWorkspace(QList<LibraryDocument> documents);

    // ---- staged drafts ----
    using EditStep = std::function<QCoro::Task<void>(QString sourcePath, QString draftPath)>;
    struct StageOptions {
        bool allowPlacement = false;
        bool fitPageAfterEdit = false;
        bool quiet = false;
    };
    QCoro::Task<bool> _stageMobileEdit(EditStep step, QString suggestedName, StageOptions options);
    QCoro::Task<bool> _savePendingEdits(bool destinationChosen = false, std::optional<QString> folderId = std::nullopt,
                                        std::optional<QString> name = std::nullopt);
    QCoro::Task<void> _discardPendingEdits();
    QCoro::Task<std::optional<PendingDecision>> _askPendingDecision();
    // Whether the tab may close (asks about pending edits).
    QCoro::Task<bool> _resolvePendingOnClose();
    QCoro::Task<void> _saveCurrentPdf();
    // Commits an open inline text edit and leaves text mode (true without one).
    QCoro::Task<bool> _finishTextEditing();

    // ---- file actions (reader_file_actions.cpp) ----
    QCoro::Task<void> _importPdf();
    QCoro::Task<void> _renamePdf();
    // None for a valid name, else the error text's key.
    static std::optional<QString> _validatePdfName(const std::optional<QString>& value);
    QCoro::Task<void> _chooseMoveDestination();
    QCoro::Task<void> _moveToLibraryFolder(std::int64_t generation);
    bool _moveSessionIsCurrent(std::int64_t generation) const;
    QCoro::Task<void> _savePreviewToLibrary(bool chooseFolder = false, std::optional<QString> name = std::nullopt);

    // ---- page tools and printing (reader_page_tools.cpp) ----
    using PageCopyAction = std::function<QCoro::Task<void>(QString sourcePath, QString outputPath)>;
    QCoro::Task<bool> _createPageCopy(QString suffix, PageCopyAction action);
    QCoro::Task<void> _splitPdf();
    QCoro::Task<void> _rotatePdf();
    QCoro::Task<void> _watermarkPdf();
    QCoro::Task<void> _compressPdf();
    QCoro::Task<void> _reorderPages();
    QCoro::Task<void> _combineWithOtherPdfs();
    QCoro::Task<void> _rotateCurrentPage();
    QCoro::Task<void> _print();
    QCoro::Task<void> _exportPdf();
    QCoro::Task<void> _sharePdf();
    void _runInitialTool(ReaderTool tool);

    // ---- search (reader_page_layout.cpp) ----
    void setSearchText(const QString& text);
    void clearSearch();
    // Starts the search for the field's text now, rather than after the pause in typing.
    void startPendingSearch();

    // ---- controls, for tests and screenshots ----
    QWidget* toolbar() const { return toolbar_; }
    QWidget* toolRail() const { return rail_; }
    QWidget* viewerWidget() const { return viewer_; }
    QWidget* loadErrorPanel() const { return errorPanel_; }
    QWidget* searchBar() const { return searchBar_; }
    QWidget* pageBar() const { return pageBar_; }
    QWidget* progressOverlay() const { return overlay_; }
    QWidget* previewBanner() const { return previewBanner_; }
    QWidget* unsavedBanner() const { return unsavedBanner_; }
    QWidget* textModeBanner() const { return textModeBanner_; }
    QLineEdit* searchField() const { return searchField_; }
    QLabel* matchCounter() const { return matchCounter_; }
    QLabel* pageCounter() const { return pageCounter_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* editMenu() const { return editMenu_; }
    QMenu* shareMenu() const { return shareMenu_; }
    // The more-actions menu as it would open now (built afresh).
    QMenu* buildMoreActionsMenu();
    // The control with that identifier, or the menu action with that text key.
    QWidget* control(const QString& identifier) const;
    QAction* menuAction(const QString& key) const;

signals:
    // After every redraw.
    void redrawn();

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ReaderPageLayout;
    void _buildViewer();
    void _refresh();
    void buildLayout();
    void updateControls();
    void updateBodyLayout();
    void retranslate();
    void placeOverlay();
    void startCommand(std::function<QCoro::Task<void>()> command);
    void runExternal(const ReaderExternalCommands::Command& command);
    void deleteFileLater(const QString& path);
    void refreshSearchBar();
    QCoro::Task<void> toggleFavorite();
    QString baseName() const;
    std::optional<QRect> shareOrigin() const;

    DocumentRepository& repository_;
    Tab tab_;
    Callbacks callbacks_;
    std::shared_ptr<const ReaderExternalCommands> commands_;
    ReaderDocumentState state_;
    bool active_ = false;
    bool removed_ = false;

    QPointer<PdfReaderAdapter> reader_;
    QPointer<QWidget> viewer_;

    // Layout (reader_page_layout.cpp).
    QFrame* toolbar_ = nullptr;
    QToolButton* fileMenuButton_ = nullptr;
    QToolButton* editMenuButton_ = nullptr;
    QToolButton* shareMenuButton_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* organizeMenu_ = nullptr;
    QMenu* shareMenu_ = nullptr;
    QToolButton* rotateCurrentButton_ = nullptr;
    QToolButton* signButton_ = nullptr;
    QToolButton* moveButton_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QAction* searchClearAction_ = nullptr;
    // Runs once typing in the search field pauses.
    QTimer* searchPause_ = nullptr;
    QAction* searchIconAction_ = nullptr;
    QToolButton* printButton_ = nullptr;
    QToolButton* favoriteButton_ = nullptr;
    QToolButton* moreButton_ = nullptr;
    QMenu* moreMenu_ = nullptr;
    QFrame* previewBanner_ = nullptr;
    QLabel* previewText_ = nullptr;
    QPushButton* toLibraryButton_ = nullptr;
    QFrame* searchBar_ = nullptr;
    QLabel* searchLabel_ = nullptr;
    QLabel* matchCounter_ = nullptr;
    QLabel* searchProgress_ = nullptr;
    QProgressBar* searchProgressBar_ = nullptr;
    QToolButton* highlightMatchButton_ = nullptr;
    QToolButton* previousMatchButton_ = nullptr;
    QToolButton* nextMatchButton_ = nullptr;
    QFrame* unsavedBanner_ = nullptr;
    QLabel* unsavedText_ = nullptr;
    QPushButton* unsavedSaveButton_ = nullptr;
    QPushButton* unsavedDiscardButton_ = nullptr;
    QFrame* textModeBanner_ = nullptr;
    QLabel* textModeHint_ = nullptr;
    QPushButton* textModeSaveAsButton_ = nullptr;
    QPushButton* textModeSaveButton_ = nullptr;
    QPushButton* textModeDiscardButton_ = nullptr;
    QFrame* statusBanner_ = nullptr;
    QLabel* statusText_ = nullptr;
    QProgressBar* progressLine_ = nullptr;
    QFrame* rail_ = nullptr;
    QHBoxLayout* bodyRow_ = nullptr;
    QPointer<QWidget> sidePanel_;
    QVBoxLayout* column_ = nullptr;
    QWidget* body_ = nullptr;
    QPointer<QWidget> placementBanner_;
    QLabel* railZoomText_ = nullptr;
    QToolButton* railZoomOut_ = nullptr;
    QToolButton* railZoomIn_ = nullptr;
    PdfConversionSectionLabel* railConvertLabel_ = nullptr;
    QList<PdfConversionAction*> railTiles_;
    // Scrolls the tiles; keeps its place while tiles turn on and off.
    QScrollArea* railScroll_ = nullptr;
    QWidget* viewport_ = nullptr;
    QStackedLayout* viewportLayout_ = nullptr;
    QWidget* viewerHolder_ = nullptr;
    QFrame* errorPanel_ = nullptr;
    QLabel* errorText_ = nullptr;
    QFrame* pageBar_ = nullptr;
    QToolButton* previousPageButton_ = nullptr;
    QToolButton* nextPageButton_ = nullptr;
    QLabel* pageCounter_ = nullptr;
    QWidget* overlay_ = nullptr;
    QLabel* overlayText_ = nullptr;
    // Every menu entry and button with the rule that enables it; `available` is
    // false for a command nobody provides (it stays disabled).
    struct Binding {
        QString key;
        QAction* action = nullptr;
        // A button or a conversion tile: enabled by the rule.
        QWidget* button = nullptr;
        ReaderControl control;
        bool available = true;
    };
    QList<Binding> bindings_;
    QAction* bind(QMenu* menu, const char* key, const QIcon& icon, ReaderControl control, std::function<void()> run);
    void bindButton(QAbstractButton* button, const char* key, ReaderControl control, std::function<void()> run);
    std::function<void()> member(QCoro::Task<void> (ReaderDocumentPage::*command)());
    std::function<void()> external(const ReaderExternalCommands::Command& command);
    std::function<void()> imageConversion(QStringList extensions);
    std::function<void()> pageImages(QString format);
};

// "folder.library / A / B" for a folder, "folder.libraryRoot" for none; a loop or a
// missing parent ends the walk.
QString _libraryLocation(const QWidget* context, const DocumentRepository& repository,
                         const std::optional<QString>& folderId);

// The check a derived copy's import makes just before it commits: the copy belongs
// to the library and the tab it started in, so a closed tab or another account's
// access since `generation` (DocumentRepository::accessGeneration) refuses it with
// StateError "La biblioteca cambió mientras se preparaba la copia.".
std::function<void()> importGuard(QPointer<ReaderDocumentPage> page, const DocumentRepository* repository,
                                  std::int64_t generation);

}  // namespace quorvel
