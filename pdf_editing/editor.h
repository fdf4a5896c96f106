#pragma once
// The editor of one open document: every change made through it is recorded with
// its incremental updater and reaches the file in one incremental save.
//
// Each group of editing operations lives in its own source file; this header
// holds the session itself: the recorded objects, the edit-impact record and the
// view of a page's annotation array that the annotation operations share.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_editing/optimizer/compressor.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/form_editor.h"
#include "pdf_model/identity_set.h"
#include "pdf_model/simple_font.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/objects.h"
#include "pdf_objects/updater.h"

namespace pdf {

class PdfDocument;
class PdfPage;
namespace detail {
struct Leaf;
class PageImporter;
}  // namespace detail
class PdfStamp;
struct RunRewrite;

// A set of 0-based page indices, or every page.
struct PdfPageSet {
    bool all = false;
    std::set<std::int64_t> pages;

    static PdfPageSet allPages() { return PdfPageSet{true, {}}; }
    bool contains(std::int64_t index) const { return all || pages.count(index) != 0; }
    bool empty() const { return !all && pages.empty(); }
    void merge(const PdfPageSet& other);
};

// Which pages an editor changed, and how.
class PdfEditImpactBuilder {
public:
    struct Change {
        PdfPageSet visual = {};
        PdfPageSet content = {};
        PdfPageSet annotations = {};
        bool structure = false;
        bool orderOnly = false;
    };
    void add(const Change& change);

    const PdfPageSet& visual() const { return _visual; }
    const PdfPageSet& content() const { return _content; }
    const PdfPageSet& annotations() const { return _annotations; }
    bool structure() const { return _structure; }
    // Meaningful once structure() is true: every page-tree change only reordered pages.
    bool orderOnly() const { return _orderOnly; }

private:
    PdfPageSet _visual;
    PdfPageSet _content;
    PdfPageSet _annotations;
    bool _structure = false;
    bool _orderOnly = false;
};

class PdfEditor {
public:
    // The document must outlive the editor.
    explicit PdfEditor(PdfDocument& document, PdfLocalClock clock = pdfSystemLocalNow);
    PdfEditor(const PdfEditor&) = delete;
    PdfEditor& operator=(const PdfEditor&) = delete;

    PdfDocument& document() const { return document_; }
    CosIncrementalUpdater& updater() { return updater_; }
    // What the form-filling functions use of this editor.
    PdfFormFillingContext& formFilling() { return formFilling_; }

    // { resourceName: Helvetica } with WinAnsiEncoding, codes 32 to 255 and their
    // widths. Adds nothing to any document.
    static CosDictionary _helvetica(std::string_view resourceName);

    // The loaded bytes followed by one incremental update of everything recorded
    // so far; nothing recorded is forgotten, so a later save holds it again.
    // Refuses after an operation failed part-way (see _failed).
    Bytes save();
    bool hasChanges() const { return updater_.hasChanges(); }
    // Records a page dictionary that was changed in place. A page held directly
    // in its parent's /Kids cannot be recorded by itself: that is a damaged file
    // (CosFormatException), not a caller's mistake.
    void _recordPage(const CosDictionary& page);

    // Edit-impact marks made by the operations.
    void _markContent(const std::vector<std::int64_t>& pages);
    void _markAnnotations(const std::vector<std::int64_t>& pages, bool visual = true);
    void _markStructure(bool orderOnly);
    void _markMetadata();
    const PdfEditImpactBuilder& _impactRecord() const { return _impact; }

    // ---- Content editing: text replacement (text_replacement.cpp, run_codecs.cpp,
    // run_rewriter.cpp) and stamping (page_stamping.cpp).

