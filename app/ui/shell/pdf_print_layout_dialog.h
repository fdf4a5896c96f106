#pragma once
// The small dialog that asks how a PDF is printed, before the system's print dialog:
// the pages as they are (each fitted onto its own A4 sheet) or, for a document of
// exactly two pages, an identity card's front and back on one A4 sheet; portrait or
// landscape.
//
//     auto choosing = choosePdfPrintLayout(this, pageCount);
//     const std::optional<PdfPrintOptions> options = co_await choosing;
//     if (!current || !options) co_return;

#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace quorvel {

enum class PdfPrintLayout {
    original,  // the pages as they are, fitted onto A4
    idCardA4,  // card front and back on one A4 sheet
};

// "PdfPrintLayout.original", "PdfPrintLayout.idCardA4".
QString pdfPrintLayoutName(PdfPrintLayout layout);

struct PdfPrintOptions {
    PdfPrintLayout layout = PdfPrintLayout::original;
    bool landscape = false;
    bool operator==(const PdfPrintOptions&) const = default;
};

// Opens the dialog over `context` (window-modal, without a nested event loop) and
// returns the choice, or none when the user cancels or dismisses it (or `context` is
// closed meanwhile). The card layout is offered only when `pageCount` is exactly 2;
// callers pass 0 when they do not know it.
QCoro::Task<std::optional<PdfPrintOptions>> choosePdfPrintLayout(QWidget* context, int pageCount);

// The dialog's object name and those of its controls, for tests.
inline constexpr const char* kPrintLayoutDialog = "print-layout";
inline constexpr const char* kPrintOrientation = "print-orientation";
inline constexpr const char* kPrintPortrait = "print-orientation-portrait";
inline constexpr const char* kPrintLandscape = "print-orientation-landscape";
inline constexpr const char* kPrintLayoutOriginal = "print-layout-original";
inline constexpr const char* kPrintLayoutIdCard = "print-layout-id-card";
inline constexpr const char* kPrintLayoutCancel = "print-layout-cancel";
inline constexpr const char* kPrintLayoutContinue = "print-layout-continue";

}  // namespace quorvel
