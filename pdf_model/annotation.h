#pragma once
// Typed views of a page's interactive objects: annotations, the actions they
// carry and the destinations those actions and the outline point to, named
// destinations included. Every view keeps its dictionary, so callers can read or
// edit entries that the model does not interpret. Nothing here changes the
// document; odd entries give defaults and nulls, never failures.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_model/identity_set.h"
#include "pdf_model/rect.h"
#include "pdf_objects/document.h"
#include "pdf_objects/objects.h"

namespace pdf {

namespace detail {
class FieldChains;
}  // namespace detail

class PdfDocument;

class PdfDestination {
public:
    PdfDestination(std::int64_t pageIndex, std::string fitType, std::vector<std::optional<double>> parameters)
        : pageIndex_(pageIndex), fitType_(std::move(fitType)), parameters_(std::move(parameters)) {}

    // 0-based; an integer in the array (a destination in another file) is taken
    // as it stands and is not compared with the page count.
    std::int64_t pageIndex() const { return pageIndex_; }
    // The fit name ("XYZ", "FitH", ...), "Fit" when the array gives none.
    const std::string& fitType() const { return fitType_; }
    // The array's items from the third on; a number gives its value, anything else null.
    const std::vector<std::optional<double>>& parameters() const { return parameters_; }

    friend bool operator==(const PdfDestination&, const PdfDestination&) = default;
    // "PdfDestination(3, XYZ, [10.0, 700.0, null])"
    std::string toString() const;

    // An explicit destination array, a name or string naming one, or a
    // dictionary holding one under /D; none when it leads to no page.
    static std::optional<PdfDestination> parse(PdfDocument& document, const CosObject& object);
    // The value stored for a named destination (not resolved): the catalog's
    // /Dests dictionary first, then the /Names /Dests name tree.
    static std::optional<CosObject> _lookupNamed(PdfDocument& document, std::u16string_view name);
    // A linear search of one name tree; keys compare as decoded texts, so a key in
    // UTF-16 matches the same text in PDFDocEncoding.
    static std::optional<CosObject> _searchNameTree(CosDocument& document, const CosDictionary& node,
                                                    std::u16string_view name, detail::IdentitySet& visited);

private:
    std::int64_t pageIndex_;
    std::string fitType_;
    std::vector<std::optional<double>> parameters_;
};

// An action dictionary's typed view; chained actions (/Next) are not read.
class PdfAction {
public:
    virtual ~PdfAction() = default;
    // The /S name ("" when it has none).
    const std::string& type() const { return type_; }

    // A URI, GoTo, Named or JavaScript action, an unknown action for every other
    // type, or null for what is no action dictionary or lacks its main entry.
    static std::shared_ptr<const PdfAction> parse(PdfDocument& document, const CosObject& object);

protected:
    explicit PdfAction(std::string type) : type_(std::move(type)) {}

private:
    std::string type_;
};

class PdfUriAction final : public PdfAction {
public:
    explicit PdfUriAction(std::u16string uri) : PdfAction("URI"), uri_(std::move(uri)) {}
    const std::u16string& uri() const { return uri_; }

private:
    std::u16string uri_;
};

class PdfGoToAction final : public PdfAction {
public:
    explicit PdfGoToAction(PdfDestination destination) : PdfAction("GoTo"), destination_(std::move(destination)) {}
    const PdfDestination& destination() const { return destination_; }

private:
    PdfDestination destination_;
};

class PdfNamedAction final : public PdfAction {
public:
    explicit PdfNamedAction(std::string name) : PdfAction("Named"), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

class PdfJavaScriptAction final : public PdfAction {
public:
    explicit PdfJavaScriptAction(std::optional<std::u16string> script)
        : PdfAction("JavaScript"), script_(std::move(script)) {}
    // The script text; null when /JS is neither a string nor a stream.
    const std::optional<std::u16string>& script() const { return script_; }

private:
    std::optional<std::u16string> script_;
};

// Every other action type; also a JavaScript action whose /JS stream cannot be
// decoded, whose script is unknown rather than empty.
class PdfUnknownAction final : public PdfAction {
public:
    explicit PdfUnknownAction(std::string type) : PdfAction(std::move(type)) {}
};

class PdfAnnotation {
public:
    PdfAnnotation(PdfDocument& document, CosDictionary dictionary, std::string subtype, PdfRect rect,
                  std::int64_t flags);
    virtual ~PdfAnnotation() = default;
    PdfAnnotation(const PdfAnnotation&) = delete;
    PdfAnnotation& operator=(const PdfAnnotation&) = delete;

