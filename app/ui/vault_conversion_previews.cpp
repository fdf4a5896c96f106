/*
 * Turns the result of a PDF conversion into something to look at before it is kept: pictures for
 * JPG and PNG exports, plain text for an Excel export, a viewer for a PDF. The parsing functions
 * unpack the export and throw FormatError when it is damaged; the export widget calls them in its
 * constructor and shows a warning sign for whatever they throw. It then pages through the still
 * encoded images, decoding the current one anew for each page change and resize. The PDF widget
 * keeps its own bytes, which its viewer only borrows, so the document has to be closed before
 * those bytes are wiped, both at the widget's end and when the vault locks.
 */
#include "app/ui/vault_conversion_previews.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <algorithm>
#include <map>

#include "app/conversion/zip_package.h"
#include "app/core/errors.h"
#include "app/l10n/app_strings.h"
#include "app/ui/tool_icons.h"
#include "app/vault/vault_repository.h"
#include "app/viewer/pdf_viewer_widget.h"

namespace quorvel {

namespace {

// Far beyond what a preview of an exported document needs; a bigger entry is refused.
constexpr qint64 kEntryLimit = qint64{256} << 20;

// Any standard exception of the ZIP reader becomes a FormatError, so that callers see one kind of
// failure for a broken container.
ZipPackageReader openArchive(const QByteArray& bytes) {
    try {
        return ZipPackageReader(bytes);
    } catch (const std::exception&) {
        throw FormatError(QStringLiteral("El archivo ZIP está dañado"));
    }
}

// An entry over kEntryLimit and a damaged one end in the same FormatError; the caller can't tell
// them apart.
QByteArray readEntry(const ZipPackageReader& archive, const QString& name) {
    try {
        return archive.read(name, kEntryLimit);
    } catch (const std::exception&) {
        throw FormatError(QStringLiteral("El archivo ZIP está dañado"));
    }
}

// The letters of a cell reference ("B12" gives "B"); empty when it is none.
QString columnOf(QStringView reference) {
    int letters = 0;
    while (letters < reference.size() && reference[letters] >= QLatin1Char('A') && reference[letters] <= QLatin1Char('Z'))
        ++letters;
    int digits = letters;
    while (digits < reference.size() && reference[digits].isDigit()) ++digits;
    // Both parts are required: "B" alone and "12" alone give an empty string, as does lower-case
    // "b12". What follows the digits is not looked at.
    if (letters == 0 || digits == letters) return {};
    return reference.left(letters).toString();
}

// The text of the current element up to its end tag, entities decoded by the reader.
QString elementText(QXmlStreamReader& xml) {
    return xml.readElementText(QXmlStreamReader::IncludeChildElements);
}

}  // namespace

// Decodes the five predefined XML entities in a single pass that never looks again at its own
// output: "&amp;lt;" becomes "&lt;" and not "<". An unknown or unfinished entity is copied as it
// stands, character by character.
QString decodePreviewXml(const QString& text) {
    QString result;
    result.reserve(text.size());
    static const std::pair<QLatin1String, QChar> entities[] = {
        {QLatin1String("&lt;"), QLatin1Char('<')},   {QLatin1String("&gt;"), QLatin1Char('>')},
        {QLatin1String("&quot;"), QLatin1Char('"')}, {QLatin1String("&apos;"), QLatin1Char('\'')},
        {QLatin1String("&amp;"), QLatin1Char('&')},
    };
    for (qsizetype i = 0; i < text.size();) {
        bool matched = false;
        if (text[i] == QLatin1Char('&')) {
            for (const auto& [entity, character] : entities) {
                if (QStringView(text).mid(i).startsWith(entity)) {
                    result += character;
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) result += text[i++];
    }
    return result;
}

QList<QByteArray> vaultPreviewImages(const QByteArray& zip, VaultConversionFormat format) {
    // Every format other than pdfToJpg looks for PNG entries. The test ignores case, but the entry
    // keeps its own spelling, since it is read by that name.
    const QString suffix = format == VaultConversionFormat::pdfToJpg ? QStringLiteral(".jpg") : QStringLiteral(".png");
    const ZipPackageReader archive = openArchive(zip);
    QStringList names;
    for (const QString& name : archive.fileEntries())
        if (name.toLower().endsWith(suffix)) names << name;
    // An empty list must not be returned: the export widget would take it for a text preview and
    // show the "no text" message instead of the failure sign.
    if (names.isEmpty()) throw FormatError(QStringLiteral("La conversión no contiene imágenes."));
    // Plain string order, character by character: "page-02" comes before "page-10", but "page-10"
    // before "page-2". Pages follow their numbers only when these are padded to one width.
    std::sort(names.begin(), names.end());
    QList<QByteArray> images;
    for (const QString& name : names) images << readEntry(archive, name);
    return images;
}

// Gives each worksheet a title line, then one line per row that has values, such as "A: Name    |
// B: 7", and a blank line after it. Throws FormatError when the archive or an entry can't be read.
QString vaultWorkbookPreviewText(const QByteArray& xlsx) {
    const ZipPackageReader archive = openArchive(xlsx);
    const QStringList entries = archive.fileEntries();
    // The sheets' names in workbook order.
    QStringList names;
    if (entries.contains(QStringLiteral("xl/workbook.xml"))) {
        QByteArray workbook = readEntry(archive, QStringLiteral("xl/workbook.xml"));
        QXmlStreamReader xml(workbook);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("sheet")) {
                const QString name = xml.attributes().value(QLatin1String("name")).toString();
                if (!name.isEmpty()) names << name;
            }
        }
        eraseBytes(workbook);
    }
    // The sheet entries by their number.
    static const QRegularExpression sheetEntry(QStringLiteral("^xl/worksheets/sheet(\\d+)\\.xml$"));
    // Keyed by number and not by name, so sheet2 comes before sheet10, which string order would
    // reverse. If two entries carry the same number, as sheet1 and sheet01 do, the first one
    // stays.
    std::map<qulonglong, QString> sheets;
    for (const QString& name : entries) {
        const QRegularExpressionMatch match = sheetEntry.match(name);
        if (match.hasMatch()) sheets.emplace(match.captured(1).toULongLong(), name);
    }
    QStringList lines;
    int position = 0;
    for (const auto& [number, entry] : sheets) {
        // Names are matched by position, not by file number: with only sheet1 and sheet3 present,
        // sheet3 takes the second name. Past the end of the names a numbered title stands in,
        // "Hoja 3" for the third sheet.
        lines << (position < names.size() ? names[position] : QStringLiteral("Hoja %1").arg(position + 1));
        ++position;
        QByteArray sheet = readEntry(archive, entry);
        QXmlStreamReader xml(sheet);
        QStringList row;
        bool inRow = false;
        // The XML reader reports its end on malformed input too, so a broken sheet stops both
        // loops without an exception, and the rows completed before the break stay in the preview.
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("row")) {
                inRow = true;
                row.clear();
            } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("row")) {
                // A row whose cells all lack a value leaves no line behind, not even an empty one.
                if (!row.isEmpty()) lines << row.join(QStringLiteral("    |    "));
                inRow = false;
            } else if (inRow && token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("c")) {
                const QString column = columnOf(xml.attributes().value(QLatin1String("r")));
                std::optional<QString> inlineText;
                std::optional<QString> stored;
                // The cell's content: its first inline text, else its first stored value.
                while (!xml.atEnd()) {
                    const QXmlStreamReader::TokenType inner = xml.readNext();
                    // Reading an element's text also consumes its end tag, so the end tag met here
                    // is the cell's own.
                    if (inner == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c")) break;
                    if (inner != QXmlStreamReader::StartElement) continue;
                    if (xml.name() == QLatin1String("t") && !inlineText) {
                        inlineText = elementText(xml);
                    } else if (xml.name() == QLatin1String("v") && !stored) {
                        stored = elementText(xml);
                    }
                }
                // An optional tells a missing value from an empty one: a cell with an empty stored
                // value still shows as "B: ", while a cell with neither kind is left out.
                const std::optional<QString> value = inlineText ? inlineText : stored;
                if (value) row << column + QStringLiteral(": ") + *value;
            }
        }
        eraseBytes(sheet);
        lines << QString();
    }
    // Trimming drops the blank line after the last sheet. Without any worksheet entry the result
    // is empty, which the export widget answers with its "no text" message.
    return lines.join(QLatin1Char('\n')).trimmed();
}

