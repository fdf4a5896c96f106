/*
 * Shows the result of a conversion, either tables or page images from an archive, before the user
 * saves it. The shared base class owns the footer, the error line and the save coroutine; each
 * derived dialog builds its own layout, then calls addFooter, and only then shows its first item,
 * because showing ends in refresh, which needs the footer buttons. While a save runs, the save and
 * close buttons are disabled. A successful save accepts the dialog, and a failed one leaves it
 * open with a message.
 */
#include "app/ui/reader/conversion_preview_dialogs.h"

#include <QBuffer>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/conversion/zip_file_reader.h"
#include "app/core/errors.h"
#include "app/core/liveness.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/localized_error.h"
#include "app/ui/shell/library_dialogs.h"
#include "app/ui/shell/tool_icons.h"

namespace quorvel {

namespace {

// min(window − 48, maximum) in each direction.
QSize previewSize(const QWidget* parent, int maximumWidth, int maximumHeight) {
    // Without a parent the assumed window is just large enough for the maximum. With a limit of
    // 1000 by 660, a window of 900 by 600 gives 852 by 552.
    const QWidget* window = parent ? parent->window() : nullptr;
    const QSize available = window ? window->size() : QSize(maximumWidth + 48, maximumHeight + 48);
    return {std::min(available.width() - 48, maximumWidth), std::min(available.height() - 48, maximumHeight)};
}

// Image entries may be large, but never more than a rendered page can be.
constexpr qint64 kImageEntryLimit = 512LL << 20;

}  // namespace

// Rethrows the stored exception to sort it by type: an AppError carries its own text, anything
// else gets a localised one. The pointer must not be null, since rethrowing a null one is
// undefined.
QString saveFailureText(const QWidget* context, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& failure) {
        return failure.message();
    } catch (...) {
        return localizedOperationError(AppStrings::of(context), error);
    }
}

ConversionPreviewDialog::ConversionPreviewDialog(SaveConvertedFile save, QWidget* parent)
    : QDialog(parent), saveFile_(std::move(save)) {}

void ConversionPreviewDialog::addFooter(const char* saveKey) {
    // The cast requires the derived constructor to have installed a QVBoxLayout already.
    auto* column = static_cast<QVBoxLayout*>(layout());
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("reader.previewError"));
    error_->setWordWrap(true);
    // Plain text keeps characters such as angle brackets in a message from being read as markup.
    error_->setTextFormat(Qt::PlainText);
    error_->setStyleSheet(QStringLiteral("color: #B3261E;"));
    error_->hide();
    column->addWidget(error_);
    auto* box = new QDialogButtonBox(this);
    close_ = addLibraryDialogAction(box, parentWidget(), "reader.closePreview", false);
    save_ = addLibraryDialogAction(box, parentWidget(), saveKey, true);
    column->addWidget(box);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { runSave(); });
}

// isHidden reports the label's own state, so the text is also found while the dialog itself is not
// on screen; isVisible would be false then.
QString ConversionPreviewDialog::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

// Runs one save at a time. A result of true closes the dialog; false brings the buttons back
// without an error, and an exception brings them back with one. Exceptions are caught whether the
// callback throws at once or while it is awaited.
QCoro::Task<void> ConversionPreviewDialog::runSave() {
    if (saving_) co_return;
    ContinuationGuard open(this);
    saving_ = true;
    error_->clear();
    error_->hide();
    refresh();
    // The callback's closure must outlive the dialog while it runs.
    const SaveConvertedFile save = saveFile_;
    try {
        auto saving = save();
        const bool saved = co_await saving;
        // The dialog may be gone after the wait. This test, and the same one in the handler, must
        // come before any member is used.
        if (!open) co_return;
        if (saved) {
            // Cleared before accept, so code that reacts to the closing no longer sees a save in
            // progress. Nothing is touched afterwards, as that code may also delete the dialog.
            saving_ = false;
            accept();
            co_return;
        }
    } catch (...) {
        if (!open) co_return;
        error_->setText(saveFailureText(parentWidget(), std::current_exception()));
        error_->show();
    }
    saving_ = false;
    refresh();
}

// The derived versions set their own controls first and call this last, so stateChanged is emitted
// when the whole dialog is up to date.
void ConversionPreviewDialog::refresh() {
    save_->setEnabled(!saving_);
    close_->setEnabled(!saving_);
    emit stateChanged();
}

