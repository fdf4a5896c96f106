/*
 * Turns a document's /AcroForm into a flat list of terminal fields and answers questions about
 * each from its dictionary and the ones above it. Building the list takes two passes: a walk down
 * the field tree, then a walk over the pages' annotations that takes up named widgets the tree
 * does not reach. The page list, the widget-to-page map and the parent chains are made on first
 * use and held by the form, and fields reach them through a plain pointer back. A form must
 * therefore outlive its fields, and the document must outlive the form.
 */
#include "pdf_model/form.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "pdf_model/document.h"
#include "pdf_model/field_chains.h"
#include "pdf_model/form_scripts.h"
#include "pdf_model/identity_set.h"

namespace pdf {

namespace {

// Tests the object as it stands and follows no reference itself, so callers resolve first. Names
// and numbers give none.
std::optional<std::u16string> stringText(const CosObject& object) {
    if (auto s = object.asString()) return s->text();
    return std::nullopt;
}

// A dictionary's own /T, references followed, when it is a string.
std::optional<std::u16string> ownTitle(CosDocument& cos, const CosDictionary& dictionary) {
    // An empty string still counts as a title; only a missing or non-string /T gives none. The
    // tree walks and widgets() rely on this to tell a child field from a bare widget of its
    // parent.
    return stringText(cos.resolve(dictionary["T"]));
}

// A field name held as its last title and the name above it, shared by every
// dictionary below: a name is spelt out once per field, not once per level.
struct NamePart {
    // Null at the topmost title. Siblings hold the same link, which is why it is const and shared.
    std::shared_ptr<const NamePart> above;
    std::u16string title;
};
using Name = std::shared_ptr<const NamePart>;  // null: no name

// Adds one link whatever the depth; a null name above makes this the top title.
Name withTitle(Name above, std::u16string title) {
    return std::make_shared<const NamePart>(NamePart{std::move(above), std::move(title)});
}

// The titles from the top down, joined with "." (none before the first
// non-empty text, as a name built step by step would have it).
std::u16string spelt(const NamePart* last) {
    // Links run from the last title upward, so the titles are gathered first and then read
    // backwards.
    std::vector<const std::u16string*> titles;
    std::size_t length = 0;
    for (const NamePart* part = last; part; part = part->above.get()) {
        titles.push_back(&part->title);
        // Counts one dot per title, one more than is used: "a" and "b" reserve 4 units for the 3
        // of "a.b".
        length += part->title.size() + 1;
    }
    std::u16string out;
    out.reserve(length);
    for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
        // Tests the text so far, not the position: the titles "", "a", "b" give "a.b", with no
        // leading dot.
        if (!out.empty()) out += u'.';
        out += **it;
    }
    return out;
}

}  // namespace

std::string toString(PdfFieldType type) {
    // Indexed by the enumerator's value, so the names must keep the order of the enum, and a new
    // enumerator needs its name at the same place.
    static constexpr const char* kNames[] = {"text",       "checkBox", "radioGroup", "pushButton",
                                             "comboBox",   "listBox",  "signature",  "unknown"};
    return std::string("PdfFieldType.") + kNames[static_cast<int>(type)];
}

std::string toString(PdfFormTextVerticalAlignment alignment) {
    static constexpr const char* kNames[] = {"legacy", "top", "center", "bottom"};
    return std::string("PdfFormTextVerticalAlignment.") + kNames[static_cast<int>(alignment)];
}

// Reads a value as one text: a string, a name, or the first element of an array. The array [(a)
// (b)] gives "a"; its first element must be a string, so a name there gives none.
std::optional<std::u16string> _valueText(CosDocument& cos, const CosObject& value) {
    if (auto s = value.asString()) return s->text();
    if (auto name = value.asName()) return fromUtf8(name->name());
    if (auto array = value.asArray(); array && !array->empty()) return stringText(cos.resolve((*array)[0]));
    return std::nullopt;
}

// Reads a value as a list. Array items that are not strings are dropped, so the result can be
// shorter than the array; a value that is no array gives one text or nothing.
std::vector<std::u16string> _valueList(CosDocument& cos, const CosObject& value) {
    std::vector<std::u16string> out;
    if (auto array = value.asArray()) {
        for (const CosObject& item : *array)
            if (auto text = stringText(cos.resolve(item))) out.push_back(std::move(*text));
        return out;
    }
    if (auto text = _valueText(cos, value)) out.push_back(std::move(*text));
    return out;
}

