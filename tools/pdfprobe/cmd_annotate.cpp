// annotate: one annotation of a kind the editing engine writes, saved as an
// incremental update; flatten: annotations drawn into page content.
#include <iostream>
#include <optional>
#include <string>

#include "commands.h"
#include "model_text.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/vector_snapshot.h"
#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "pdf_model/image.h"
#include "pdf_model/page.h"

namespace pdfprobe {

namespace {

constexpr const char* kAnnotateUsage =
    "annotate IN OUT KIND PAGE ARGS...   (PAGE from 1; rectangles as LEFT BOTTOM RIGHT TOP in points)\n"
    "  freetext PAGE L B R T TEXT [--size PT] [--color RRGGBB] [--border WIDTH RRGGBB] [--opacity A]\n"
    "           [--align left|center|right] [--underline] [--author TEXT] [--unicode-font FONTFILE]... [--language TAG]\n"
    "  ink PAGE STROKE...              each stroke \"x,y x,y ...\"\n"
    "  note PAGE X Y TEXT              X Y: the icon's top-left corner\n"
    "  highlight PAGE L B R T [L B R T ...] [--contents TEXT]\n"
    "  image PAGE L B R T IMAGEFILE    a PNG or JPEG stretched over the rectangle\n"
    "  snapshot PAGE L B R T FROMPAGE FL FB FR FT   region FL FB FR FT of FROMPAGE pasted into L B R T";
constexpr const char* kFlattenUsage = "flatten IN OUT [PAGE]   (every page when PAGE is not given)";

// Text that is no page number ends in the usage message of the calling command, which is why
// `usage` is passed in. Only then is the number resolved against the opened document, so the
// document must be open before this call.
std::int64_t pageIndexArg(const std::string& text, pdf::PdfDocument& document, const char* usage) {
    const std::optional<std::int64_t> number = pageNumberArgument(text);
    if (!number) throw UsageError{usage};
    return pageIndexIn(document, *number, text);
}

// Reads four consecutive arguments starting at `at`. The bound covers all four reads: with `at` 4
// the list needs at least 8 entries.
pdf::PdfRect rectArgs(const Args& args, std::size_t at) {
    if (at + 4 > args.size()) throw UsageError{kAnnotateUsage};
    return pdf::PdfRect(parseNumber(args[at], kAnnotateUsage), parseNumber(args[at + 1], kAnnotateUsage),
                        parseNumber(args[at + 2], kAnnotateUsage), parseNumber(args[at + 3], kAnnotateUsage));
}

// Six hex digits fill at most 24 bits, so the cast to 32 bits loses nothing. "FF8000" becomes
// 0xFF8000.
std::uint32_t colorArg(const std::string& text) {
    if (text.size() != 6) throw UsageError{kAnnotateUsage};
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 16);
    // stoul stops quietly at the first character that is not a hex digit: "12zz00" uses 2
    // characters and is rejected here.
    if (used != 6) throw UsageError{kAnnotateUsage};
    return static_cast<std::uint32_t>(value);
}

// Splits one argument at its spaces into points: "0,0 10,5" gives two. Empty text gives a stroke
// without points.
pdf::PdfInkStroke strokeArg(const std::string& text) {
    pdf::PdfInkStroke stroke;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string point = text.substr(start, end - start);
        // Steps over the space. For the last point `end` is the text size, so `start` moves past
        // it and the loop ends.
        start = end + 1;
        // Doubled or leading spaces produce empty pieces, which are skipped.
        if (point.empty()) continue;
        const std::size_t comma = point.find(',');
        if (comma == std::string::npos) throw UsageError{kAnnotateUsage};
        stroke.push_back({parseNumber(point.substr(0, comma), kAnnotateUsage),
                          parseNumber(point.substr(comma + 1), kAnnotateUsage)});
    }
    return stroke;
}