    // Replaces `find` by `replacement` in the text element of a snapshot, in the
    // page's own content; the number of occurrences replaced (0: nothing changed).
    // A page whose content did not decode completely is never rewritten.
    // unicodeFontPrograms: gives whole sfnt programs, in the order to try them,
    // for what the run's own font (or the standard face of the style) cannot
    // write: text it lacks glyphs for, and text that must be shaped or reordered.
    // Asked at most once, only when such text is met; each program is embedded,
    // cut down to its glyphs, only when it was used. Without them such text is
    // written in the run's own font where it has every character, else not
    // replaced.
    struct UnicodeFonts {
        std::vector<std::shared_ptr<const Bytes>> programs;
        // A BCP 47 tag for language-specific forms; empty when unknown.
        std::string language;
    };
    using UnicodeFontSource = std::function<UnicodeFonts()>;
    // anchor: which end of the text stays where it was when the replacement is
    // wider or narrower: its start, or (for a line aligned at its end, a line
    // that reads right to left) its end.
    // A wider text that would reach into the next visible text beside it (in
    // the direction it grows) is drawn condensed to end before it; one that would
    // need less than half its own width is not written (0). The condensing of an
    // earlier edit of the line is not kept.
    std::int64_t replaceElementText(PdfPageElements& elements, const PdfContentElement& element,
                                    std::u16string_view find, std::u16string_view replacement,
                                    const std::optional<PdfTextStyle>& style = std::nullopt,
                                    const UnicodeFontSource& unicodeFontPrograms = {},
                                    PdfTextAnchor anchor = PdfTextAnchor::start);
    // Why the last replaceElementText wrote nothing, where it is the text's width.
    enum class TextRefusal : std::uint8_t { none, doesNotFit };
    TextRefusal lastTextRefusal() const { return _textRefusal; }
    // Runs draw on page 0 and appends what it drew as a new content stream, the
    // page's earlier content bracketed by q/Q once per editor.
    void stampPage(const std::function<void(PdfStamp&)>& draw);

    std::int64_t _replaceText(std::int64_t pageIndex, std::u16string_view find, std::u16string_view replacement,
                              std::pair<std::int64_t, std::int64_t> range, PdfPageElements& elements,
                              const std::optional<PdfTextStyle>& style,
                              const UnicodeFontSource& unicodeFontPrograms = {},
                              const std::optional<PdfMatrix>& textStart = std::nullopt);
    void _setContent(std::int64_t pageIndex, PdfPage& page, const Bytes& bytes);
    void _appendContent(PdfPage& page, const Bytes& bytes);
    // The page's own direct /Resources (and /Font in it), copied from shared or
    // inherited ones first, so that changes never reach other pages.
    CosDictionary _ownResources(PdfPage& page);
    CosDictionary _ownFontResources(PdfPage& page);
    // The resource name of a WinAnsi Type1 standard font on the page; "StF1", ... added when missing.
    std::string _standardFontResource(PdfPage& page, PdfStandardFont standardFont);
    RunRewrite _rewriteTextRun(const std::vector<ContentOperation>& run,
                               const std::optional<CosDictionary>& fontDictionary, std::u16string_view find,
                               std::u16string_view replacement, const SimpleFont& simpleFont,
                               double horizontalScale = 1);
    RunRewrite _rewriteStyledTextRun(PdfPage& page, const std::vector<ContentOperation>& run,
                                     const std::optional<CosDictionary>& fontDictionary,
                                     const std::optional<std::string>& fontName, std::u16string_view find, double size,
                                     std::u16string_view replacement, const PdfTextStyle& style,
                                     const SimpleFont& simpleFont, double horizontalScale = 1);
    std::optional<PdfStandardFont> _styledVariant(const std::optional<CosDictionary>& fontDictionary,
                                                  const PdfTextStyle& style);
    std::optional<PdfStandardFont> _fontStandard(const std::optional<CosDictionary>& fontDictionary);
    // The text's WinAnsiEncoding codes, as the content writer maps them; none when
    // some character has no code.
    static std::optional<Bytes> _tryWinAnsi(std::u16string_view text);
    // Rounded to three decimals: an integer object when whole, else a real.
    static CosObject _numberObject(double value);
    static ContentOperation _tfOp(std::string_view name, double size);
    static std::vector<std::pair<std::size_t, std::size_t>> _findAll(ByteView bytes, ByteView pattern);
    static std::optional<Bytes> _replaceBytes(ByteView bytes, ByteView pattern, ByteView replacement);
    static bool _isType0(CosDocument& document, const std::optional<CosDictionary>& fontDictionary);

    // Pages whose existing content this editor has bracketed by q/Q.
    std::set<const void*> _wrappedPages;
    // The text replacement under way keeps the end of its text in place (or
    // its middle).
    bool _keepEnd = false;
    bool _keepCentre = false;
    TextRefusal _textRefusal = TextRefusal::none;
    // Fonts written text was drawn in, by the program, the glyphs and their text:
    // the same text stamped on every page shares one embedded font.
    std::map<std::string, CosDictionary> _writtenFonts;
    // Open state of outline items this editor created, by object number.
    std::unordered_map<std::int64_t, bool> _outlineOpen;