// ---- the form -----------------------------------------------------------------------

std::unique_ptr<PdfAcroForm> PdfAcroForm::of(PdfDocument& document) {
    CosDocument& cos = document.cosDocument();
    // A missing /AcroForm, or one that does not resolve to a dictionary, gives null instead of an
    // empty form, so callers must test the result.
    auto dictionary = cos.resolve(document.catalog()["AcroForm"]).asDictionary();
    if (!dictionary) return nullptr;
    return std::make_unique<PdfAcroForm>(document, *dictionary);
}

PdfAcroForm::PdfAcroForm(PdfDocument& document, CosDictionary dictionary)
    : document_(&document), dictionary_(std::move(dictionary)) {}

PdfAcroForm::~PdfAcroForm() = default;

CosDocument& PdfAcroForm::cos() const { return document_->cosDocument(); }

std::optional<CosDictionary> PdfAcroForm::defaultResources() const {
    return cos().resolve(dictionary_["DR"]).asDictionary();
}

std::optional<std::u16string> PdfAcroForm::defaultAppearance() const {
    return stringText(cos().resolve(dictionary_["DA"]));
}

bool PdfAcroForm::hasXfa() const {
    const CosObject xfa = cos().resolve(dictionary_["XFA"]);
    // The entry may be one stream or an array of parts; an empty array counts as no XFA.
    if (xfa.isStream()) return true;
    auto array = xfa.asArray();
    return array && !array->empty();
}

const std::vector<std::unique_ptr<PdfFormField>>& PdfAcroForm::fields() {
    if (!fields_) _collectFields();
    return *fields_;
}

void PdfAcroForm::_collectFields() {
    std::vector<std::unique_ptr<PdfFormField>> list;
    // One visited set for every root: a field is listed once however often it is
    // reached. One field with 2,000 kids listed 2,000 times in /Fields made four
    // million fields of them.
    detail::IdentitySet visited;
    if (auto roots = cos().resolve(dictionary_["Fields"]).asArray()) {
        for (const CosObject& item : *roots)
            if (auto root = cos().resolve(item).asDictionary()) _collect(*root, list, visited);
    }
    // Runs once every root is collected, because it compares orphan names with the whole list.
    // fields_ is still unset here, so nothing it calls may go through fields(), which would start
    // collecting again.
    _reconcileOrphanWidgets(list);
    fields_ = std::move(list);
}

// Depth-first, with an explicit work list, to detail::kFieldTreeDepth levels below
// each root: a dictionary there is a terminal field whatever its kids. The visited
// set is shared by all roots, so a dictionary reachable from two roots is
// collected once, under the first.
void PdfAcroForm::_collect(const CosDictionary& root, std::vector<std::unique_ptr<PdfFormField>>& list,
                           detail::IdentitySet& visited) {
    // Kids share their parent's name rather than copy it: a deep tree would
    // otherwise copy a name as long as its depth at every level.
    struct Work {
        CosDictionary node;
        // The name of the dictionaries above, before this node's own title is added.
        Name prefix;
        std::size_t depth;
    };
    std::vector<Work> stack{{root, nullptr, 0}};
    while (!stack.empty()) {
        Work work = std::move(stack.back());
        stack.pop_back();
        // Also ends the walk when /Kids leads back to a dictionary already seen.
        if (!visited.insert(work.node)) continue;
        Name name = std::move(work.prefix);
        // A node without a title hands its parent's name on unchanged.
        if (auto title = ownTitle(cos(), work.node)) name = withTitle(std::move(name), std::move(*title));

        std::vector<CosDictionary> fieldKids;
        auto kids = cos().resolve(work.node["Kids"]).asArray();
        // At the depth bound the kids are not looked at, so fieldKids stays empty and the node is
        // listed as terminal.
        if (kids && work.depth < detail::kFieldTreeDepth) {
            for (const CosObject& item : *kids) {
                auto kid = cos().resolve(item).asDictionary();
                // Only titled kids are fields. Untitled ones are widgets, which
                // PdfFormField::widgets() reads from the same /Kids.
                if (kid && ownTitle(cos(), *kid)) fieldKids.push_back(*kid);
            }
        }
        if (fieldKids.empty()) {
            list.push_back(std::make_unique<PdfFormField>(*this, work.node, spelt(name.get())));
            continue;
        }
        // Reversed, so that they come off the stack in array order.
        for (auto kid = fieldKids.rbegin(); kid != fieldKids.rend(); ++kid)
            stack.push_back({*kid, name, work.depth + 1});
    }
}

