// Parse -> serialize -> parse over every object of real files that ghostscript and
// qpdf write, in the classic form, the qdf form (uncompressed streams, indirect
// lengths, comments) and the object-stream form.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "../support/cos_compare.h"
#include "../tools/probe_runner.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/parser.h"
#include "pdf_objects/serializer.h"

using namespace pdf;

namespace {

// Three pages with text in two fonts (embedded subsets), strokes and fills in two
// colour spaces, an inline image, outlines, annotations and document information
// holding escaped, non-ASCII and UTF-16 strings.
constexpr const char* kPostScript = R"PS(%!PS
[ /Title (Round trip \(sample\)) /Author <FEFF0051007500F60072007600650020> /Subject (Caf\351 \\ back\nslash) /DOCINFO pdfmark
[ /Title (Chapter one) /Page 1 /View [/XYZ 72.5 700.25 1.5] /OUT pdfmark
[ /Title (Chapter two) /Page 2 /OUT pdfmark
/page {
  /n exch def
  /Helvetica findfont 24 scalefont setfont
  72 700 moveto (Page ) show n 10 string cvs show
  /Times-Italic findfont 12.5 scalefont setfont
  72 660 moveto (Caf\351 \(parenthesised\) text, 0.125 wide) show
  0.25 0.5 0.75 setrgbcolor
  72 600 moveto 540 600 lineto 3.5 setlinewidth stroke
  0.1 0.2 0.3 0.4 setcmykcolor
  100 400 150.25 100.5 rectfill
  gsave 300 400 translate 64 64 scale
    32 32 8 [32 0 0 32 0 0] { /s 1024 string def 0 1 1023 { s exch dup 7 mul n add 256 mod put } for s } image
  grestore
  [ /Rect [72.5 500 200 540.75] /C [0.25 0.5 1] /Contents (A note on page) /Subtype /Text /ANN pdfmark
  [ /Rect [72 450 200 480] /Action << /Subtype /URI /URI (https://example.invalid/x?a=1&b=\(2\)) >> /Subtype /Link /ANN pdfmark
  showpage
} def
1 page 2 page 3 page
)PS";

Bytes readAll(const std::string& path) {
    // The stream iterators copy raw bytes without skipping whitespace, and binary mode keeps CR
    // and LF as they are, so offsets in the buffer equal offsets in the file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Undoes the zlib format alone, with no predictor, so it fits streams whose single filter is
// FlateDecode without parameters.
Bytes inflateAll(ByteView compressed) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    Bytes out;
    int status = Z_OK;
    // inflate reports Z_OK while it makes progress. Data that stops short ends the loop with an
    // error status rather than Z_STREAM_END, so it reaches the throw below instead of looping
    // forever.
    while (status == Z_OK) {
        std::uint8_t chunk[16384];
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        // avail_out is what zlib left unused, so the difference is this round's output; the last
        // round seldom fills the chunk.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    }
    // Released before the status is judged, so that the throw does not leak zlib's state.
    inflateEnd(&z);
    if (status != Z_STREAM_END) throw std::runtime_error("inflate failed");
    return out;
}

// "N G obj" at bytes[at], at the start of a line.
bool objectHeaderAt(ByteView bytes, std::size_t at) {
    // Without this, "2 0 obj" would be found inside "12 0 obj", where the byte before it is '1'.
    // Offset 0 has no byte before it and passes.
    if (at > 0 && bytes.at(at - 1) != '\n' && bytes.at(at - 1) != '\r') return false;
    std::size_t i = at;
    // Two rounds, for number and generation, each at least one digit and exactly one space. In "12
    // 0 obj" the first leaves i at 3, the second at 5, where "obj" must stand.
    for (int number = 0; number < 2; ++number) {
        const std::size_t start = i;
        while (i < bytes.size() && bytes.at(i) >= '0' && bytes.at(i) <= '9') ++i;
        if (i == start || i >= bytes.size() || bytes.at(i) != ' ') return false;
        ++i;
    }
    return bytes.startsWith("obj", i);
}

// One object to send through the round trip; where names it in failure messages.
struct Found {
    std::string where;
    std::int64_t number = -1;  // -1 for the trailer
    CosObject object;
};

class PdfFile {
public:
    // The bytes live behind a shared pointer because views, parsers and resolver lambdas handed
    // out below refer to the same buffer.
    explicit PdfFile(Bytes bytes) : buffer_(std::make_shared<const Bytes>(std::move(bytes))) {}

    SharedBytes bytes() const { return SharedBytes(buffer_, 0, buffer_->size()); }

    // Indirect stream lengths: parse the object the reference names, found by its header.
    CosReferenceResolver resolver() const {
        // The lambda captures its own SharedBytes and not this, so it does not depend on the
        // PdfFile object staying in place.
        return [bytes = bytes()](CosReference reference) -> std::optional<CosObject> {
            const std::string header =
                std::to_string(reference.objectNumber) + " " + std::to_string(reference.generation) + " obj";
            for (std::size_t at = bytes.view().find(header); at != ByteView::npos;
                 at = bytes.view().find(header, at + 1)) {
                // A textual match can be the tail of a longer number or lie in the middle of a
                // line; the search then goes on one byte later.
                if (!objectHeaderAt(bytes.view(), at)) continue;
                CosParserOptions options;
                options.offset = static_cast<std::int64_t>(at);
                // These options carry no resolver, so looking up one reference cannot start
                // another lookup.
                CosParser parser(bytes, options);
                return parser.parseIndirectObject().object;
            }
            // No header matched: the caller learns that the reference names nothing in this file.
            return std::nullopt;
        };
    }

    CosParserOptions withResolver() const {
        CosParserOptions options;
        options.resolver = resolver();
        return options;
    }

    // Every object of the file: the top-level ones (found by their headers, skipping
    // over what each one spans), the trailer, and the objects inside object streams.
    std::vector<Found> objects() const {
        std::vector<Found> found;
        const SharedBytes all = bytes();
        const ByteView view = all.view();
        // One parser serves the whole scan and is moved with seek; its resolver answers stream
        // lengths given as references.
        CosParser parser(all, withResolver());
        for (std::size_t at = 0; at < view.size(); ++at) {
            if (!objectHeaderAt(view, at)) continue;
            parser.seek(static_cast<std::int64_t>(at));
            CosIndirectObject object = parser.parseIndirectObject();
            found.push_back({"object " + std::to_string(object.objectNumber), object.objectNumber, object.object});
            // The loop adds one again, so an object ending at 120 sets at to 119 and the scan
            // resumes at 120. Jumping over the span keeps stream data that looks like a header
            // from being taken for an object.
            at = static_cast<std::size_t>(parser.position()) - 1;
        }
        // The 7 added below is the length of the keyword. A file without a classic table has no
        // such keyword, and then no trailer is recorded.
        for (std::size_t at = view.find("trailer"); at != ByteView::npos; at = view.find("trailer", at + 1)) {
            parser.seek(static_cast<std::int64_t>(at + 7));
            found.push_back({"trailer", -1, parser.parseObject()});
        }
        // Fixed before the loop, because addObjectStream appends to the same vector and its
        // additions must not be visited. Access by index also survives a reallocation.
        const std::size_t topLevel = found.size();
        for (std::size_t i = 0; i < topLevel; ++i) {
            auto stream = found[i].object.asStream();
            if (!stream || stream->dictionary().typeName() != "ObjStm") continue;
            addObjectStream(*stream, found);
        }
        return found;
    }

private:
    static void addObjectStream(const CosStream& stream, std::vector<Found>& found) {
        const CosDictionary& d = stream.dictionary();
        // inflateAll handles nothing but plain Flate, so another filter or decode parameters would
        // make the members unreadable.
        EXPECT_TRUE(d["Filter"]->isName("FlateDecode"));
        EXPECT_FALSE(d.containsKey("DecodeParms"));
        const std::int64_t count = *d["N"]->asInteger();
        const std::int64_t first = *d["First"]->asInteger();
        CosParser parser{SharedBytes(inflateAll(stream.data().view()))};
        // All the pairs are read before the first seek, since seeking takes the parser out of the
        // header.
        std::vector<std::pair<std::int64_t, std::int64_t>> header;
        for (std::int64_t i = 0; i < count; ++i) {
            // Read in its own statement: the evaluation order of two calls within one argument
            // list is unspecified, and number and offset could swap.
            const std::int64_t number = parser.expectInteger();
            header.emplace_back(number, parser.expectInteger());
        }
        for (const auto& [number, offset] : header) {
            // Member offsets count from /First, not from the start of the data: with /First 9, a
            // member listed at 22 starts at byte 31.
            parser.seek(first + offset);
            found.push_back({"compressed object " + std::to_string(number), number, parser.parseObject()});
        }
    }

    std::shared_ptr<const Bytes> buffer_;
};

// The object numbers qpdf lists for a file.
std::set<std::int64_t> objectNumbersByQpdf(const std::string& path) {
    ProbeRun run = runCommand("qpdf --show-xref " + path);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::set<std::int64_t> numbers;
    std::istringstream lines(run.output);
    // An entry looks like "3/0: uncompressed; ...", and atoll stops at the slash, giving 3. Other
    // lines lack the colon and space, and free entries hold no object.
    for (std::string line; std::getline(lines, line);)
        if (line.find(": ") != std::string::npos && line.find("free") == std::string::npos)
            numbers.insert(std::atoll(line.c_str()));
    return numbers;
}

class ObjectRoundTrip : public ::testing::TestWithParam<std::string> {
protected:
    // Runs once before the first parameter's test, so all the forms derive from a single
    // ghostscript output.
    static void SetUpTestSuite() {
        const std::string ps = tempPath("round_trip.ps");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // gs starts.
        std::ofstream(ps) << kPostScript;
        const std::string made = tempPath("gs.pdf");
        ProbeRun gs = runCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/prepress -sOutputFile=" +
                                 made + " " + ps + " 2>&1");
        ASSERT_EQ(gs.exitCode, 0) << gs.output;
        // The names double as file names and must match the values in INSTANTIATE_TEST_SUITE_P,
        // from which the test builds its path.
        const std::pair<const char*, const char*> forms[] = {
            {"classic", "--object-streams=disable"},
            {"qdf", "--qdf --object-streams=disable"},
            {"object-streams", "--object-streams=generate"},
            {"object-streams-uncompressed", "--object-streams=generate --compress-streams=n"},
        };
        for (const auto& [name, flags] : forms) {
            ProbeRun run = runCommand(std::string("qpdf ") + flags + " " + made + " " + tempPath(name) + ".pdf 2>&1");
            ASSERT_EQ(run.exitCode, 0) << run.output;
        }
    }
};

TEST_P(ObjectRoundTrip, EveryObjectReadsBackEqual) {
    const std::string path = tempPath(GetParam()) + ".pdf";
    PdfFile file(readAll(path));
    std::vector<Found> found = file.objects();

    std::set<std::int64_t> numbers;
    for (const Found& f : found)
        if (f.number >= 0) numbers.insert(f.number);
    // Guards the scan itself: if objects() missed some, the loop below would pass while checking
    // too little.
    EXPECT_EQ(numbers, objectNumbersByQpdf(path));

    for (const Found& f : found) {
        for (bool exact : {false, true}) {
            const char* form = exact ? "exact" : "compact";
            Bytes written = CosSerializer::serialize(f.object, {.preserveRealPrecision = exact});
            try {
                // A stream's /Length may be a reference, which the written bytes alone cannot
                // answer, so the original file resolves it.
                CosParser again(SharedBytes(written), file.withResolver());
                CosObject reread = again.parseObject();
                EXPECT_EQ(pdftest::cosDifference(f.object, reread), "") << f.where << " " << form << ":\n" << text(written);
                // Nothing may follow the value; a leftover token would mean that the reader
                // stopped early or the writer added something.
                EXPECT_EQ(again.nextToken().type, CosTokenType::eof) << f.where << " " << form;
                // Writing what was read back gives the same bytes again.
                EXPECT_EQ(CosSerializer::serialize(reread, {.preserveRealPrecision = exact}), written) << f.where;
            } catch (const CosDataException& e) {
                // An exception becomes a failure showing the written bytes, and the remaining
                // objects are still checked.
                ADD_FAILURE() << f.where << " " << form << ": " << e.what() << "\n" << text(written);
            }
        }
        // The trailer has no number and so cannot be written as an indirect object.
        if (f.number >= 0) {
            Bytes written;
            CosSerializer(written, true).writeIndirectObject({f.number, 0, f.object});
            try {
                CosParser again(SharedBytes(written), file.withResolver());
                CosIndirectObject reread = again.parseIndirectObject();
                EXPECT_EQ(reread.objectNumber, f.number);
                EXPECT_EQ(pdftest::cosDifference(f.object, reread.object), "") << f.where;
            } catch (const CosDataException& e) {
                ADD_FAILURE() << f.where << " as an indirect object: " << e.what() << "\n" << text(written);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(QpdfForms, ObjectRoundTrip,
                         ::testing::Values("classic", "qdf", "object-streams", "object-streams-uncompressed"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest accepts letters, digits and underscores in parameter
                             // names, so "object-streams" becomes "objectstreams".
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
