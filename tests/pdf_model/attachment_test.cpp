// Attachments: the embedded-files name tree and FileAttachment annotations.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "pdf_model/attachment.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
using modeltest::Object;
using modeltest::open;
using modeltest::stream;
using modeltest::text;

namespace {

// Prints only the fields that are set, so a field that should be absent shows up in a failed
// comparison as extra text. The key and the file name are the exception: they print "-" when null,
// which is how a file from an annotation, having no name tree key, begins.
std::string describe(const PdfEmbeddedFile& f) {
    std::string out = f.key ? text(*f.key) : "-";
    out += " name=" + (f.fileName ? text(*f.fileName) : "-");
    if (f.description) out += " desc=" + text(*f.description);
    if (f.stream) out += " stream";
    if (f.subtype) out += " subtype=" + *f.subtype;
    if (f.size) out += " size=" + std::to_string(*f.size);
    if (f.creationDate) out += " created=" + f.creationDate->toString();
    if (f.modificationDate) out += " modified=" + f.modificationDate->toString();
    if (f.checksum) out += " checksum=" + std::to_string(f.checksum->size()) + "B";
    return out;
}

std::vector<std::string> describeAll(const std::vector<PdfEmbeddedFile>& files) {
    std::vector<std::string> out;
    for (const PdfEmbeddedFile& f : files) out.push_back(describe(f));
    return out;
}

}  // namespace

TEST(PdfAttachments, NameTreeAndAnnotations) {
    auto document = open({
        {1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 20 0 R >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Annots [40 0 R 41 0 R] >>"},
        {4, "<< /Type /Page /Annots [42 0 R] >>"},
        // The node's own pairs come before its kids'; a kid shared twice and a
        // cycle back to the root are read once.
        {20, "<< /Names [(b.txt) 30 0 R (str) (just a string) 5 31 0 R] /Kids [21 0 R 20 0 R 21 0 R] >>"},
        {21, "<< /Names [(a.txt) 32 0 R (odd)] >>"},
        {30, "<< /Type /Filespec /F (b-old.txt) /UF <FEFF0062002E007400780074> /Desc (Bee) /EF << /F 33 0 R >> >>"},
        {31, "<< /Type /Filespec /F (unkeyed.txt) >>"},
        {32, "<< /Type /Filespec /F (a.txt) /EF << /UF 34 0 R /F 33 0 R >> >>"},
        {33, stream("/Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 5 /CreationDate (D:20230615143000+02'00') "
                    "/ModDate (D:2024) /CheckSum <00112233445566778899AABBCCDDEEFF> >>",
                    "hello")},
        {34, stream("/Params << /Size (5) /ModDate 7 >>", "hello")},
        {40, "<< /Subtype /FileAttachment /FS 31 0 R >>"},
        {41, "<< /Subtype /Text /FS 31 0 R >>"},
        {42, "<< /Subtype /FileAttachment /FS (plain.txt) >>"},
    });
    // Object 20 yields just the b.txt pair: (str) maps to a plain string and 5 is no string key.
    // In object 21 the trailing (odd) has no value, which leaves a.txt.
    PdfAttachments attachments = PdfAttachments::of(*document);
    // For b.txt the /UF name wins over /F, 14:30 at +02'00' becomes 12:30 UTC, and (D:2024) fills
    // up to the first of January. For a.txt the /UF stream 34 is taken before /F 33. Its /Size is
    // a string and its /ModDate a number, so neither is reported; reading 33 instead would show
    // size=5.
    EXPECT_EQ(describeAll(attachments.embeddedFiles()),
              (std::vector<std::string>{
                  "b.txt name=b.txt desc=Bee stream subtype=text/plain size=5 created=2023-06-15T12:30:00.000000Z "
                  "modified=2024-01-01T00:00:00.000000Z checksum=16B",
                  "a.txt name=a.txt stream",
              }));
    // Annotation 41 is skipped for its subtype, and 42 because its /FS is a bare string and not a
    // file specification.
    EXPECT_EQ(describeAll(attachments.annotationFiles()), (std::vector<std::string>{"- name=unkeyed.txt"}));
}

TEST(PdfAttachments, WalkReadsNamesAndKidsOfEveryNode) {
    auto document = open({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                          {2, "<< /Type /Pages /Kids [] >>"},
                          {10, "<< /Kids [11 0 R 12 0 R] /Names [(z) 1] >>"},
                          {11, "<< /Kids [13 0 R] /Names [(y) 2] /Limits [(a) (b)] >>"},
                          {12, "<< /Names [(x) 3 (w)] >>"},
                          {13, "<< /Names [(v) 4] /Kids [10 0 R 11 0 R 13 0 R] >>"}});
    std::vector<std::pair<std::u16string, CosObject>> pairs;
    detail::IdentitySet visited;
    // The walk goes depth first: z from 10, y from 11, v from 13 below it, then x from 12. Node 13
    // points back at 10, 11 and itself, so a node must be marked visited before its kids are read.
    PdfAttachments::_walkNameTree(document->cosDocument(), *document->cosDocument().getObject(10, 0).asDictionary(),
                                  pairs, visited);
    std::string keys;
    for (const auto& [key, value] : pairs) keys += text(key) + "=" + value.toString() + " ";
    EXPECT_EQ(keys, "z=1 y=2 v=4 x=3 ");
    EXPECT_EQ(visited.size(), 4u);
}

TEST(PdfAttachments, NeedThePageTree) {
    auto document = open({{1, "<< /Type /Catalog /Names << /EmbeddedFiles << /Names [(a) << /F (a) >>] >> >> >>"}});
    // A try block and not EXPECT_THROW, because the message is checked too. The name tree here is
    // usable, yet of() must fail as a whole.
    try {
        PdfAttachments::of(*document);
        ADD_FAILURE() << "no failure";
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), "catalog has no /Pages tree");
    }
}