const std::vector<CosDictionary>& PdfAcroForm::_pages() {
    // A position in this list serves as the page index in _widgetPages().
    if (!pages_) pages_ = document_->_leaves();
    return *pages_;
}

const std::unordered_map<const void*, std::int64_t>& PdfAcroForm::_widgetPages() {
    if (widgetPages_) return *widgetPages_;
    std::unordered_map<const void*, std::int64_t> map;
    const auto& pages = _pages();
    for (std::size_t index = 0; index < pages.size(); ++index) {
        auto annots = cos().resolve(pages[index]["Annots"]).asArray();
        if (!annots) continue;
        for (const CosObject& item : *annots) {
            const CosObject annotation = cos().resolve(item);
            // try_emplace keeps the first entry, so an annotation listed on pages 2 and 5 belongs
            // to page 2. The key is the object's identity, not its content.
            if (annotation.isDictionary()) map.try_emplace(annotation.identity(), static_cast<std::int64_t>(index));
        }
    }
    widgetPages_ = std::move(map);
    return *widgetPages_;
}

// Asks the widget's own /P first. When that is missing or names no page of the document, the page
// whose /Annots lists the widget decides; -1 means neither finds one.
std::int64_t PdfAcroForm::_pageIndexOf(const CosDictionary& widget) {
    if (auto page = cos().resolve(widget["P"]).asDictionary()) {
        const std::int64_t index = document_->pageIndexOf(*page);
        if (index >= 0) return index;
    }
    const auto& map = _widgetPages();
    const auto found = map.find(widget.identity());
    return found == map.end() ? -1 : found->second;
}

// One store serves both inherited() and the orphan pass, so chains read for one are there for the
// other.
detail::FieldChains& PdfAcroForm::_chains() {
    if (!chains_) chains_ = std::make_unique<detail::FieldChains>(cos());
    return *chains_;
}

