#pragma once
// When each control of a reader tab may be used. The rules read only a snapshot of
// the tab's state, so they are computed afresh on every redraw and tested as tables.

#include <QString>
#include <optional>

namespace quorvel {

// The tool a tab starts once its document is shown.
enum class ReaderTool { pdfToWord, pdfToExcel, pdfToJpg, pdfToPng, split, edit, compress, watermark, rotate, sign };

// "ReaderTool." and the value's name.
QString readerToolName(ReaderTool tool);

// What the rules look at.
struct ReaderConditions {
    // The viewer knows the page count (none while loading) and did not fail.
    std::optional<int> pageCount;
    bool loadFailed = false;
    std::optional<int> currentPageNumber;
    // The busy flags of the tab.
    bool savingEdit = false;
    bool fileOperationRunning = false;
    bool exporting = false;
    bool printing = false;
    bool movingMark = false;
    bool textEditMode = false;
    // Text being started or committed (only these block saving during text editing).
    bool startingTextEdit = false;
    bool committingText = false;
    bool placementOpen = false;
    bool movingDocument = false;
    bool libraryAccessible = true;
    bool isPreview = false;
    bool hasSelectedText = false;
    int matchCount = 0;
    bool hasHighlightTarget = false;

    bool documentReady() const { return pageCount.has_value() && !loadFailed; }
    // No file operation, placement, text mode or export runs.
    bool fileBusy() const {
        return savingEdit || fileOperationRunning || exporting || printing || movingMark || textEditMode ||
               placementOpen;
    }
    bool pageIdle() const { return !fileBusy(); }
    // Text mode and open placements alone do not count.
    bool noLongOperation() const {
        return !savingEdit && !fileOperationRunning && !exporting && !printing && !movingMark;
    }
    // Busy with more than the inline text editing.
    bool saveBlocked() const {
        return fileBusy() && (!textEditMode || startingTextEdit || committingText || savingEdit ||
                              fileOperationRunning || exporting || printing);
    }
    bool canMoveDocument() const { return libraryAccessible && pageIdle() && !movingDocument; }
};

enum class ReaderControl {
    // File menu.
    openPdf, save, saveAs, print, close,
    // Edit menu.
    editText, addStyledText, note, insertImage, watermark, combineFiles, reorderPages, rotatePages, splitPdf,
    // Share menu.
    shareMail, shareWhatsApp, exportPdf,
    // Labelled buttons.
    rotateCurrentPage, sign, moveTo,
    // Right part of the toolbar.
    searchField, printButton, favorite, moreActions,
    // Entries of the more-actions menu whose rule differs from the button's.
    moreHighlightSelection, moreReorderPages,
    // Banners.
    previewToLibrary, unsavedSave, unsavedDiscard,
    // Rail.
    zoom, railPdfToWord, railConversion,
    // Page bar.
    previousPage, nextPage,
    // Search bar.
    highlightMatch, stepMatches,
};

// The rule of a control, before asking whether its command exists at all.
bool readerControlAllowed(ReaderControl control, const ReaderConditions& conditions);

}  // namespace quorvel
