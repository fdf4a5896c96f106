#pragma once
// The scripts of a form field's triggers (keystroke, format, validate,
// calculate), recognised and never run. A fixed set of one-call scripts to the AF
// form functions, and the simplified field notation of calculated fields, become
// typed records; anything else is an unsupported record for its trigger. Only the
// format records have an effect: they turn a stored value into the text that the
// field's appearance shows.
//
// Script texts come from files and may be of any length: the readers here are
// hand-written scanners with a nesting cap, never regular expressions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_model/field_display.h"
#include "pdf_model/form_formats.h"

namespace pdf {

class PdfFormField;

enum class PdfFieldScriptTrigger : std::uint8_t { keystroke, format, validate, calculate };

// The four triggers in the order a field's /AA is read.
inline constexpr PdfFieldScriptTrigger kPdfFieldScriptTriggers[] = {
    PdfFieldScriptTrigger::keystroke, PdfFieldScriptTrigger::format, PdfFieldScriptTrigger::validate,
    PdfFieldScriptTrigger::calculate};

// The /AA key of a trigger: K, F, V or C.
std::string_view pdfFieldScriptTriggerKey(PdfFieldScriptTrigger trigger);
// "PdfFieldScriptTrigger.format"
std::string toString(PdfFieldScriptTrigger trigger);

// ---- records ------------------------------------------------------------------------

class PdfFieldScript {
public:
    virtual ~PdfFieldScript() = default;
    virtual PdfFieldScriptTrigger trigger() const = 0;
};

class PdfFormatScript : public PdfFieldScript {
public:
    PdfFieldScriptTrigger trigger() const final { return PdfFieldScriptTrigger::format; }
    // The display of a stored value; the clock is read only by date formats.
    virtual PdfFieldDisplay format(std::u16string_view value, const PdfLocalClock& clock) const = 0;
};

class PdfNumberFormatScript final : public PdfFormatScript {
public:
    explicit PdfNumberFormatScript(PdfNumberStyle style) : style_(std::move(style)) {}
    const PdfNumberStyle& style() const { return style_; }
    PdfFieldDisplay format(std::u16string_view value, const PdfLocalClock& clock) const override;

private:
    PdfNumberStyle style_;
};

class PdfPercentFormatScript final : public PdfFormatScript {
public:
    PdfPercentFormatScript(std::int64_t decimals, std::int64_t separatorStyle, bool percentPrepend)
        : decimals_(decimals), separatorStyle_(separatorStyle), percentPrepend_(percentPrepend) {}
    std::int64_t decimals() const { return decimals_; }
    std::int64_t separatorStyle() const { return separatorStyle_; }
    bool percentPrepend() const { return percentPrepend_; }
    PdfFieldDisplay format(std::u16string_view value, const PdfLocalClock& clock) const override;

private:
    std::int64_t decimals_;
    std::int64_t separatorStyle_;
    bool percentPrepend_;
};

class PdfDateFormatScript final : public PdfFormatScript {
public:
    explicit PdfDateFormatScript(std::u16string dateFormat) : dateFormat_(std::move(dateFormat)) {}
    const std::u16string& dateFormat() const { return dateFormat_; }
    PdfFieldDisplay format(std::u16string_view value, const PdfLocalClock& clock) const override;

private:
    std::u16string dateFormat_;
};

class PdfSpecialFormatScript final : public PdfFormatScript {
public:
    explicit PdfSpecialFormatScript(std::int64_t specialFormat) : specialFormat_(specialFormat) {}
    std::int64_t specialFormat() const { return specialFormat_; }
    PdfFieldDisplay format(std::u16string_view value, const PdfLocalClock& clock) const override;

private:
    std::int64_t specialFormat_;
};

class PdfKeystrokeScript : public PdfFieldScript {
public:
    PdfFieldScriptTrigger trigger() const final { return PdfFieldScriptTrigger::keystroke; }
};
class PdfNumberKeystrokeScript final : public PdfKeystrokeScript {};
class PdfPercentKeystrokeScript final : public PdfKeystrokeScript {};
class PdfDateKeystrokeScript final : public PdfKeystrokeScript {};
class PdfSpecialKeystrokeScript final : public PdfKeystrokeScript {};

class PdfValidateScript : public PdfFieldScript {
public:
    PdfFieldScriptTrigger trigger() const final { return PdfFieldScriptTrigger::validate; }
};
class PdfRangeValidateScript final : public PdfValidateScript {};

class PdfCalculateScript : public PdfFieldScript {
public:
    PdfFieldScriptTrigger trigger() const final { return PdfFieldScriptTrigger::calculate; }
};
class PdfSimpleCalculateScript final : public PdfCalculateScript {};
class PdfSimplifiedCalculateScript final : public PdfCalculateScript {};

// A script that is present for a trigger but not recognised: another action
// type, an empty script, or code other than one recognised call.
class PdfUnsupportedFieldScript final : public PdfFieldScript {
public:
    explicit PdfUnsupportedFieldScript(PdfFieldScriptTrigger trigger) : trigger_(trigger) {}
    PdfFieldScriptTrigger trigger() const override { return trigger_; }

private:
    PdfFieldScriptTrigger trigger_;
};

using PdfFieldScriptPtr = std::shared_ptr<const PdfFieldScript>;

// The recognised scripts of one field; a member is null when the field has no
// action for that trigger.
class PdfFieldScripts {
public:
    PdfFieldScripts(PdfFieldScriptPtr keystroke, PdfFieldScriptPtr format, PdfFieldScriptPtr validate,
                    PdfFieldScriptPtr calculate)
        : keystroke_(std::move(keystroke)),
          format_(std::move(format)),
          validate_(std::move(validate)),
          calculate_(std::move(calculate)) {}