// Works in three steps: record every dictionary the tree reaches, group the remaining named page
// widgets by full name, then give each group to a field of that name without a widget on a page,
// or make a new field for it.
void PdfAcroForm::_reconcileOrphanWidgets(std::vector<std::unique_ptr<PdfFormField>>& list) {
    // Every dictionary of the field tree as _collect reads it, kids included: to
    // the depth bound, and the widgets of the fields found there.
    detail::IdentitySet tree;
    {
        std::vector<std::pair<CosDictionary, std::size_t>> stack;
        if (auto roots = cos().resolve(dictionary_["Fields"]).asArray()) {
            for (const CosObject& item : *roots)
                if (auto root = cos().resolve(item).asDictionary()) stack.push_back({*root, 0});
        }
        while (!stack.empty()) {
            auto [node, depth] = std::move(stack.back());
            stack.pop_back();
            // The insert comes before the depth test, so a widget one level past the bound is
            // recorded as part of the tree while its own kids are not read.
            if (!tree.insert(node) || depth > detail::kFieldTreeDepth) continue;
            if (auto kids = cos().resolve(node["Kids"]).asArray()) {
                for (const CosObject& item : *kids) {
                    auto kid = cos().resolve(item).asDictionary();
                    // At the bound only untitled kids are followed. Titled ones were not collected
                    // as fields, so they stay outside the tree and their widgets can still be
                    // taken up below.
                    if (kid && (depth < detail::kFieldTreeDepth || !ownTitle(cos(), *kid)))
                        stack.push_back({*kid, depth + 1});
                }
            }
        }
    }

    // Widgets on pages outside the tree, by their name, names in order of first widget.
    std::vector<std::pair<std::u16string, std::vector<CosDictionary>>> orphans;
    // Maps a name to its position in orphans; a position stays good while that vector grows.
    std::unordered_map<std::u16string, std::size_t> orphanIndex;
    // A widget's name is the titles along its bounded /Parent chain; the chain
    // above each parent is read once for all the widgets below it.
    detail::FieldChains& chains = _chains();
    std::u16string name;
    for (const CosDictionary& page : _pages()) {
        auto annots = cos().resolve(page["Annots"]).asArray();
        if (!annots) continue;
        for (const CosObject& item : *annots) {
            auto widget = cos().resolve(item).asDictionary();
            if (!widget || tree.contains(*widget)) continue;
            auto subtype = cos().resolve((*widget)["Subtype"]).asName();
            if (!subtype || subtype->name() != "Widget") continue;
            // The chain starts at the widget and goes up, so it is read backwards to put the top
            // title first.
            const auto chain = chains.chain(*widget);
            name.clear();
            for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
                const auto& title = (*link)->title;
                // An empty title adds neither text nor dot: "a", "", "b" gives "a.b".
                if (!title || title->empty()) continue;
                if (!name.empty()) name += u'.';
                name += *title;
            }
            // Without a name there is nothing to match or list the widget by, so it is left out.
            if (name.empty()) continue;
            // The current size is the position a new group will get; for a known name the stored
            // position is kept and nothing is added.
            auto [entry, inserted] = orphanIndex.try_emplace(name, orphans.size());
            if (inserted) orphans.push_back({name, {}});
            orphans[entry->second].second.push_back(*widget);
        }
    }
    if (orphans.empty()) return;

    std::set<std::u16string> fieldNames;
    for (const auto& field : list) fieldNames.insert(field->fullName());
    std::set<std::u16string> adopted;
    for (const auto& field : list) {
        const auto found = orphanIndex.find(field->fullName());
        if (found == orphanIndex.end()) continue;
        const auto& widgets = field->widgets();
        // One widget on a page is enough for the field to keep its own list; orphans of the same
        // name are then not attached to it.
        const bool onPage =
            std::any_of(widgets.begin(), widgets.end(), [&](const CosDictionary& w) { return _pageIndexOf(w) >= 0; });
        if (onPage) continue;
        // This resets the list that the reference above points to, so that reference must not be
        // read afterwards.
        field->_setExplicitWidgets(orphans[found->second].second);
        adopted.insert(field->fullName());
    }
    for (const auto& [name, widgets] : orphans) {
        // A name that the tree already uses makes no second field, even when its field kept its
        // own widgets.
        if (adopted.count(name) || fieldNames.count(name)) continue;
        // The first widget stands in as the field's dictionary, so inherited entries are looked up
        // from it and along its parents.
        list.push_back(std::make_unique<PdfFormField>(*this, widgets.front(), name, widgets));
    }
}

// ---- fields -------------------------------------------------------------------------

PdfFormField::PdfFormField(PdfAcroForm& form, CosDictionary dictionary, std::u16string fullName,
                           std::optional<std::vector<CosDictionary>> explicitWidgets)
    : form_(&form),
      dictionary_(std::move(dictionary)),
      fullName_(std::move(fullName)),
      explicitWidgets_(std::move(explicitWidgets)) {}

PdfFormField::~PdfFormField() = default;

CosDocument& PdfFormField::cos() const { return form_->cos(); }

void PdfFormField::_setExplicitWidgets(std::vector<CosDictionary> widgets) {
    explicitWidgets_ = std::move(widgets);
    // Drops the remembered list, so the next call of widgets() builds it from the new one.
    widgets_.reset();
}

// Along the form's remembered chains, to the depth bound.
CosObject PdfFormField::inherited(std::string_view key) const { return form_->_chains().inherited(dictionary_, key); }

std::optional<std::string> PdfFormField::fieldTypeName() const {
    if (auto name = inherited("FT").asName()) return std::string(name->name());
    return std::nullopt;
}

// A missing or non-integer /Ff reads as 0, with every flag clear.
std::int64_t PdfFormField::flags() const { return inherited("Ff").asInteger().value_or(0); }

PdfFieldType PdfFormField::type() const {
    const auto name = fieldTypeName();
    if (!name) return PdfFieldType::unknown;
    const std::int64_t f = flags();
    if (*name == "Tx") return PdfFieldType::text;
    if (*name == "Ch") return f & PdfFieldFlags::combo ? PdfFieldType::comboBox : PdfFieldType::listBox;
    if (*name == "Btn") {
        // Tested before the radio bit, so a button with both bits set is a push button.
        if (f & PdfFieldFlags::pushbutton) return PdfFieldType::pushButton;
        return f & PdfFieldFlags::radio ? PdfFieldType::radioGroup : PdfFieldType::checkBox;
    }
    if (*name == "Sig") return PdfFieldType::signature;
    return PdfFieldType::unknown;
}

