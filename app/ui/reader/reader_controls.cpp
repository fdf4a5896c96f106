/*
 * Answers two questions about a reader tab without keeping any state: what text name a tool has,
 * and whether a control may be used right now. The second answer is built from one snapshot of the
 * tab's conditions, first reduced to ready, idle and a page count, which the cases then combine.
 * An answer holds only for the snapshot it was given, so a caller has to ask again once a flag
 * changes.
 */
#include "app/ui/reader/reader_controls.h"

namespace quorvel {

QString readerToolName(ReaderTool tool) {
    switch (tool) {
        case ReaderTool::pdfToWord: return QStringLiteral("ReaderTool.pdfToWord");
        case ReaderTool::pdfToExcel: return QStringLiteral("ReaderTool.pdfToExcel");
        case ReaderTool::pdfToJpg: return QStringLiteral("ReaderTool.pdfToJpg");
        case ReaderTool::pdfToPng: return QStringLiteral("ReaderTool.pdfToPng");
        case ReaderTool::split: return QStringLiteral("ReaderTool.split");
        case ReaderTool::edit: return QStringLiteral("ReaderTool.edit");
        case ReaderTool::compress: return QStringLiteral("ReaderTool.compress");
        case ReaderTool::watermark: return QStringLiteral("ReaderTool.watermark");
        case ReaderTool::rotate: return QStringLiteral("ReaderTool.rotate");
        case ReaderTool::sign: return QStringLiteral("ReaderTool.sign");
    }
    return {};
}

// Two notions of free are in play: idle also fails during text editing or an open placement, while
// `noLongOperation` ignores those two.
bool readerControlAllowed(ReaderControl control, const ReaderConditions& c) {
    const bool ready = c.documentReady();
    const bool idle = c.pageIdle();
    const int pages = c.pageCount.value_or(0);
    switch (control) {
        case ReaderControl::openPdf:
        case ReaderControl::close:
            return idle;
        case ReaderControl::save:
        case ReaderControl::unsavedSave:
        case ReaderControl::unsavedDiscard:
            // With only `textEditMode` set, `fileBusy` is true but `saveBlocked` is false: save
            // stays usable, the two unsaved-changes buttons do not.
            return control == ReaderControl::save ? !c.saveBlocked() : idle;
        case ReaderControl::saveAs:
            return !c.saveBlocked() && ready;
        case ReaderControl::print:
        case ReaderControl::printButton:
        case ReaderControl::editText:
        case ReaderControl::addStyledText:
        case ReaderControl::note:
        case ReaderControl::insertImage:
        case ReaderControl::watermark:
        case ReaderControl::combineFiles:
        case ReaderControl::rotatePages:
        case ReaderControl::shareMail:
        case ReaderControl::shareWhatsApp:
        case ReaderControl::exportPdf:
        case ReaderControl::rotateCurrentPage:
        case ReaderControl::sign:
            return ready && idle;
        case ReaderControl::reorderPages:
        case ReaderControl::splitPdf:
            return ready && idle && pages >= 2;
        case ReaderControl::moveTo:
            return c.canMoveDocument();
        case ReaderControl::searchField:
        case ReaderControl::zoom:
            return ready;
        case ReaderControl::favorite:
            return !c.isPreview;
        case ReaderControl::moreActions:
        case ReaderControl::railConversion:
            return ready && c.noLongOperation();
        case ReaderControl::moreHighlightSelection:
            return ready && c.noLongOperation() && c.hasSelectedText;
        // During text editing this entry stays usable, while `reorderPages` above is refused
        // because it asks for idle.
        case ReaderControl::moreReorderPages:
            // Listed only with more than one page.
            return ready && c.noLongOperation() && pages > 1;
        case ReaderControl::previewToLibrary:
            return c.isPreview && idle;
        case ReaderControl::railPdfToWord:
            return c.noLongOperation();
        case ReaderControl::previousPage:
            return ready && c.currentPageNumber.value_or(1) > 1;
        case ReaderControl::nextPage:
            // An unknown page number counts as page 1. On page 3 of 3 the test is 3 < 3, so there
            // is no next page.
            return ready && c.currentPageNumber.value_or(1) < (c.pageCount ? *c.pageCount : 1);
        case ReaderControl::highlightMatch:
            return c.hasHighlightTarget && !c.savingEdit;
        case ReaderControl::stepMatches:
            return c.matchCount > 0;
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return false;
}

}  // namespace quorvel