// ---- the export preview ------------------------------------------------------------------

VaultConversionPreview::VaultConversionPreview(QByteArrayView bytes, VaultConversionFormat format, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // A deep copy, since the view does not own its bytes; it is erased below whether parsing
    // succeeded or threw.
    QByteArray copy(bytes.data(), bytes.size());
    try {
        // No exception leaves the constructor for a bad export: the widget is still built, with
        // only the failure sign in it.
        if (format == VaultConversionFormat::pdfToExcel)
            text_ = vaultWorkbookPreviewText(copy);
        else
            images_ = vaultPreviewImages(copy, format);
    } catch (...) {
        failed_ = true;
    }
    eraseBytes(copy);
    if (failed_) {
        auto* failure = new QLabel(QStringLiteral("⚠"), this);
        failure->setObjectName(QStringLiteral("vault-conversion-preview-failed"));
        failure->setAlignment(Qt::AlignCenter);
        failure->setStyleSheet(QStringLiteral("font-size: 40px; color: #B3261E;"));
        column->addWidget(failure, 1);
        return;
    }
    if (!images_.isEmpty()) {
        picture_ = new QLabel(this);
        picture_->setObjectName(QStringLiteral("vault-conversion-preview-images"));
        picture_->setAlignment(Qt::AlignCenter);
        picture_->setMinimumSize(120, 120);
        // The pixmap is scaled to the label, so the label must not take its size from the pixmap;
        // otherwise each new picture would alter the layout that decides the picture's size.
        picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        picture_->setStyleSheet(QStringLiteral("background: #E9EDF4; border-radius: 10px;"));
        column->addWidget(picture_, 1);
        auto* controls = new QHBoxLayout;
        controls->addStretch(1);
        const QColor blue = QColor::fromRgba(0xFF1F4E8C);
        previous_ = new QToolButton(this);
        previous_->setObjectName(QStringLiteral("vault-conversion-preview-previous"));
        previous_->setIcon(toolIcon(ToolGlyph::chevronLeft, blue));
        previous_->setAutoRaise(true);
        counter_ = new QLabel(this);
        counter_->setObjectName(QStringLiteral("vault-conversion-preview-counter"));
        next_ = new QToolButton(this);
        next_->setObjectName(QStringLiteral("vault-conversion-preview-next"));
        next_->setIcon(toolIcon(ToolGlyph::chevronRight, blue));
        next_->setAutoRaise(true);
        controls->addWidget(previous_);
        controls->addWidget(counter_);
        controls->addWidget(next_);
        controls->addStretch(1);
        column->addLayout(controls);
        connect(previous_, &QToolButton::clicked, this, [this] { showPage(page_ - 1); });
        connect(next_, &QToolButton::clicked, this, [this] { showPage(page_ + 1); });
        // Comes last because it fills in the counter and switches the buttons, all of which must
        // exist by then.
        showPage(0);
        return;
    }
    auto* box = new QScrollArea(this);
    box->setObjectName(QStringLiteral("vault-conversion-preview-text"));
    box->setWidgetResizable(true);
    box->setStyleSheet(QStringLiteral("#vault-conversion-preview-text { background: #F1F3F8; border-radius: 10px;"
                                      " border: none; }"));
    // Qualified because plain tr would find QObject's own static function inside this class.
    auto* label = new QLabel(text_.isEmpty() ? quorvel::tr(this, "vault.conversionPreviewNoText") : text_);
    label->setObjectName(QStringLiteral("vault-conversion-preview-text-label"));
    // Cell text is foreign content: a value like "<b>x</b>" is shown literally, where the label's
    // default would detect and render it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(20, 20, 20, 20);
    label->setStyleSheet(QStringLiteral("background: #F1F3F8;"));
    box->setWidget(label);
    column->addWidget(box, 1);
}