    // A PdfLinkAnnotation for /Subtype /Link, a PdfWidgetAnnotation for /Widget
    // (compared exactly), a plain annotation otherwise. A walk over many widgets
    // passes one `chains` for all, so that the fields above them are read once.
    static std::shared_ptr<PdfAnnotation> fromDict(PdfDocument& document, const CosDictionary& dictionary,
                                                   detail::FieldChains* chains = nullptr);
    // A GoTo action for a /Dest entry, or null when it gives no destination.
    static std::shared_ptr<const PdfAction> _destAsGoTo(PdfDocument& document, const CosObject& destination);

    PdfDocument& document() const { return *document_; }
    const CosDictionary& dictionary() const { return dictionary_; }
    // The /Subtype name, "" when missing or no name.
    const std::string& subtype() const { return subtype_; }
    // /Rect, or 0 0 0 0 when it is no rectangle.
    const PdfRect& rect() const { return rect_; }
    // /F when it is an integer, else 0.
    std::int64_t flags() const { return flags_; }

    // The normal appearance stream: /AP /N, or its entry for /AS (or its only
    // entry when there is no /AS).
    std::optional<CosStream> normalAppearance() const;
    // /StateModel when it is a string.
    std::optional<std::u16string> stateModel() const;
    // /RT when it is a name.
    std::optional<std::string> replyType() const;

private:
    PdfDocument* document_;
    CosDictionary dictionary_;
    std::string subtype_;
    PdfRect rect_;
    std::int64_t flags_;
};

class PdfLinkAnnotation final : public PdfAnnotation {
public:
    PdfLinkAnnotation(PdfDocument& document, CosDictionary dictionary, PdfRect rect, std::int64_t flags,
                      std::shared_ptr<const PdfAction> action);
    // /A, or a GoTo made from /Dest when /A gives no action.
    const std::shared_ptr<const PdfAction>& action() const { return action_; }

private:
    std::shared_ptr<const PdfAction> action_;
};

class PdfWidgetAnnotation final : public PdfAnnotation {
public:
    PdfWidgetAnnotation(PdfDocument& document, CosDictionary dictionary, PdfRect rect, std::int64_t flags,
                        std::optional<std::u16string> fullName, std::optional<std::string> fieldType,
                        std::shared_ptr<const PdfAction> action);

    // Reads the field data along the /Parent chain, which ends before the first
    // dictionary met twice or past detail::kFieldTreeDepth ancestors.
    static std::shared_ptr<PdfWidgetAnnotation> _parse(const CosDictionary& dictionary, PdfDocument& document,
                                                       std::int64_t flags, PdfRect rect,
                                                       detail::FieldChains& chains);

    // The partial names /T from the root field down, joined with "."; null when none.
    const std::optional<std::u16string>& fullName() const { return fullName_; }
    // The first /FT met from the widget upwards.
    const std::optional<std::string>& fieldType() const { return fieldType_; }
    // The widget's own /A.
    const std::shared_ptr<const PdfAction>& action() const { return action_; }

private:
    std::optional<std::u16string> fullName_;
    std::optional<std::string> fieldType_;
    std::shared_ptr<const PdfAction> action_;
};

}  // namespace pdf
