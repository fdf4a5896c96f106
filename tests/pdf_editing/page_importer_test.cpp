// Copying pages between documents, and the extraction of chosen pages as a new file.
#include <gtest/gtest.h>

#include <fstream>

#include "../pdf_model/model_fixture.h"
#include "pdf_editing/pages/page_extraction.h"
#include "pdf_editing/pages/page_importer.h"
#include "pdf_model/annotation.h"
#include "pdf_objects/builder.h"
#include "pdf_objects/exceptions.h"
#include "probe_runner.h"

using namespace pdf;
using modeltest::Object;

namespace {

// `page` is a zero-based index, and the bytes come back with filters and encryption undone, so
// they compare directly with the text a fixture was written from.
std::string contentOf(PdfDocument& document, std::int64_t page) {
    const Bytes bytes = document.page(page)->contentBytes().bytes;
    return std::string(bytes.begin(), bytes.end());
}

// Three pages whose contents name them; page 3 links to pages 1 and 2.
std::vector<Object> threePages() {
    // The page size stands only on the tree node, so an extracted page has to bring it along. The
    // two links differ on purpose: one has a /Dest of its own and a /P back to its page, the other
    // reaches its target through an action and has no /P.
    return {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>"},
        {5, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Annots [9 0 R 10 0 R] >>"},
        {6, modeltest::stream("", "(one) Tj")},
        {7, modeltest::stream("", "(two) Tj")},
        {8, modeltest::stream("", "(three) Tj")},
        {9, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /XYZ 0 400 null] /P 5 0 R >>"},
        {10, "<< /Type /Annot /Subtype /Link /Rect [0 20 10 30] /A << /S /GoTo /D [4 0 R /Fit] >> >>"},
    };
}

std::string writeTemp(const std::string& name, const Bytes& bytes) {
    const std::string path = tempPath(name);
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before a command-line tool reads the returned path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace

TEST(PageExtraction, PagesInTheGivenOrderWithLinksOnTheNewPages) {
    auto document = modeltest::open(threePages());
    // Indices count from zero: 2 is object 5 and 0 is object 3. Object 4 stays out, although the
    // second link points to it.
    const Bytes extracted = PdfPageExtraction::extractPages(*document, {2, 0});
    auto result = PdfDocument::open(extracted);
    ASSERT_EQ(result->pageCount(), 2);
    EXPECT_EQ(contentOf(*result, 0), "(three) Tj");
    EXPECT_EQ(contentOf(*result, 1), "(one) Tj");
    // Object 1 is the page-tree root; the pages follow in the order asked for.
    EXPECT_EQ(modeltest::pageNumbers(*result), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(result->page(0)->mediaBox(), PdfRect(0, 0, 300, 400));  // inherited, now the page's own
    // mediaBox() would also find an inherited value, so this looks for the key in the page's own
    // dictionary.
    EXPECT_TRUE(result->page(0)->dictionary().containsKey("MediaBox"));

    const auto annotations = result->page(0)->annotations();
    ASSERT_EQ(annotations->size(), 2u);
    auto toFirst = std::dynamic_pointer_cast<const PdfLinkAnnotation>((*annotations)[0]);
    auto goTo = std::dynamic_pointer_cast<const PdfGoToAction>(toFirst->action());
    ASSERT_TRUE(goTo);
    // The link's target was index 0 in the source and is index 1 here, because the third page was
    // asked for first.
    EXPECT_EQ(goTo->destination().pageIndex(), 1);
    // Identity, not equal content: /P has to lead to the very dictionary in the page tree, where a
    // second copy of the page would look the same but be an orphan.
    EXPECT_EQ(result->cosDocument().resolve((*annotations)[0]->dictionary()["P"]).identity(),
              result->page(0)->dictionary().identity());
    // Old page 2 was not extracted: the link's page is null.
    auto toSecond = (*annotations)[1]->dictionary();
    auto d =
        result->cosDocument().resolve(result->cosDocument().resolve(toSecond["A"]).asDictionary()->operator[]("D"));
    EXPECT_TRUE((*d.asArray())[0].isNull());
    EXPECT_FALSE(result->cosDocument().trailer().containsKey("Encrypt"));

    const std::string path = writeTemp("extract-order.pdf", extracted);
    // qpdf exits with 0 only when it has neither errors nor warnings, so a damaged cross-reference
    // table that a reader would quietly repair also fails here.
    ProbeRun check = runCommand("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST(PageExtraction, RefusesBadIndicesBeforeBuilding) {
    auto document = modeltest::open(threePages());
    try {
        PdfPageExtraction::extractPages(*document, {});
        // Reached only when nothing was thrown. Without it a call that accepts the empty list
        // would pass, as the other checks sit in the handler.
        FAIL();
    } catch (const CosArgumentError& e) {
        EXPECT_EQ(e.name(), "indices");
        EXPECT_EQ(e.message(), "select at least one page");
    }
    // Three pages make 2 the last valid index. The good 0 in front shows that one bad index
    // refuses the whole request.
    EXPECT_THROW(PdfPageExtraction::extractPages(*document, {0, 3}), std::out_of_range);
    EXPECT_THROW(PdfPageExtraction::extractPages(*document, {-1}), std::out_of_range);
}

TEST(PageExtraction, VersionFromTheSourceHeaderWhenItIsANumber) {
    struct Row {
        std::string header;
        std::string expected;
    } rows[] = {
        {"%PDF-1.4", "1.4"},
        {"%PDF-1.7", "1.7"},
        {"%PDF-2.0", "2.0"},
        {"%PDF-1.x", "1.7"},  // not digits, a point and digits
    };
    for (const Row& row : rows) {
        std::string text = testpdf::classic(threePages(), "/Root 1 0 R").text;
        // Each header is eight characters long, just like the one it replaces, so the byte offsets
        // in the cross-reference table stay right.
        text.replace(0, 8, row.header);
        auto document = PdfDocument::open(testpdf::bytes(text));
        const Bytes extracted = PdfPageExtraction::extractPages(*document, {0});
        EXPECT_EQ(PdfDocument::open(extracted)->version(), row.expected) << row.header;
    }
}

TEST(PageExtraction, MaterialisesInheritedAttributesAndDefaultsTheMediaBox) {
    // Attributes come from two levels: /Resources and /Rotate from the root, /CropBox from the
    // node below it. Object 4 has nothing of its own and no /MediaBox anywhere above it, while
    // object 6 brings its own.
    auto document = modeltest::open({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 5 0 R /Rotate 90 >>"},
        {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 6 0 R] /Count 2 /CropBox [10 10 50 50] >>"},
        {4, "<< /Type /Page /Parent 3 0 R >>"},
        {5, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"},
        {6, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 20 20] >>"},
    });
    auto result = PdfDocument::open(PdfPageExtraction::extractPages(*document, {0, 1}));
    CosDocument& cos = result->cosDocument();
    const CosDictionary first = result->page(0)->dictionary();
    // No ancestor gives a size, so the page gets the default of 612 by 792 points, written out in
    // its dictionary.
    EXPECT_EQ(first["MediaBox"]->toString(), "[0.0 0.0 612.0 792.0]");
    EXPECT_EQ(cos.resolve(first["CropBox"]).toString(), "[10.0 10.0 50.0 50.0]");
    EXPECT_EQ(first["Rotate"]->asInteger(), 90);
    ASSERT_TRUE(first["Resources"]->isReference());
    // Both pages inherited one resource dictionary: they share one copy.
    EXPECT_EQ(result->page(1)->dictionary()["Resources"]->asReference(), first["Resources"]->asReference());
    // The inherited crop box of 10 to 50 reaches beyond this page's media box of 0 to 20, so
    // cropBox() gives their intersection, 10 to 20 on both axes.
    EXPECT_EQ(result->page(1)->cropBox(), PdfRect(10, 10, 20, 20));
}

TEST(PageExtraction, SelfReferencingAndLongChainsEnd) {
    std::vector<Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Loop 4 0 R /Self 5 0 R /Chain 100 0 R >>"},
        {4, "[4 0 R 5 0 R]"},  // an array that holds itself
        {5, "<< /Me 5 0 R /Array 4 0 R /Page 3 0 R >>"},
    };
    // A chain far deeper than any stack would bear by recursion.
    const int chain = 20000;
    // Objects 100 to 20099 each point to the next number; the last of them points to 20100, which
    // is added after the loop and ends the chain.
    for (int i = 0; i < chain; ++i) objects.push_back({100 + i, "<< /Next " + std::to_string(101 + i) + " 0 R >>"});
    objects.push_back({100 + chain, "<< /End true >>"});
    auto document = modeltest::open(objects);
    auto result = PdfDocument::open(PdfPageExtraction::extractPages(*document, {0}));
    CosDocument& cos = result->cosDocument();
    const CosDictionary page = result->page(0)->dictionary();
    const CosObject loop = cos.resolve(page["Loop"]);
    ASSERT_TRUE(loop.isArray());
    // The copied array's first entry must lead back to the copy itself. An importer that recorded
    // a copy only after finishing its contents would never end here or would make a second array.
    EXPECT_EQ(cos.resolve((*loop.asArray())[0]).identity(), loop.identity());
    const CosDictionary self = *cos.resolve(page["Self"]).asDictionary();
    EXPECT_EQ(cos.resolve(self["Me"]).identity(), self.identity());
    EXPECT_EQ(cos.resolve(self["Page"]).identity(), page.identity());
    CosDictionary link = *cos.resolve(page["Chain"]).asDictionary();
    int length = 0;
    // A missing /Next gives an empty optional and ends the walk. It counts links, not
    // dictionaries: 20001 dictionaries are joined by 20000 links.
    while (std::optional<CosObject> next = link["Next"]) {
        link = *cos.resolve(*next).asDictionary();
        ++length;
    }
    EXPECT_EQ(length, chain);
}

TEST(PageImporter, CryptFilterComesOffTheCopiedStream) {
    // The two streams cover both spellings of /Filter. In the array form the /DecodeParms entry at
    // the same index has to go too, or the predictor settings would no longer line up with
    // /FlateDecode; in the single-name form both keys lose their whole value.
    auto document = modeltest::open({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /A 4 0 R /B 5 0 R >>"},
        {4,
         modeltest::stream("/Filter [/Crypt /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 4 >>]", "abc")},
        {5, modeltest::stream("/Filter /Crypt /DecodeParms << /Name /Identity >>", "abc")},
    });
    CosDocumentBuilder builder;
    // The importer stores each copy through this callback and uses the reference it returns. The
    // lambda captures the builder by reference, so the builder has to outlive the importer's work.
    detail::PageImporter importer(*document, [&](const CosObject& value) { return builder.add(value); });
    std::vector<detail::Leaf> leaves = importer.importPages({0});
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_TRUE(leaves[0].imported);
    EXPECT_FALSE(leaves[0].changed);
    // Builder objects are numbered from 1 in the order added: the page, then A, then B.
    EXPECT_EQ(leaves[0].reference.objectNumber, 1);
    // Object 1 is the page, not a catalog. That is enough here, because the output is only
    // searched as text and never opened as a document.
    Bytes out = builder.build(CosReference{1, 0});
    const std::string text(out.begin(), out.end());
    EXPECT_NE(text.find("/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 4 >>]"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("/Crypt"), std::string::npos);
    EXPECT_EQ(text.find("/Identity"), std::string::npos);
}

TEST(PageExtraction, EncryptedSourceGivesAnUnencryptedFileWithItsText) {
    const std::string plain =
        writeTemp("plain-source.pdf",
                  testpdf::bytes(testpdf::classic(
                                     {
                                         {1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                         {3,
                                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                                          "/Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>"},
                                         {4, modeltest::stream("", "BT /F1 12 Tf 10 10 Td (Hello secret) Tj ET")},
                                         {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                         {6, "<< /Title (A secret title) >>"},
                                     },
                                     "/Root 1 0 R /Info 6 0 R")
                                     .text));
    for (const std::string bits : {"128", "256"}) {
        const std::string encrypted = tempPath("encrypted-" + bits + ".pdf");
        // The 128-bit run needs --allow-weak-crypto, as newer qpdf versions refuse to write RC4
        // without it. The lone -- ends the encryption options, and the file names follow.
        ProbeRun made = runCommand("qpdf --allow-weak-crypto --encrypt '' owner " + bits + " -- " + plain + " " +
                                   encrypted + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::ifstream in(encrypted, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), {});
        auto document = PdfDocument::open(bytes);
        // Makes sure the source really was read as encrypted; otherwise finding no security
        // handler in the result would prove nothing.
        ASSERT_TRUE(document->cosDocument().securityHandler());
        const Bytes extracted = PdfPageExtraction::extractPages(*document, {0});
        auto result = PdfDocument::open(extracted);
        EXPECT_FALSE(result->cosDocument().securityHandler());
        EXPECT_EQ(contentOf(*result, 0), "BT /F1 12 Tf 10 10 Td (Hello secret) Tj ET");
        const std::string out = writeTemp("extracted-" + bits + ".pdf", extracted);
        ProbeRun text = runCommand("pdftotext " + out + " - 2>&1");
        EXPECT_NE(text.output.find("Hello secret"), std::string::npos) << text.output;
        // The title is a string outside any page, so this shows that /Info is carried over and
        // that strings are decrypted as well as streams.
        ProbeRun info = runCommand("pdfinfo " + out + " 2>&1");
        EXPECT_NE(info.output.find("A secret title"), std::string::npos) << info.output;
        ProbeRun check = runCommand("qpdf --check " + out + " 2>&1");
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
}

TEST(PageImporter, DocumentDataKeepsOnlyTheFieldsOfCopiedPages) {
    // A radio group with widgets on pages 1 and 3, a text field on page 2.
    auto document = modeltest::open({
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 20 0 R] >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Annots [11 0 R] >>"},
        {4, "<< /Type /Page /Parent 2 0 R /Annots [21 0 R] >>"},
        {5, "<< /Type /Page /Parent 2 0 R /Annots [12 0 R] >>"},
        {10, "<< /FT /Btn /Ff 49152 /T (group) /Kids [11 0 R 12 0 R] >>"},
        {11, "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [0 0 10 10] /P 3 0 R >>"},
        {12, "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [0 0 10 10] /P 5 0 R >>"},
        {20, "<< /FT /Tx /T (text) /Kids [21 0 R] >>"},
        {21, "<< /Type /Annot /Subtype /Widget /Parent 20 0 R /Rect [0 0 10 10] >>"},
    });
    CosDocumentBuilder builder;
    detail::PageImporter importer(
        *document, [&](const CosObject& value) { return builder.add(value); }, true);
    importer.importPages({0});
    // Only index 0 is imported. Its widget, object 11, leads through /Parent to the group, while
    // nothing on that page leads to the text field.
    ASSERT_EQ(importer._rootFields.size(), 1u);
    CosDocument& cos = document->cosDocument();
    EXPECT_EQ(importer._rootFields[0].identity(), cos.getObject(10, 0).identity());
    EXPECT_TRUE(importer._included.contains(cos.getObject(11, 0)));
    EXPECT_FALSE(importer._included.contains(cos.getObject(12, 0)));
    EXPECT_FALSE(importer._included.contains(cos.getObject(20, 0)));
    // _copiedDicts is looked up by the source dictionary and gives its copy; _copies below is
    // looked up by the source reference and gives the new one.
    const CosDictionary* group = importer._copiedDicts.find(cos.getObject(10, 0));
    ASSERT_TRUE(group);
    const CosArray kids = *(*group)["Kids"]->asArray();
    // The source group has two kids, but object 12 sits on a page that was not imported. Keeping
    // it would leave the form with a widget that no page shows.
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0], importer._copies.at(CosReference{11, 0}));

    // A whole-document import takes every field of the form, in /Fields order.
    CosDocumentBuilder all;
    // A new importer over the same source, because the first one already holds the group in its
    // tables.
    detail::PageImporter whole(
        *document, [&](const CosObject& value) { return all.add(value); }, true);
    whole.importPages({2, 1, 0});
    ASSERT_EQ(whole._rootFields.size(), 2u);
    EXPECT_EQ(whole._rootFields[0].identity(), cos.getObject(10, 0).identity());
    EXPECT_EQ(whole._rootFields[1].identity(), cos.getObject(20, 0).identity());
}

TEST(PageImporter, DocumentDataRewritesNamedDestinationsOntoNewPages) {
    auto document = modeltest::open({
        {1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 8 0 R >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Annots [5 0 R 6 0 R] >>"},
        {4, "<< /Type /Page /Parent 2 0 R >>"},
        {5, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest (second) >>"},
        {6, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D (nowhere) >> >>"},
        {8, "<< /Names [(second) [4 0 R /XYZ 1 2 3]] >>"},
    });
    CosDocumentBuilder builder;
    detail::PageImporter importer(
        *document, [&](const CosObject& value) { return builder.add(value); }, true);
    std::vector<detail::Leaf> leaves = importer.importPages({1, 0});
    // _pageRefs is keyed by the index in the source, while the leaves follow the order asked for:
    // source page 1 was requested first and is leaf 0.
    EXPECT_EQ(importer._pageRefs.at(1), leaves[0].reference);
    const CosDictionary* link = importer._copiedDicts.find(document->cosDocument().getObject(5, 0));
    ASSERT_TRUE(link);
    // The name is replaced by the array it stood for, now with the new page's reference, so the
    // link works without the source's name tree.
    EXPECT_EQ((*link)["Dest"]->toString(), "[" + leaves[0].reference.toString() + " /XYZ 1.0 2.0 3.0]");
    const CosDictionary* unknown = importer._copiedDicts.find(document->cosDocument().getObject(6, 0));
    ASSERT_TRUE(unknown);
    // A name that the source does not define leaves the action in place with a null /D.
    EXPECT_TRUE((*(*unknown)["A"]->asDictionary())["D"]->isNull());
}

TEST(UniqueImportName, FirstFreeSuffix) {
    std::unordered_set<std::u16string> taken{u"N", u"N_2"};
    EXPECT_EQ(_uniqueImportName(std::u16string(u"N"), taken), u"N_3");
    // The same call now gives N_4, because the one before added N_3 to `taken`. Callers need not
    // insert the names they receive.
    EXPECT_EQ(_uniqueImportName(std::u16string(u"N"), taken), u"N_4");
    EXPECT_EQ(_uniqueImportName(std::u16string(u"M"), taken), u"M");
    std::unordered_set<std::string> names{"F"};
    EXPECT_EQ(_uniqueImportName(std::string("F"), names), "F_2");
}