// Expects the rectangle in arguments 4 to 7, the text in 8 and flags from 9 on. Without flags the
// text is black, 12 points high and has a border width of 0. A flag given twice keeps its last
// value, except --unicode-font, which collects.
void addFreeText(pdf::PdfEditor& editor, std::int64_t page, const Args& args) {
    const pdf::PdfRect rect = rectArgs(args, 4);
    if (args.size() < 9) throw UsageError{kAnnotateUsage};
    const std::u16string text = pdf::fromUtf8(args[8]);
    double size = 12;
    double borderWidth = 0;
    std::uint32_t color = 0x000000;
    pdf::PdfFreeTextOptions options;
    for (std::size_t i = 9; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Fetches a flag's value by moving the loop's own index, so the loop goes on with the next
        // flag. For --border at index 9 the two calls read 10 and 11, and the loop resumes at 12.
        // A flag at the end without its value is a usage error.
        auto next = [&]() -> const std::string& {
            if (++i >= args.size()) throw UsageError{kAnnotateUsage};
            return args[i];
        };
        if (flag == "--size") {
            size = parseNumber(next(), kAnnotateUsage);
        } else if (flag == "--color") {
            color = colorArg(next());
        } else if (flag == "--border") {
            // Two separate statements keep the order width, then color. As arguments of a single
            // call, the two next() calls could run in either order.
            borderWidth = parseNumber(next(), kAnnotateUsage);
            options.borderColor = colorArg(next());
        } else if (flag == "--opacity") {
            options.opacity = parseNumber(next(), kAnnotateUsage);
        } else if (flag == "--align") {
            // A reference into `args`, which outlives the loop, so no copy is needed.
            const std::string& align = next();
            if (align == "left") options.align = pdf::PdfTextAlign::left;
            else if (align == "center") options.align = pdf::PdfTextAlign::center;
            else if (align == "right") options.align = pdf::PdfTextAlign::right;
            else throw UsageError{kAnnotateUsage};
        } else if (flag == "--underline") {
            options.underline = true;
        } else if (flag == "--author") {
            options.author = pdf::fromUtf8(next());
        } else if (flag == "--unicode-font") {
            // Repeated: fonts tried in the order given.
            options.unicodeFontPrograms.push_back(std::make_shared<const pdf::Bytes>(readFile(next())));
        } else if (flag == "--language") {
            options.language = next();
        } else {
            throw UsageError{kAnnotateUsage};
        }
    }
    pdf::PdfAnnotationEditing::addFreeText(editor, page, rect, text, color, borderWidth, size, options);
}

}  // namespace

