// pdfprobe stream: decoded stream bytes compared with qpdf's decoding of the
// same streams, in files written by qpdf and in files whose streams the test
// encodes itself with the filters qpdf does not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../pdf_objects/filters/encoders.h"
#include "probe_runner.h"

namespace {

using pdf::Bytes;

// Checks that the probe's stream command prints the same decoded bytes as an independent decoder.
// Small PDFs are assembled as strings, saved by writeTemp, and either rewritten by qpdf in several
// modes or used directly. expectSameAsQpdf then lists a file's stream objects, runs both programs
// on each number and compares their standard output. The CCITT test compares with a stored bitmap
// instead, and the last test pins the error text and exit codes of failing calls.
std::string str(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string streamObject(const std::string& dictionaryEntries, const std::string& data) {
    // /Length counts only data; the newline put before endstream lies outside it, so binary data
    // passes through unchanged.
    return "<< /Length " + std::to_string(data.size()) + " " + dictionaryEntries + " >>\nstream\n" + data +
           "\nendstream";
}

// A classic PDF whose object i + 1 is bodies[i]; object 1 is the catalog.
std::string buildPdf(const std::vector<std::string>& bodies) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Taken before the object is appended, so it points at the first digit of "N 0 obj". The
        // header is 15 bytes long, which makes object 1's entry 0000000015.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Entry 0 is the head of the free list, which is why the table and /Size hold one more than
    // the number of bodies.
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        // Readers find an entry by multiplying, so each must be exactly 20 bytes: ten digits, a
        // space, five digits, a space, the letter n, then a space and a newline. Offsets must fit
        // ten digits, because the padding length is unsigned.
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string writeTemp(const std::string& name, const std::string& bytes) {
    const std::string path = tempPath(name);
    // The temporary stream is destroyed at the end of this statement, so the data is flushed and
    // closed before another process opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The object numbers of the streams of a file, from qpdf's JSON listing.
std::vector<int> streamObjects(const std::string& path) {
    ProbeRun listing = runCommand("qpdf --json=2 --json-key=qpdf --json-stream-data=none " + path);
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    std::vector<int> numbers;
    std::istringstream lines(listing.output);
    std::string line;
    int pending = -1;
    while (std::getline(lines, line)) {
        const std::size_t key = line.find("\"obj:");
        if (key != std::string::npos) {
            // The key text is five characters long, so the number starts at key + 5, and stoi
            // stops at the space after it: "obj:12 0 R" gives 12.
            pending = std::stoi(line.substr(key + 5));
        } else if (pending >= 0) {
            // Only the line directly after an object's key is examined, since qpdf puts "stream"
            // or "value" there. Clearing pending afterwards keeps a "stream" key deeper inside the
            // object from being counted.
            if (line.find("\"stream\"") != std::string::npos) numbers.push_back(pending);
            pending = -1;
        }
    }
    return numbers;
}

// Compares every stream of the file with qpdf's decoding; returns how many.
std::size_t expectSameAsQpdf(const std::string& path) {
    const std::vector<int> numbers = streamObjects(path);
    for (int n : numbers) {
        const std::string object = std::to_string(n);
        ProbeRun ours = runProbe("stream " + path + " " + object);
        // The specialized level makes qpdf undo run-length coding too, which its generalized level
        // leaves in place.
        ProbeRun theirs =
            runCommand("qpdf --decode-level=specialized --filtered-stream-data --show-object=" + object + " " + path);
        EXPECT_EQ(ours.exitCode, 0) << path << " object " << n;
        EXPECT_EQ(theirs.exitCode, 0) << path << " object " << n;
        // A plain comparison inside EXPECT_TRUE keeps binary data out of the failure message,
        // which gives the two sizes instead.
        EXPECT_TRUE(ours.output == theirs.output)
            << path << " object " << n << ": " << ours.output.size() << " bytes, qpdf " << theirs.output.size();
    }
    // Callers check this count, because a file with no listed streams would otherwise pass without
    // comparing anything.
    return numbers.size();
}

// The text is repetitive enough to compress but differs from line to line: the number is 0, 919,
// 838 and so on. The baselines run from 760 down to 760 - 12 * 59 = 52, inside the 792-point page.
std::string pageContent(int page) {
    std::string text;
    for (int line = 0; line < 60; ++line) {
        text += "BT /F1 11 Tf 72 " + std::to_string(760 - 12 * line) + " Td (Page " + std::to_string(page) + ", line " +
                std::to_string(line * 7919 % 1000) + ": the quick brown fox) Tj ET\n";
    }
    return text;
}

TEST(PdfprobeStream, MatchesQpdfOnFilesWrittenByQpdf) {
    // Three pages of text and an image with some noise, written plain; qpdf
    // compresses them, builds object streams and cross-reference streams with
    // the PNG predictor, and encrypts them.
    const Bytes pixels = testenc::randomBytes(48 * 32 * 3, 17, 8);
    // Positions in this list are object numbers: pages are 3 to 5, their contents 6 to 8, the
    // resources 9 and the image 10. Inserting a body means renumbering the references to those
    // after it.
    const std::string source = writeTemp(
        "source.pdf",
        buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources 9 0 R >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R /Resources 9 0 R >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R /Resources 9 0 R >>",
                  streamObject("", pageContent(1)), streamObject("", pageContent(2)),
                  streamObject("", pageContent(3) + "q 96 0 0 64 72 72 cm /Im1 Do Q\n"),
                  "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                  "/XObject << /Im1 10 0 R >> >>",
                  streamObject("/Type /XObject /Subtype /Image /Width 48 /Height 32 /ColorSpace /DeviceRGB "
                               "/BitsPerComponent 8",
                               str(pixels))}));
    // Each entry is pasted into a shell command before the two paths. The quoted '' becomes an
    // empty user password, so both programs can read the result without being given one, and the
    // closing -- ends the encryption options.
    const char* modes[] = {
        "--compress-streams=y --object-streams=disable",
        "--compress-streams=y --object-streams=generate",
        "--compress-streams=y --recompress-flate --compression-level=1 --object-streams=generate",
        ("--compress-streams=y --recompress-flate --compression-level=9 --object-streams=generate "
         "--newline-before-endstream"),
        "--stream-data=uncompress --object-streams=disable",
        // Encrypted payloads: the document decrypts them before the filters run.
        "--compress-streams=y --object-streams=generate --encrypt '' owner 256 --",
        "--compress-streams=y --object-streams=disable --allow-weak-crypto --encrypt '' owner 128 --use-aes=n --",
    };
    int index = 0;
    for (const char* mode : modes) {
        const std::string written = tempPath("qpdf-" + std::to_string(index++) + ".pdf");
        ProbeRun made = runCommand(std::string("qpdf ") + mode + " " + source + " " + written);
        ASSERT_EQ(made.exitCode, 0) << mode << ": " << made.output;
        // Four streams of the source, plus the object and cross-reference streams.
        const std::size_t compared = expectSameAsQpdf(written);
        // The bounds are minimums: the four source streams, plus at least one object stream and
        // one cross-reference stream when generate is in the mode, since qpdf may write more than
        // one object stream.
        EXPECT_GE(compared, std::string(mode).find("generate") != std::string::npos ? 6u : 4u) << mode;
    }
}

TEST(PdfprobeStream, MatchesQpdfOnStreamsEncodedByTheTest) {
    const Bytes text = pdf::bytesOf(pageContent(4));
    // These shapes fix the row and pixel sizes given to the predictors below: 20 * 3 = 60 bytes
    // with 3 per pixel, 10 * 2 * 2 = 40 with 4, and 21 bits rounded up to 3 bytes.
    const Bytes rgb = testenc::randomBytes(20 * 3 * 16, 5, 12);      // 20 x 16 RGB, 8 bits
    const Bytes deep = testenc::randomBytes(10 * 2 * 2 * 8, 6, 40);  // 10 x 8, two 16-bit components
    const Bytes bilevel = testenc::randomBytes(3 * 24, 7);           // 21 x 24, 1 bit
    // Encoding runs innermost first, so the /Filter array that undoes it lists the filters the
    // other way round: ASCII85, Flate, LZW. The false argument goes with /EarlyChange 0, given
    // only for the third filter.
    const std::string a85OfFlateOfLzw = testenc::ascii85Encode(testenc::zlibCompress(testenc::lzwEncode(text, false)));
    // Objects 3 and 4 are a parameter dictionary and a filter name, so streams can refer to them
    // indirectly. Changing their position breaks 3 0 R and 4 0 R.
    const std::string pdfText = buildPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        "<< /EarlyChange 0 >>",
        "/RunLengthDecode",
        streamObject("/Filter /LZWDecode", str(testenc::lzwEncode(text))),
        streamObject("/Filter /LZWDecode /DecodeParms 3 0 R", str(testenc::lzwEncode(text, false))),
        streamObject("/Filter /LZW /DecodeParms << /Predictor 15 /Colors 3 /Columns 20 >>",
                     str(testenc::lzwEncode(testenc::pngPredict(rgb, 60, 3, -1)))),
        streamObject("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns 20 >>",
                     str(testenc::zlibCompress(testenc::tiffPredict(rgb, 60, 3, 8)))),
        streamObject("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 2 /BitsPerComponent 16 /Columns 10 >>",
                     str(testenc::zlibCompress(testenc::tiffPredict(deep, 40, 4, 16)))),
        streamObject("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 2 /BitsPerComponent 16 /Columns 10 >>",
                     str(testenc::zlibCompress(testenc::pngPredict(deep, 40, 4, -1)))),
        streamObject("/Filter /Fl /DecodeParms << /Predictor 10 /BitsPerComponent 1 /Columns 21 >>",
                     str(testenc::zlibCompress(testenc::pngPredict(bilevel, 3, 1, -1)))),
        streamObject("/Filter /ASCII85Decode", testenc::ascii85Encode(rgb)),
        streamObject("/Filter /ASCIIHexDecode", testenc::hexEncode(rgb)),
        streamObject("/Filter 4 0 R", str(testenc::runLengthEncode(text))),
        streamObject("/Filter [/A85 /Fl /LZW] /DecodeParms [null null << /EarlyChange 0 >>]", a85OfFlateOfLzw),
        streamObject("/Filter [/AHx /RL]", testenc::hexEncode(testenc::runLengthEncode(rgb))),
    });
    const std::string path = writeTemp("encoded.pdf", pdfText);
    ProbeRun check = runCommand("qpdf --check " + path + " 2>&1");
    // Stops here if the assembled file itself is malformed, before that could look like a decoding
    // difference.
    ASSERT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(expectSameAsQpdf(path), 12u);
}

