/*
 * Turns raw dictionaries into typed destinations, actions and annotations. PdfAnnotation::fromDict
 * reads the shared entries, picks the class by subtype and, for links and widgets, sends /A
 * through PdfAction::parse, which gives a GoTo's /D to PdfDestination::parse. Entries are resolved
 * before their type is tested, so a reference and a direct value read alike. A wrong type shows up
 * as an empty optional, which then becomes a default, a null action or no destination.
 */
#include "pdf_model/annotation.h"

#include "pdf_model/document.h"
#include "pdf_model/field_chains.h"
#include "pdf_model/name_tree.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

// ---- destinations -----------------------------------------------------------------

std::string PdfDestination::toString() const {
    std::string out = "PdfDestination(" + std::to_string(pageIndex_) + ", " + fitType_ + ", [";
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (i) out += ", ";
        out += parameters_[i] ? realToDiagnosticText(*parameters_[i]) : "null";
    }
    return out + "])";
}

// Peels the forms a destination can take in a fixed order: name, string, dictionary, array. A name
// can thus lead to a dictionary whose /D holds the array. Each step runs at most once, so names
// that map to each other cannot loop; a name that maps to another name gives no destination.
std::optional<PdfDestination> PdfDestination::parse(PdfDocument& document, const CosObject& object) {
    CosDocument& cos = document.cosDocument();
    // A name that is not found gives a default object instead of returning early; the array test
    // further down then ends the parse.
    auto lookup = [&](std::u16string_view name) {
        std::optional<CosObject> found = _lookupNamed(document, name);
        return found ? cos.resolve(*found) : CosObject();
    };
    CosObject value = cos.resolve(object);
    if (auto name = value.asName()) value = lookup(fromUtf8(name->name()));
    // After a name, so that a name mapping to a string is looked up once more.
    if (auto string = value.asString()) value = lookup(string->text());
    // This has to follow both lookups, since the value stored for a name may itself be a
    // dictionary with the array under /D. One level of /D is unwrapped, no more.
    if (auto dictionary = value.asDictionary()) value = cos.resolve((*dictionary)["D"]);

    std::optional<CosArray> array = value.asArray();
    if (!array || array->empty()) return std::nullopt;
    CosObject first = cos.resolve((*array)[0]);
    std::int64_t pageIndex;
    if (auto page = first.asDictionary()) {
        pageIndex = document.pageIndexOf(*page);
    } else if (auto number = first.asInteger()) {
        pageIndex = *number;
    } else {
        return std::nullopt;
    }
    // Holds for both branches above: a negative index gives no destination, so callers see 0 or
    // more.
    if (pageIndex < 0) return std::nullopt;

    // A second item that is no name leaves "Fit" in place, and the parameters are still read from
    // the third item on.
    std::string fitType = "Fit";
    if (array->size() >= 2) {
        if (auto fit = cos.resolve((*array)[1]).asName()) fitType = std::string(fit->name());
    }
    std::vector<std::optional<double>> parameters;
    // Items that are no number are kept as empty entries, because position gives a parameter its
    // meaning: [page /XYZ 10 null 2] gives {10, empty, 2}, so parameter i is array item i + 2.
    for (std::size_t i = 2; i < array->size(); ++i) parameters.push_back(cos.resolve((*array)[i]).asNumber());
    return PdfDestination(pageIndex, std::move(fitType), std::move(parameters));
}

// An entry in the catalog's /Dests hides one of the same name in the name tree. Its keys are PDF
// names, so the text goes back to UTF-8 here, the reverse of what parse does with a name. The
// caller has to resolve the result.
std::optional<CosObject> PdfDestination::_lookupNamed(PdfDocument& document, std::u16string_view name) {
    CosDocument& cos = document.cosDocument();
    const CosDictionary catalog = document.catalog();
    if (auto dests = cos.resolve(catalog["Dests"]).asDictionary()) {
        if (std::optional<CosObject> value = (*dests)[toUtf8(name)]) return value;
    }
    // The document's index of the name tree gives what _searchNameTree would.
    if (const auto* index = document._namedDestinationIndex()) {
        auto it = index->find(std::u16string(name));
        if (it != index->end()) return it->second;
    }
    return std::nullopt;
}