// Arguments 0 to 3 are the input, the output, the kind and the page; from 4 on the meaning depends
// on the kind. Each branch makes its change through the one editor, and the shared tail saves,
// writes and reports. A new kind needs its own argument count check before it reads beyond index
// 3.
int cmdAnnotate(const Args& args) {
    if (args.size() < 4) throw UsageError{kAnnotateUsage};
    auto document = pdf::PdfDocument::open(readFile(args[0]));
    pdf::PdfEditor editor(*document);
    const std::string& kind = args[2];
    const std::int64_t page = pageIndexArg(args[3], *document, kAnnotateUsage);
    namespace edit = pdf::PdfAnnotationEditing;
    if (kind == "freetext") {
        addFreeText(editor, page, args);
    } else if (kind == "ink") {
        std::vector<pdf::PdfInkStroke> strokes;
        // Every remaining argument is one stroke, so points to be joined must be quoted together
        // on the command line.
        for (std::size_t i = 4; i < args.size(); ++i) strokes.push_back(strokeArg(args[i]));
        edit::addInk(editor, page, strokes);
    } else if (kind == "note") {
        // The text has to be a single argument, since the count must match exactly. addNote takes
        // it before the coordinates, unlike the command line.
        if (args.size() != 7) throw UsageError{kAnnotateUsage};
        edit::addNote(editor, page, pdf::fromUtf8(args[6]), parseNumber(args[4], kAnnotateUsage),
                      parseNumber(args[5], kAnnotateUsage));
    } else if (kind == "highlight") {
        std::vector<pdf::PdfRect> quads;
        std::optional<std::u16string> contents;
        std::size_t i = 4;
        while (i < args.size()) {
            // --contents may stand between rectangles, and a repeated one replaces the earlier
            // text. As the last argument without a value it falls through to rectArgs, which
            // rejects it because four arguments are not left.
            if (args[i] == "--contents" && i + 1 < args.size()) {
                contents = pdf::fromUtf8(args[i + 1]);
                i += 2;
                continue;
            }
            // Takes four numbers per rectangle. Eight numbers give two quads; a remainder of one
            // to three fails in rectArgs.
            quads.push_back(rectArgs(args, i));
            i += 4;
        }
        edit::addHighlight(editor, page, quads, contents);
    } else if (kind == "image") {
        if (args.size() != 9) throw UsageError{kAnnotateUsage};
        const pdf::Bytes image = readFile(args[8]);
        // The lambda lets `decoded` be initialized directly from inside a try block. An
        // undecodable image is rethrown as a runtime_error with the same message, as the fault
        // lies in the file's data and not in the usage.
        pdf::PdfEmbeddableImage decoded = [&] {
            try {
                return pdf::PdfEmbeddableImage::decode(image);
            } catch (const std::invalid_argument& e) {
                throw std::runtime_error(e.what());
            }
        }();
        edit::addImageStamp(editor, page, rectArgs(args, 4), decoded);
    } else if (kind == "snapshot") {
        if (args.size() != 13) throw UsageError{kAnnotateUsage};
        // The source page comes from the same document and may equal the target page. Its region
        // is in arguments 9 to 12, the target rectangle in 4 to 7.
        const std::int64_t from = pageIndexArg(args[8], *document, kAnnotateUsage);
        // Captured before pasting, so the region does not yet contain its own copy when both pages
        // are the same.
        const pdf::PdfVectorSnapshot snapshot =
            pdf::PdfVectorSnapshotEditing::captureVectorSnapshot(editor, from, rectArgs(args, 9));
        const std::int64_t form =
            pdf::PdfVectorSnapshotEditing::pasteVectorSnapshot(editor, page, rectArgs(args, 4), snapshot);
        std::cout << "snapshot: " << snapshot.width << " x " << snapshot.height << "\n";
        std::cout << "form object: " << form << "\n";
    } else {
        throw UsageError{kAnnotateUsage};
    }
    // Reached only when the branch above has not thrown, so a usage error in the arguments leaves
    // the output file unwritten.
    const pdf::Bytes saved = editor.save();
    writeFile(args[1], saved);
    // Read from the open document after the edit, not from the file just written. `page` counts
    // from 0 here and is printed from 1.
    const auto annotations = document->page(page)->annotations();
    std::cout << "kind: " << kind << "\n";
    std::cout << "page: " << page + 1 << "\n";
    std::cout << "annotations on page: " << annotations->size() << "\n";
    // back() on an empty list is undefined behavior, so the size decides first.
    if (!annotations->empty()) {
        const pdf::PdfAnnotation& last = *annotations->back();
        std::cout << "last subtype: " << last.subtype() << "\n";
        std::cout << "last rect: " << last.rect().toString() << "\n";
    }
    // An incremental update keeps the input bytes and adds to them, so the difference is the size
    // of the update: 10000 bytes saved as 10750 print 750.
    std::cout << "bytes appended: " << saved.size() - document->cosDocument().bytes()->size() << "\n";
    return 0;
}

// Flattens an inclusive range of pages and saves once after the loop, so a single output holds the
// changes of all of them.
int cmdFlatten(const Args& args) {
    if (args.size() != 2 && args.size() != 3) throw UsageError{kFlattenUsage};
    auto document = pdf::PdfDocument::open(readFile(args[0]));
    pdf::PdfEditor editor(*document);
    std::int64_t first = 0;
    // With no pages `last` is -1 and the loop does not run.
    std::int64_t last = document->pageCount() - 1;
    // One page is the range that starts and ends at it.
    if (args.size() == 3) first = last = pageIndexArg(args[2], *document, kFlattenUsage);
    for (std::int64_t page = first; page <= last; ++page) {
        // Has to be counted before the flattening, which changes the list. With 5 before and 2
        // after, the line says flattened 3, kept 2.
        const std::size_t before = document->page(page)->annotations()->size();
        pdf::PdfAnnotationEditing::flattenAnnotations(editor, page);
        const std::size_t after = document->page(page)->annotations()->size();
        std::cout << "page " << page + 1 << ": flattened " << before - after << ", kept " << after << "\n";
    }
    const pdf::Bytes saved = editor.save();
    writeFile(args[1], saved);
    std::cout << "bytes appended: " << saved.size() - document->cosDocument().bytes()->size() << "\n";
    return 0;
}

}  // namespace pdfprobe