// An explicit list replaces whatever /Kids says. Otherwise the untitled kids are the widgets, and
// the result is kept until _setExplicitWidgets resets it.
const std::vector<CosDictionary>& PdfFormField::widgets() const {
    if (widgets_) return *widgets_;
    std::vector<CosDictionary> result;
    if (explicitWidgets_) {
        result = *explicitWidgets_;
    } else {
        if (auto kids = cos().resolve(dictionary_["Kids"]).asArray()) {
            for (const CosObject& item : *kids) {
                auto kid = cos().resolve(item).asDictionary();
                if (kid && !ownTitle(cos(), *kid)) result.push_back(*kid);
            }
        }
        // A field without such kids is its own single widget, field and annotation sharing one
        // dictionary, so this branch yields at least one entry.
        if (result.empty()) result.push_back(dictionary_);
    }
    widgets_ = std::move(result);
    return *widgets_;
}

std::int64_t PdfFormField::widgetPageIndex(std::int64_t index) const {
    const auto& list = widgets();
    // An index out of range gives -1, the same answer as for a widget found on no page.
    if (index < 0 || index >= static_cast<std::int64_t>(list.size())) return -1;
    return form_->_pageIndexOf(list[static_cast<std::size_t>(index)]);
}

std::optional<std::u16string> PdfFormField::value() const {
    // With explicit widgets, the first non-empty /V in their own dictionaries wins over the
    // field's. Their parents are not asked here; an empty /V passes the search on, in the end to
    // the inherited value.
    if (explicitWidgets_) {
        for (const CosDictionary& widget : *explicitWidgets_) {
            auto text = _valueText(cos(), cos().resolve(widget["V"]));
            if (text && !text->empty()) return text;
        }
    }
    return _valueText(cos(), inherited("V"));
}

std::vector<std::u16string> PdfFormField::values() const {
    if (explicitWidgets_) {
        for (const CosDictionary& widget : *explicitWidgets_) {
            auto list = _valueList(cos(), cos().resolve(widget["V"]));
            // One non-empty text is enough to take the whole list, empty entries included.
            if (std::any_of(list.begin(), list.end(), [](const std::u16string& t) { return !t.empty(); })) return list;
        }
    }
    return _valueList(cos(), inherited("V"));
}

std::vector<PdfFieldOption> PdfFormField::options() const {
    std::vector<PdfFieldOption> out;
    auto opt = inherited("Opt").asArray();
    if (!opt) return out;
    for (const CosObject& item : *opt) {
        const CosObject element = cos().resolve(item);
        if (auto text = stringText(element)) {
            // A plain string is both export value and display text; the pair [(1) (One)] exports
            // "1" and shows "One". Entries of other shapes add nothing.
            out.push_back({*text, *text});
        } else if (auto pair = element.asArray(); pair && pair->size() >= 2) {
            auto exportValue = stringText(cos().resolve((*pair)[0]));
            auto display = stringText(cos().resolve((*pair)[1]));
            if (exportValue && display) out.push_back({std::move(*exportValue), std::move(*display)});
        }
    }
    return out;
}

