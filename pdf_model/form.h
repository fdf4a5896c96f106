#pragma once
// A document's interactive form read as a flat list of terminal fields with
// fully qualified names, their widgets and the pages those lie on, and the
// questions that appearance generation and field scripts ask of a field. Widgets
// that a page lists but the field tree does not reach ("orphans") are attached
// to the field of their name, or become fields of their own.
//
// The model only reads. A form is a snapshot for one operation: its caches fill
// on first use and never refresh, so callers make a new one after an edit.
// Fields belong to their form and live as long as it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_model/field_display.h"
#include "pdf_objects/objects.h"

namespace pdf {

namespace detail {
class FieldChains;
class IdentitySet;
}  // namespace detail

class CosDocument;
class PdfDocument;
class PdfFieldScripts;
class PdfFormField;

enum class PdfFieldType : std::uint8_t { text, checkBox, radioGroup, pushButton, comboBox, listBox, signature, unknown };
// "PdfFieldType.checkBox"
std::string toString(PdfFieldType type);

// Where a text field's text stands vertically; `legacy` is never read from a
// file and draws like no alignment.
enum class PdfFormTextVerticalAlignment : std::uint8_t { legacy, top, center, bottom };
std::string toString(PdfFormTextVerticalAlignment alignment);

// One option of a choice field.
struct PdfFieldOption {
    std::u16string exportValue;
    std::u16string displayText;
    friend bool operator==(const PdfFieldOption&, const PdfFieldOption&) = default;
};

// Field flags (/Ff) by the bit numbers of the PDF standard.
struct PdfFieldFlags {
    static constexpr std::int64_t multiline = 0x1000;     // bit 13
    static constexpr std::int64_t password = 0x2000;      // bit 14
    static constexpr std::int64_t radio = 0x8000;         // bit 16
    static constexpr std::int64_t pushbutton = 0x10000;   // bit 17
    static constexpr std::int64_t combo = 0x20000;        // bit 18
    static constexpr std::int64_t fileSelect = 0x100000;  // bit 21
    static constexpr std::int64_t comb = 0x1000000;       // bit 25
};

class PdfAcroForm {
public:
    // The catalog's /AcroForm when it resolves to a dictionary; else null.
    static std::unique_ptr<PdfAcroForm> of(PdfDocument& document);

    PdfAcroForm(PdfDocument& document, CosDictionary dictionary);
    ~PdfAcroForm();
    PdfAcroForm(const PdfAcroForm&) = delete;
    PdfAcroForm& operator=(const PdfAcroForm&) = delete;

    PdfDocument& document() const { return *document_; }
    CosDocument& cos() const;
    const CosDictionary& dictionary() const { return dictionary_; }

    // The terminal fields: the field tree in depth-first order, then fields made
    // of orphan widgets.
    const std::vector<std::unique_ptr<PdfFormField>>& fields();
    // /DR when it resolves to a dictionary.
    std::optional<CosDictionary> defaultResources() const;
    // /DA when it resolves to a string.
    std::optional<std::u16string> defaultAppearance() const;
    // /XFA is a stream or a non-empty array.
    bool hasXfa() const;

    // The page index of a widget: its /P when that is a page, else the first page
    // whose /Annots lists it; -1 when it lies on no page.
    std::int64_t _pageIndexOf(const CosDictionary& widget);
    // The /Parent chains of the form's fields and widgets, read once.
    detail::FieldChains& _chains();

private:
    void _collectFields();
    void _collect(const CosDictionary& root, std::vector<std::unique_ptr<PdfFormField>>& list,
                  detail::IdentitySet& visited);
    void _reconcileOrphanWidgets(std::vector<std::unique_ptr<PdfFormField>>& list);
    const std::vector<CosDictionary>& _pages();
    const std::unordered_map<const void*, std::int64_t>& _widgetPages();

    PdfDocument* document_;
    CosDictionary dictionary_;
    std::optional<std::vector<std::unique_ptr<PdfFormField>>> fields_;
    std::optional<std::vector<CosDictionary>> pages_;
    // Annotation dictionary (by identity) to page index; holds the pages, whose
    // /Annots arrays keep the annotations alive.
    std::optional<std::unordered_map<const void*, std::int64_t>> widgetPages_;
    std::unique_ptr<detail::FieldChains> chains_;
};

class PdfFormField {
public:
    PdfFormField(PdfAcroForm& form, CosDictionary dictionary, std::u16string fullName,
                 std::optional<std::vector<CosDictionary>> explicitWidgets = std::nullopt);
    ~PdfFormField();
    PdfFormField(const PdfFormField&) = delete;
    PdfFormField& operator=(const PdfFormField&) = delete;

    PdfAcroForm& form() const { return *form_; }
    // The terminal field's dictionary; for a field made of orphan widgets, the first widget.
    const CosDictionary& dictionary() const { return dictionary_; }
    const std::u16string& fullName() const { return fullName_; }
    const std::optional<std::vector<CosDictionary>>& explicitWidgets() const { return explicitWidgets_; }
    void _setExplicitWidgets(std::vector<CosDictionary> widgets);

    // An inheritable attribute: the first non-null value up the /Parent chain, of
    // whatever kind (a value of the wrong kind in a child hides a good one above).
    CosObject inherited(std::string_view key) const;
    std::optional<std::string> fieldTypeName() const;
    std::int64_t flags() const;
    PdfFieldType type() const;

    // The widget dictionaries: the explicit widgets, else the kids without /T,
    // else the field dictionary itself.
    const std::vector<CosDictionary>& widgets() const;
    std::int64_t widgetPageIndex(std::int64_t index) const;

    std::optional<std::u16string> value() const;
    std::vector<std::u16string> values() const;
    std::vector<PdfFieldOption> options() const;
    std::vector<std::int64_t> selectedIndices() const;
    std::int64_t topIndex() const;
    std::optional<std::int64_t> maxLength() const;
    bool isPassword() const;
    bool isComb() const;
    // The field's own QuenPdfTextVerticalAlignment ("top", "center", "bottom"), text fields only.
    std::optional<PdfFormTextVerticalAlignment> textVerticalAlignment() const;
    // The inherited /DA, else the form's.
    std::optional<std::u16string> defaultAppearance() const;
    // The normal-appearance states of all widgets other than "Off", each once.
    std::vector<std::string> onStates() const;

    // The recognised field scripts, filled by PdfFormFieldScripts::scripts on first use.
    std::shared_ptr<const PdfFieldScripts> _scriptCache;

private:
    CosDocument& cos() const;

    PdfAcroForm* form_;
    CosDictionary dictionary_;
    std::u16string fullName_;
    std::optional<std::vector<CosDictionary>> explicitWidgets_;
    mutable std::optional<std::vector<CosDictionary>> widgets_;
};

// The text of a value: a string's text, a name's, or the text of an array's first
// element when that is a string; none otherwise.
std::optional<std::u16string> _valueText(CosDocument& document, const CosObject& value);
// The texts of an array's string elements, or the one value text of anything else.
std::vector<std::u16string> _valueList(CosDocument& document, const CosObject& value);

}  // namespace pdf