ExcelPreviewDialog::ExcelPreviewDialog(std::vector<PdfPageTable> tables, SaveConvertedFile save, QWidget* parent)
    : ConversionPreviewDialog(std::move(save), parent), tables_(std::move(tables)) {
    setObjectName(QStringLiteral("reader.excelPreview"));
    const QString title = quorvel::tr(parent, "reader.excelPreviewTitle");
    styleLibraryDialog(this, title);
    setFixedSize(previewSize(parent, 1000, 660));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 14);
    column->setSpacing(10);
    column->addWidget(libraryDialogTitle(title, this));
    auto* hint = new QLabel(quorvel::tr(parent, "reader.previewBeforeSave"), this);
    hint->setObjectName(QStringLiteral("reader.previewBeforeSave"));
    column->addWidget(hint);
    selector_ = new QComboBox(this);
    selector_->setObjectName(QStringLiteral("reader.previewSheet"));
    for (const PdfPageTable& table : tables_)
        selector_->addItem(trArgs(parent, "reader.previewSheet", {{QStringLiteral("page"), table.pageNumber}}));
    // activated fires for a choice made by the user and not for setCurrentIndex, so the call in
    // showTable does not lead back into itself.
    connect(selector_, &QComboBox::activated, this, &ExcelPreviewDialog::showTable);
    column->addWidget(selector_, 0, Qt::AlignLeft);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("reader.excelTable"));
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { border: 1px solid #D0D7E2; border-radius: 6px; background: white; }"));
    column->addWidget(scroll_, 1);
    addFooter("reader.saveExcel");
    showTable(0);
}

// Builds a fresh grid for the chosen table. The selector was filled in the order of tables_, so
// one index serves both. With no tables, the opening call with 0 ends at the range check and the
// scroll area stays empty.
void ExcelPreviewDialog::showTable(int index) {
    if (index < 0 || index >= int(tables_.size())) return;
    shown_ = index;
    selector_->setCurrentIndex(index);
    const PdfDetectedTable& rows = tables_[index].table;
    std::size_t columns = 0;
    // Rows may differ in length, so the widest one sets the column count. With rows of 3, 5 and 4
    // cells the grid has 5 columns, and the short rows are filled up with empty labels.
    for (const auto& row : rows) columns = std::max(columns, row.size());
    auto* table = new QWidget;
    table->setObjectName(QStringLiteral("reader.excelTableView"));
    table->setAutoFillBackground(true);
    table->setFixedWidth(std::max<int>(kMinimumTableWidth, kColumnWidth * int(columns)));
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            auto* cell = new QLabel(c < rows[r].size() ? pdfTableEntryText(rows[r][c]) : QString(), table);
            cell->setTextFormat(Qt::PlainText);
            cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
            cell->setFixedWidth(kColumnWidth);
            cell->setWordWrap(true);
            cell->setContentsMargins(8, 8, 8, 8);
            cell->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // The header row stands out; every second row after it is shaded.
            if (r == 0) {
                cell->setStyleSheet(QStringLiteral("background: #D8E2FF; font-weight: 600;"));
            } else if (r % 2 == 0) {
                cell->setStyleSheet(QStringLiteral("background: #F2F4F8;"));
            } else {
                cell->setStyleSheet(QStringLiteral("background: white;"));
            }
            grid->addWidget(cell, int(r), int(c));
        }
    }
    // An extra empty row takes the spare height, so the real rows stay together at the top.
    grid->setRowStretch(int(rows.size()), 1);
    // Cells keep their width; what is left of the table stays empty at the right.
    grid->setColumnStretch(int(columns), 1);
    // The object name contains a dot, which a style sheet would read as the start of a class
    // selector; the backslash makes it part of the name.
    table->setStyleSheet(QStringLiteral("#reader\\.excelTableView { background: white; }"));
    // The scroll area takes ownership and deletes the table it held before, so table_ has to be
    // replaced right after this.
    scroll_->setWidget(table);
    table_ = table;
    refresh();
}

void ExcelPreviewDialog::refresh() {
    // Keeps the shown table from being switched while a save is running.
    selector_->setEnabled(!isSaving());
    ConversionPreviewDialog::refresh();
}