// Uses /I only when it agrees with the field's values, and otherwise finds the options by their
// export values. With options a, b, c and the value "c", an /I of [0] is passed over and the
// result is 2.
std::vector<std::int64_t> PdfFormField::selectedIndices() const {
    const auto opts = options();
    const auto vals = values();
    const auto count = static_cast<std::int64_t>(opts.size());
    if (auto indices = inherited("I").asArray()) {
        // The set sorts the indices and drops repeats; those outside the option list are left out
        // before the comparison.
        std::set<std::int64_t> taken;
        for (const CosObject& item : *indices) {
            auto index = cos().resolve(item).asInteger();
            if (index && *index >= 0 && *index < count) taken.insert(*index);
        }
        std::vector<std::int64_t> sorted(taken.begin(), taken.end());
        // Needs as many indices as values, and each value exported by one of the indexed options.
        // /I matters where export values repeat: with options a, a, b, the value "a" and /I [1],
        // the result is 1, while matching by text would give 0.
        const bool consistent =
            sorted.size() == vals.size() && std::all_of(vals.begin(), vals.end(), [&](const std::u16string& v) {
                return std::any_of(sorted.begin(), sorted.end(),
                                   [&](std::int64_t i) { return opts[static_cast<std::size_t>(i)].exportValue == v; });
            });
        if (consistent) return sorted;
    }
    // Each option is taken once, so the values "a", "a" against options a, a give 0 and 1. A value
    // that no free option exports adds no index.
    std::vector<bool> used(opts.size(), false);
    std::vector<std::int64_t> result;
    for (const std::u16string& v : vals) {
        for (std::size_t i = 0; i < opts.size(); ++i) {
            if (!used[i] && opts[i].exportValue == v) {
                used[i] = true;
                result.push_back(static_cast<std::int64_t>(i));
                break;
            }
        }
    }
    // Matches come in the order of the values; sorting gives the same ascending order as the /I
    // path.
    std::sort(result.begin(), result.end());
    return result;
}

std::int64_t PdfFormField::topIndex() const {
    const auto index = inherited("TI").asInteger();
    // Missing, non-integer and negative entries all read as the first option.
    return index && *index > 0 ? *index : 0;
}

std::optional<std::int64_t> PdfFormField::maxLength() const {
    if (type() != PdfFieldType::text) return std::nullopt;
    const CosObject value = inherited("MaxLen");
    std::optional<std::int64_t> length = value.asInteger();
    if (auto real = value.asReal(); real && std::isfinite(*real)) {
        // Truncated toward zero; lengths past any text's size are the same as none.
        const double truncated = std::trunc(std::clamp(*real, -9.0e18, 9.0e18));
        length = static_cast<std::int64_t>(truncated);
    }
    // Zero and negative lengths mean no limit.
    if (length && *length > 0) return length;
    return std::nullopt;
}

bool PdfFormField::isPassword() const { return (flags() & PdfFieldFlags::password) != 0; }

bool PdfFormField::isComb() const {
    const std::int64_t f = flags();
    // maxLength() is none for anything but a text field, so this also limits combs to text fields.
    // Multiline, password or file-select each rule the comb out.
    return (f & PdfFieldFlags::comb) && maxLength() &&
           !(f & (PdfFieldFlags::multiline | PdfFieldFlags::password | PdfFieldFlags::fileSelect));
}

std::optional<PdfFormTextVerticalAlignment> PdfFormField::textVerticalAlignment() const {
    if (type() != PdfFieldType::text) return std::nullopt;
    // Read from the field's own dictionary only, not from its parents. Any text other than the
    // three below gives none, so legacy is not returned from here.
    const auto text = stringText(cos().resolve(dictionary_["QuenPdfTextVerticalAlignment"]));
    if (!text) return std::nullopt;
    if (*text == u"top") return PdfFormTextVerticalAlignment::top;
    if (*text == u"center") return PdfFormTextVerticalAlignment::center;
    if (*text == u"bottom") return PdfFormTextVerticalAlignment::bottom;
    return std::nullopt;
}

std::optional<std::u16string> PdfFormField::defaultAppearance() const {
    // A string /DA on the field or above it wins; the form's own entry is the last resort.
    if (auto text = stringText(inherited("DA"))) return text;
    return form_->defaultAppearance();
}

// Gathers the state names from the keys of each widget's normal appearances, in order of first
// sight. Two radio widgets with the keys Yes, Off and No, Off give "Yes" and "No".
std::vector<std::string> PdfFormField::onStates() const {
    std::vector<std::string> states;
    for (const CosDictionary& widget : widgets()) {
        auto ap = cos().resolve(widget["AP"]).asDictionary();
        if (!ap) continue;
        auto normal = cos().resolve((*ap)["N"]).asDictionary();
        // A widget whose /N is no dictionary has no named states to add.
        if (!normal) continue;
        for (const auto& [key, unused] : *normal) {
            const std::string name(key.name());
            if (name == "Off" || std::find(states.begin(), states.end(), name) != states.end()) continue;
            states.push_back(name);
        }
    }
    return states;
}

}  // namespace pdf