    // The one shared instance with all four members absent.
    static const std::shared_ptr<const PdfFieldScripts>& empty();

    const PdfFieldScriptPtr& keystroke() const { return keystroke_; }
    const PdfFieldScriptPtr& format() const { return format_; }
    const PdfFieldScriptPtr& validate() const { return validate_; }
    const PdfFieldScriptPtr& calculate() const { return calculate_; }
    const PdfFieldScriptPtr& of(PdfFieldScriptTrigger trigger) const;

    // The value under the format member when that is a format record; else the
    // value unchanged, without colour.
    PdfFieldDisplay display(std::u16string_view value, const PdfLocalClock& clock = pdfSystemLocalNow) const;

private:
    PdfFieldScriptPtr keystroke_, format_, validate_, calculate_;
};

// ---- recognition --------------------------------------------------------------------

// The record for a script read under a trigger; unsupported when the text is
// blank, not one recognised call, or a record of another trigger. Never fails.
PdfFieldScriptPtr parsePdfFieldScript(std::u16string_view script, PdfFieldScriptTrigger trigger);

// What a script's argument list can hold.
struct PdfScriptValue {
    enum class Kind : std::uint8_t { null, boolean, number, text, list };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::u16string text;
    std::vector<PdfScriptValue> list;

    static PdfScriptValue ofBoolean(bool b) { return {Kind::boolean, b, 0, {}, {}}; }
    static PdfScriptValue ofNumber(double n) { return {Kind::number, false, n, {}, {}}; }
    static PdfScriptValue ofText(std::u16string t) { return {Kind::text, false, 0, std::move(t), {}}; }
    static PdfScriptValue ofList(std::vector<PdfScriptValue> l) { return {Kind::list, false, 0, {}, std::move(l)}; }
};

struct PdfScriptCall {
    std::u16string name;
    std::vector<PdfScriptValue> arguments;
};

// The script as exactly one call statement, "Name(args);" with an optional
// semicolon and comments and white space around the tokens; none otherwise.
std::optional<PdfScriptCall> _parseCall(std::u16string_view text);
// The record of a recognised AF call, of any trigger; null when not recognised.
PdfFieldScriptPtr _recognise(std::u16string_view name, const std::vector<PdfScriptValue>& arguments);
// Whether the text is one valid expression of the simplified field notation.
bool _isValidSimplifiedNotation(std::u16string_view text);

// Script lists and expressions nest no deeper than this; deeper text is not recognised.
inline constexpr int kPdfScriptNestingLimit = 256;

// ---- a field's scripts --------------------------------------------------------------

namespace PdfFormFieldScripts {
// The field's scripts, read from the /AA of the field and then of its widgets
// on the first call for the field object and kept with it.
std::shared_ptr<const PdfFieldScripts> scripts(PdfFormField& field);
// The display of a value under the field's format script.
PdfFieldDisplay displayFor(PdfFormField& field, std::u16string_view value,
                           const PdfLocalClock& clock = pdfSystemLocalNow);
// Reads and parses the scripts without the cache.
std::shared_ptr<const PdfFieldScripts> _readScripts(PdfFormField& field);
}  // namespace PdfFormFieldScripts

}  // namespace pdf
