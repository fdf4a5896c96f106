// Form field merge: default appearances rewritten to merged resource names.
#include <gtest/gtest.h>

#include "pdf_editing/pages/form_merge.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;

namespace {

std::string text(const CosString& string) { return std::string(string.bytes().begin(), string.bytes().end()); }

}  // namespace

TEST(RemapDefaultAppearance, RenamesWhatEachOperatorSelects) {
    // Outer keys are resource categories, inner pairs map the old name to the merged one. Helv
    // maps to itself, so a case can look a name up and still expect it unchanged.
    const PdfResourceRenames renames = {
        {"Font", {{"F", "F_2"}, {"Helv", "Helv"}}},
        {"ExtGState", {{"GS0", "GS0_2"}}},
        {"ColorSpace", {{"CS0", "CS0_3"}}},
        {"Pattern", {{"P0", "P0_2"}}},
    };
    struct Case {
        const char* what;
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             // Tf selects a font, so F is looked up under Font and becomes F_2. The operands 12
             // and 0 pass through, and each operation ends in a newline, the last one included.
             Case{"a font at size 12 and gray 0, one operation per line", "/F 12 Tf 0 g", "/F_2 12 Tf\n0 g\n"},
             Case{"a name renamed in one category stays in another", "/GS0 gs /F 9 Tf", "/GS0_2 gs\n/F_2 9 Tf\n"},
             Case{"colour spaces for both stroking and filling", "/CS0 CS /CS0 cs", "/CS0_3 CS\n/CS0_3 cs\n"},
             Case{"a pattern selected with components", "0.5 /P0 scn", "0.5 /P0_2 scn\n"},
             Case{"a name the renames do not know stays", "/Other 10 Tf", "/Other 10 Tf\n"},
             Case{"names of other operators stay", "/F BDC /F 0 Tf EMC", "/F BDC\n/F_2 0 Tf\nEMC\n"},
             Case{"written again also when nothing changed", "/Helv   0  Tf   1 0 0 rg", "/Helv 0 Tf\n1 0 0 rg\n"},
             Case{"an empty string stays empty", "", ""},
         }) {
        const CosString out = _remapDefaultAppearance(CosString(bytesOf(c.in), true), renames);
        EXPECT_EQ(text(out), c.out) << c.what;
        EXPECT_FALSE(out.isHex()) << c.what;
    }
}

TEST(RemapDefaultAppearance, CategoriesWithoutRenamesAreLeftAlone) {
    // ExtGState is present but empty and Font is absent altogether. Both must leave the name
    // alone, while the content is still written again one operation per line.
    const CosString out = _remapDefaultAppearance(CosString(bytesOf("/F 12 Tf /GS0 gs")), {{"ExtGState", {}}});
    EXPECT_EQ(text(out), "/F 12 Tf\n/GS0 gs\n");
}

// One field's damaged /DA made the whole merge fail.
TEST(RemapDefaultAppearance, ContentThatDoesNotParseStaysAsWritten) {
    const PdfResourceRenames renames = {{"Font", {{"Helv", "Helv_2"}}}};
    // The first and third inputs begin with a complete Tf on a name the renames know. A rewrite
    // that kept the operations read before the damage would show Helv_2 and newlines, so equality
    // proves that the input came back whole.
    for (const char* damaged : {"/Helv 12 Tf 0 g <<", "/F 12 Tf << /A", "/Helv 12 Tf (open"}) {
        const CosString out = _remapDefaultAppearance(CosString(bytesOf(damaged)), renames);
        EXPECT_EQ(text(out), damaged);
    }
}