TEST(PdfprobeStream, DecodesAGroup4ImageToItsBitmap) {
    auto read = [](const std::string& name) {
        std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/ccitt/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string pbm = read("shapes.pbm");  // "P4\n203 157\n" then the rows
    const std::string path = writeTemp(
        "ccitt.pdf",
        buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                  streamObject("/Type /XObject /Subtype /Image /Width 203 /Height 157 /BitsPerComponent 1 "
                               "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 203 /Rows 157 /BlackIs1 true >>",
                               read("shapes.g4"))}));
    ProbeRun run = runProbe("stream " + path + " 3");
    ASSERT_EQ(run.exitCode, 0);
    // A row of 203 pixels takes 26 bytes, so the last 26 * 157 = 4082 bytes are the bitmap,
    // whatever the header's length. /BlackIs1 true matches PBM, where a set bit is black.
    EXPECT_TRUE(run.output == pbm.substr(pbm.size() - 26 * 157));
}

TEST(PdfprobeStream, BadStreamsGiveOneErrorLine) {
    // Object 3 fails zlib's header test: "no" is 0x6E6F = 28271, which leaves 30 when divided by
    // 31 instead of 0. Object 4 gets through its hex filter before the second one is refused.
    // Object 5 has a good header but is cut at 40 bytes, and its /Length matches the cut.
    const std::string path = writeTemp(
        "bad-streams.pdf",
        buildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                  streamObject("/Filter /FlateDecode", "not zlib at all"),
                  streamObject("/Filter [/ASCIIHexDecode /DCTDecode]", "ffd8ffd9>"),
                  streamObject("/Filter /FlateDecode", str(testenc::zlibCompress(Bytes(100000, 0))).substr(0, 40))}));
    struct Case {
        const char* object;
        const char* error;
    };
    for (const Case& c : {Case{"3", "error: FlateDecode: incorrect header check"},
                          Case{"4", "error: UnsupportedFilterException: DCTDecode"},
                          Case{"5", "error: FlateDecode: truncated zlib data"},
                          Case{"1", "error: CosParseException: object 1 is not a stream"},
                          Case{"99", "error: CosParseException: object 99 is not a stream"}}) {
        // The order of the redirections matters: stderr goes to the pipe first, then stdout is
        // discarded. Swapped, both would be lost.
        ProbeRun run = runProbe("stream " + path + " " + c.object + " 2>&1 >/dev/null");
        EXPECT_EQ(run.exitCode, 1) << c.object;
        EXPECT_EQ(run.output, std::string(c.error) + "\n") << c.object;
    }
    // An object number that does not parse is a usage error with exit code 2, apart from the 1 of
    // a failed decode.
    EXPECT_EQ(runProbe("stream " + path + " x 2>&1").exitCode, 2);
}

}  // namespace