ImagePreviewDialog::ImagePreviewDialog(std::shared_ptr<ZipFileReader> archive, QString formatLabel,
                                       SaveConvertedFile save, QWidget* parent)
    : ConversionPreviewDialog(std::move(save), parent), archive_(std::move(archive)) {
    setObjectName(QStringLiteral("reader.imagePreview"));
    const QString title = trArgs(parent, "reader.imagePreviewTitle", {{QStringLiteral("format"), formatLabel}});
    styleLibraryDialog(this, title);
    setFixedSize(previewSize(parent, 1000, 700));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 14);
    column->setSpacing(10);
    auto* heading = libraryDialogTitle(title, this);
    column->addWidget(heading);
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("reader.previewImage"));
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumSize(1, 1);
    // With this policy the label ignores the size of its pixmap. Otherwise a large picture would
    // claim space in the layout, and fitting it to the label would feed back into the label's own
    // size.
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // A grey backdrop, so that a white page stands out from the dialog.
    picture_->setStyleSheet(QStringLiteral("QLabel { background: #E7EBF1; border-radius: 8px; }"));
    column->addWidget(picture_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    const QColor ink = QColor::fromRgba(0xFF2956A3);
    previous_ = new QToolButton(this);
    previous_->setObjectName(QStringLiteral("reader.previousPage"));
    previous_->setIcon(toolIcon(ToolGlyph::chevronLeft, ink));
    previous_->setToolTip(quorvel::tr(parent, "reader.previousPage"));
    previous_->setAutoRaise(true);
    row->addWidget(previous_);
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("reader.previewCounter"));
    row->addWidget(counter_);
    next_ = new QToolButton(this);
    next_->setObjectName(QStringLiteral("reader.nextPage"));
    next_->setIcon(toolIcon(ToolGlyph::chevronRight, ink));
    next_->setToolTip(quorvel::tr(parent, "reader.nextPage"));
    next_->setAutoRaise(true);
    row->addWidget(next_);
    row->addStretch(1);
    column->addLayout(row);
    connect(previous_, &QToolButton::clicked, this, [this] { showImage(index_ - 1); });
    connect(next_, &QToolButton::clicked, this, [this] { showImage(index_ + 1); });
    addFooter("reader.saveImagesZip");
    showImage(0);
}

// Reads and decodes one entry at a time, when it is shown. An entry that cannot be decoded leaves
// a null image: the picture is cleared, but the counter and the arrows still move on.
void ImagePreviewDialog::showImage(int index) {
    const QStringList& entries = archive_->fileEntries();
    if (index < 0 || index >= entries.size()) return;
    index_ = index;
    QByteArray bytes = archive_->read(entries[index], kImageEntryLimit);
    // The buffer works on bytes without copying them, so bytes has to outlive both the buffer and
    // the reader.
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // Wide images are shrunk during decoding, with the height in proportion: twice the width limit
    // means half the height. The product is computed in 64 bits because it can exceed an int, and
    // the height is kept at 1 or more for very flat images.
    if (size.isValid() && size.width() > kDecodeWidth)
        reader.setScaledSize(QSize(kDecodeWidth, std::max(1, int(qint64(size.height()) * kDecodeWidth / size.width()))));
    image_ = reader.read();
    fitImage();
    refresh();
}

void ImagePreviewDialog::fitImage() {
    if (image_.isNull()) {
        picture_->clear();
        return;
    }
    // Bounding the room by the image's own size prevents enlargement. In a label of 900 by 500, an
    // image of 1200 by 1600 becomes 375 by 500, while one of 300 by 200 stays as it is.
    const QSize room = picture_->size().boundedTo(image_.size());
    picture_->setPixmap(QPixmap::fromImage(image_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void ImagePreviewDialog::resizeEvent(QResizeEvent* event) {
    ConversionPreviewDialog::resizeEvent(event);
    // Scales again from the decoded image and not from the shown pixmap, so repeated resizing does
    // not blur it. This also corrects the first fit, made in the constructor before the layout had
    // settled.
    fitImage();
}

void ImagePreviewDialog::refresh() {
    const int count = int(archive_->fileEntries().size());
    // The index counts from 0 and the text from 1: index 2 of 5 entries reads 3 / 5, and the next
    // button goes off at index 4.
    counter_->setText(QStringLiteral("%1 / %2").arg(index_ + 1).arg(count));
    previous_->setEnabled(index_ > 0);
    next_->setEnabled(index_ + 1 < count);
    ConversionPreviewDialog::refresh();
}

}  // namespace quorvel