VaultConversionPreview::~VaultConversionPreview() {
    // Only the image path creates the label; the failure and text paths leave it unset.
    if (picture_) picture_->clear();
    for (QByteArray& image : images_) eraseBytes(image);
    text_.fill(QLatin1Char(' '));
}

// Accepts indexes out of range, as the buttons simply ask for one page less or more: -1 becomes 0.
// The empty check has to come first, since without images the upper limit would be -1, below the
// lower one, which std::clamp does not allow.
void VaultConversionPreview::showPage(int index) {
    if (images_.isEmpty()) return;
    page_ = std::clamp(index, 0, int(images_.size()) - 1);
    counter_->setText(QStringLiteral("%1 / %2").arg(page_ + 1).arg(images_.size()));
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(page_ < images_.size() - 1);
    fit();
}

void VaultConversionPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void VaultConversionPreview::fit() {
    // Resize events also arrive in the failure and text forms, which have no picture to scale.
    if (!picture_ || images_.isEmpty()) return;
    QImage image = QImage::fromData(images_[page_]);
    // One undecodable image shows the sign in its place only; the other pages can still be
    // reached.
    if (image.isNull()) {
        picture_->setText(QStringLiteral("⚠"));
        return;
    }
    const QSize room = picture_->size().expandedTo(QSize(120, 120));
    // Keeps the proportions: an 800 by 1000 page in a label of 400 by 300 becomes 240 by 300.
    picture_->setPixmap(QPixmap::fromImage(image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    image.fill(Qt::white);
}

// ---- the PDF preview --------------------------------------------------------------------------

VaultConvertedPdfPreview::VaultConvertedPdfPreview(QByteArrayView bytes, std::shared_ptr<VaultRepository> vault,
                                                   QString sourceName, QWidget* parent)
    : QWidget(parent), bytes_(SecretBytes::copyOf(bytes)), vault_(std::move(vault)) {
    // The callback holds a guarded pointer, which turns null with the widget, so a late call does
    // nothing.
    QPointer<VaultConvertedPdfPreview> self(this);
    listener_ = vault_->addListener([self] {
        if (self) self->onVaultChanged();
    });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    PdfViewerParams params;
    params.margin = 8;
    params.textSelection = false;
    params.lastPageToTop = false;
    params.renderCacheBytes = std::size_t{100} << 20;
    // The viewer reads straight from bytes_ without owning it, so bytes_ must stay in place and
    // unwiped for as long as the document is open.
    auto* viewer = new PdfViewerWidget(
        PdfDocumentSource::borrowedBytes(reinterpret_cast<const char*>(bytes_.data()),
                                         static_cast<qsizetype>(bytes_.size()), sourceName),
        params, this);
    viewer_ = viewer;
    column->addWidget(viewer);
}

VaultConvertedPdfPreview::~VaultConvertedPdfPreview() {
    // The order matters: first no more callbacks, then the viewer closes its document, then the
    // bytes go. The viewer is a child widget and is deleted only after this class's members are
    // gone, so it can't be left to close the document itself.
    vault_->removeListener(listener_);
    if (auto* viewer = qobject_cast<PdfViewerWidget*>(viewer_)) viewer->closeDocument();
    bytes_.wipe();
}

void VaultConvertedPdfPreview::onVaultChanged() {
    // The listener hears of vault changes in general; only a locked vault matters here, and only
    // while there are bytes left to wipe. Unlocking again does not bring the document back.
    if (vault_->isUnlocked() || bytes_.empty()) return;
    // The viewer lets go of the bytes before they are wiped.
    if (auto* viewer = qobject_cast<PdfViewerWidget*>(viewer_)) viewer->closeDocument();
    bytes_.wipe();
}

}  // namespace quorvel