// The callback returns true to go past a key and false once it has its value, so the first
// matching key in tree order is the one taken.
std::optional<CosObject> PdfDestination::_searchNameTree(CosDocument& document, const CosDictionary& node,
                                                         std::u16string_view name, detail::IdentitySet& visited) {
    std::optional<CosObject> found;
    detail::walkNameTree(document, node, visited, [&](const CosString& key, const CosObject& value) {
        if (key.text() != name) return true;
        found = value;
        return false;
    });
    return found;
}

// ---- actions ----------------------------------------------------------------------

std::shared_ptr<const PdfAction> PdfAction::parse(PdfDocument& document, const CosObject& object) {
    CosDocument& cos = document.cosDocument();
    std::optional<CosDictionary> action = cos.resolve(object).asDictionary();
    if (!action) return nullptr;
    std::string type;
    if (auto s = cos.resolve((*action)["S"]).asName()) type = std::string(s->name());

    if (type == "URI") {
        auto uri = cos.resolve((*action)["URI"]).asString();
        return uri ? std::make_shared<PdfUriAction>(uri->text()) : nullptr;
    }
    if (type == "GoTo") {
        auto destination = PdfDestination::parse(document, cos.resolve((*action)["D"]));
        return destination ? std::make_shared<PdfGoToAction>(std::move(*destination)) : nullptr;
    }
    if (type == "Named") {
        auto name = cos.resolve((*action)["N"]).asName();
        return name ? std::make_shared<PdfNamedAction>(std::string(name->name())) : nullptr;
    }
    if (type == "JavaScript") {
        CosObject js = cos.resolve((*action)["JS"]);
        if (auto text = js.asString()) return std::make_shared<PdfJavaScriptAction>(text->text());
        if (auto stream = js.asStream()) {
            Bytes data;
            try {
                data = cos.decodeStreamData(*stream);
            } catch (const CosDataException&) {
                // The script is unknown, not empty; and one broken script must
                // not cost the page the rest of its annotations.
                return std::make_shared<PdfUnknownAction>(type);
            }
            return std::make_shared<PdfJavaScriptAction>(
                fromUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
        }
        // Unlike a URI action without its string, this one is still reported, so a caller can tell
        // that the object carries a script action although no text can be given.
        return std::make_shared<PdfJavaScriptAction>(std::nullopt);
    }
    return std::make_shared<PdfUnknownAction>(std::move(type));
}

// ---- annotations ------------------------------------------------------------------

PdfAnnotation::PdfAnnotation(PdfDocument& document, CosDictionary dictionary, std::string subtype, PdfRect rect,
                             std::int64_t flags)
    : document_(&document), dictionary_(std::move(dictionary)), subtype_(std::move(subtype)), rect_(rect),
      flags_(flags) {}

std::shared_ptr<const PdfAction> PdfAnnotation::_destAsGoTo(PdfDocument& document, const CosObject& destination) {
    std::optional<PdfDestination> parsed = PdfDestination::parse(document, destination);
    return parsed ? std::make_shared<PdfGoToAction>(std::move(*parsed)) : nullptr;
}

std::shared_ptr<PdfAnnotation> PdfAnnotation::fromDict(PdfDocument& document, const CosDictionary& dictionary,
                                                       detail::FieldChains* chains) {
    CosDocument& cos = document.cosDocument();
    std::string subtype;
    if (auto name = cos.resolve(dictionary["Subtype"]).asName()) subtype = std::string(name->name());
    const PdfRect rect = pdfRectFrom(cos, dictionary["Rect"].value_or(CosObject())).value_or(PdfRect(0, 0, 0, 0));
    const std::int64_t flags = cos.resolve(dictionary["F"]).asInteger().value_or(0);

    if (subtype == "Link") {
        std::shared_ptr<const PdfAction> action = PdfAction::parse(document, dictionary["A"].value_or(CosObject()));
        // /Dest is parsed only when /A gave no action, so /A wins when both are usable.
        if (!action) action = _destAsGoTo(document, dictionary["Dest"].value_or(CosObject()));
        return std::make_shared<PdfLinkAnnotation>(document, dictionary, rect, flags, std::move(action));
    }
    if (subtype == "Widget") {
        if (chains) return PdfWidgetAnnotation::_parse(dictionary, document, flags, rect, *chains);
        // Serves this one widget. _parse copies the titles and the type it needs, so the
        // annotation returned does not depend on this local object.
        detail::FieldChains own(cos);
        return PdfWidgetAnnotation::_parse(dictionary, document, flags, rect, own);
    }
    return std::make_shared<PdfAnnotation>(document, dictionary, std::move(subtype), rect, flags);
}

// /N may be a single stream or a dictionary of streams by state. With /N << /On s1 /Off s2 >> and
// /AS /Off the result is s2; without /AS those two entries leave the choice open and there is no
// result.
std::optional<CosStream> PdfAnnotation::normalAppearance() const {
    CosDocument& cos = document_->cosDocument();
    std::optional<CosDictionary> ap = cos.resolve(dictionary_["AP"]).asDictionary();
    if (!ap) return std::nullopt;
    CosObject normal = cos.resolve((*ap)["N"]);
    if (auto states = normal.asDictionary()) {
        std::optional<CosObject> taken;
        // An /AS that names no entry gives no appearance, even when the dictionary has just one:
        // the single-entry rule applies only when /AS is missing or no name.
        if (auto state = cos.resolve(dictionary_["AS"]).asName()) {
            taken = (*states)[state->name()];
        } else if (states->size() == 1) {
            taken = states->entries().front().second;
        }
        normal = cos.resolve(taken);
    }
    return normal.asStream();
}

std::optional<std::u16string> PdfAnnotation::stateModel() const {
    auto value = document_->cosDocument().resolve(dictionary_["StateModel"]).asString();
    return value ? std::optional<std::u16string>(value->text()) : std::nullopt;
}

std::optional<std::string> PdfAnnotation::replyType() const {
    auto value = document_->cosDocument().resolve(dictionary_["RT"]).asName();
    return value ? std::optional<std::string>(value->name()) : std::nullopt;
}

PdfLinkAnnotation::PdfLinkAnnotation(PdfDocument& document, CosDictionary dictionary, PdfRect rect,
                                     std::int64_t flags, std::shared_ptr<const PdfAction> action)
    : PdfAnnotation(document, std::move(dictionary), "Link", rect, flags), action_(std::move(action)) {}

PdfWidgetAnnotation::PdfWidgetAnnotation(PdfDocument& document, CosDictionary dictionary, PdfRect rect,
                                         std::int64_t flags, std::optional<std::u16string> fullName,
                                         std::optional<std::string> fieldType,
                                         std::shared_ptr<const PdfAction> action)
    : PdfAnnotation(document, std::move(dictionary), "Widget", rect, flags),
      fullName_(std::move(fullName)),
      fieldType_(std::move(fieldType)),
      action_(std::move(action)) {}

// The type and the full name come from the chain of fields above the widget, since a widget may
// leave /FT and parts of its name to its ancestors.
std::shared_ptr<PdfWidgetAnnotation> PdfWidgetAnnotation::_parse(const CosDictionary& dictionary,
                                                                 PdfDocument& document, std::int64_t flags,
                                                                 PdfRect rect, detail::FieldChains& chains) {
    std::optional<std::string> fieldType;
    if (auto type = chains.inheritedName(dictionary, "FT")) fieldType = std::string(type->name());
    std::optional<std::u16string> fullName;
    const auto chain = chains.chain(dictionary);
    // The chain starts at the widget and goes up, so it is walked backwards to put the root first:
    // titles "street", "address", "form" become "form.address.street". Fields without a title are
    // skipped and add no extra dot.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        const auto& title = (*link)->title;
        if (!title) continue;
        // Tests whether a title was already taken, not whether the text is empty, so an empty root
        // title above "a" still gives ".a".
        if (fullName) {
            *fullName += u'.';
            *fullName += *title;
        } else {
            fullName = *title;
        }
    }
    // Read from the widget's own dictionary and not through the chain, so an ancestor's /A is not
    // inherited.
    std::shared_ptr<const PdfAction> action = PdfAction::parse(document, dictionary["A"].value_or(CosObject()));
    return std::make_shared<PdfWidgetAnnotation>(document, dictionary, rect, flags, std::move(fullName),
                                                 std::move(fieldType), std::move(action));
}

}  // namespace pdf