    // Set when an operation failed after it began to change objects: nothing is
    // rolled back, so what the editor holds may be half an edit, and save refuses.
    bool _failed = false;
    // Runs an operation's changes, setting _failed when they throw. Argument and
    // page-index errors are raised by the checks that come before any change, so
    // they leave the editor usable.
    template <class Operation>
    decltype(auto) _changing(Operation&& operation) {
        try {
            return operation();
        } catch (const CosArgumentError&) {
            throw;
        } catch (const std::out_of_range&) {
            throw;
        } catch (...) {
            _failed = true;
            throw;
        }
    }

    // ---- pages: rotation, order, the page tree, import and merge ----
    // Turns a page clockwise by a multiple of 90 degrees (may be negative).
    void rotatePage(std::int64_t pageIndex, std::int64_t degrees);
    // Page i becomes the page that was at order[i].
    void reorderPages(const std::vector<std::int64_t>& order);
    // Appends every page of another document, with its form fields, named
    // destinations, optional content, output intents and outline.
    void appendPagesFrom(PdfDocument& source);
    std::vector<detail::Leaf> _materializedLeaves();
    detail::Leaf _materialize(PdfPage& page);
    CosReference _pagesRootRef();
    void _rebuildPageTree(const std::vector<detail::Leaf>& leaves, bool orderOnly = false);
    void _mergeImportedDocumentData(detail::PageImporter& importer, bool targetHadNoPages);
    void _mergeNamedDestinations(detail::PageImporter& importer);
    void _mergeOptionalContent(detail::PageImporter& importer);

    // ---- outline editing (outline_editing.cpp) ----
    // The catalog's outline root as an indirect object, made when there is none.
    CosReference _ensureOutlineRoot();
    // The value resolved; CosArgumentError "is not an outline item" unless a dictionary.
    CosDictionary _outlineDict(const CosObject& item);
    // /First, then /Next after /Next, while they are references to dictionaries;
    // an item met again ends the list.
    std::vector<CosReference> _outlineChildren(const CosReference& item);
    // Makes exactly these the parent's children, in this order; leaves /Count alone.
    void _relinkOutlineChildren(const CosReference& parent, const std::vector<CosReference>& children);
    // Rewrites every /Count below the root from the items' open states.
    void _recountOutline(const CosReference& root);
    bool _outlineIsOpen(const CosReference& item);
    void _stageOutline(const CosReference& item, const CosDictionary& dictionary);
    // New items for the children of a source outline node (a dictionary, or a
    // reference to one), copied through the importer, linked among themselves but
    // not yet under a parent. `visited` holds the source items seen so far.
    std::vector<CosReference> _importOutlineChildren(detail::PageImporter& importer, const CosObject& sourceNode,
                                                     detail::IdentitySet& visited);

    // ---- form field merge (form_merge.cpp) ----
    // Adds the field trees that the importer carried over to this document's form:
    // top-level names made unique, the source's /DR merged in under free names,
    // /DA strings rewritten to them, /CO extended.
    void _mergeFormFields(detail::PageImporter& importer);

    // A new, compacted and optimised file of the document with the session's
    // edits; neither the session nor its document changes (see compressor.h).
    PdfCompressionResult compress(const PdfCompressionOptions& options);

private:
    PdfDocument& document_;
    CosIncrementalUpdater updater_;
    PdfEditImpactBuilder _impact;
    PdfFormFillingContext formFilling_;
};

// One page's /Annots array as the annotation operations change it. Holds nothing:
// every call looks the page up again.
class PdfPageAnnotationList {
public:
    PdfPageAnnotationList(PdfEditor& editor, std::int64_t pageIndex) : editor(editor), pageIndex(pageIndex) {}

    PdfEditor& editor;
    const std::int64_t pageIndex;

    // Drops the entries for which test(entry as stored, entry resolved) is true.
    // False, and nothing recorded, when nothing was dropped.
    bool removeWhere(const std::function<bool(const CosObject& stored, const CosObject& resolved)>& test,
                     bool removeIfEmpty = false);
    void append(CosReference reference);
    // Records an annotation dictionary of this page that was changed in place.
    void markOwnerChangedFor(const CosDictionary& annotation);
    void _replaceItems(const std::vector<CosObject>& entries, bool removeIfEmpty = false);

    std::shared_ptr<PdfPage> _page() const;
    // /Annots as stored in the page dictionary, unresolved.
    std::optional<CosObject> _raw() const;
    std::optional<CosArray> _array() const;
};

}  // namespace pdf
