// pdfprobe: the command-line window into the PDF layers for tests, benchmarks
// and reviewers.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "commands.h"
#include "pdf_objects/exceptions.h"

namespace pdfprobe {

// Opens at the end so that tellg gives the size, then goes back to the start and fills a buffer of
// exactly that size. An empty file gives an empty buffer, not an error.
pdf::Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot open " + path);
    const std::streamoff size = in.tellg();
    // tellg reports failure as -1, which the cast below would turn into a huge allocation.
    if (size < 0) throw std::runtime_error("cannot read " + path);
    pdf::Bytes bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) throw std::runtime_error("cannot read " + path);
    return bytes;
}

// The result carries its own owner, so the mapping lasts as long as a copy of that owner does and
// the caller has nothing to release.
pdf::SharedBytes mapFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct stat status {};
    // mmap refuses a length of zero, and st_size tells the length of the content just for a
    // regular file, so both are tested before mapping.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        ::close(fd);
        // Nothing to map (an empty file, a pipe): read it instead.
        return pdf::SharedBytes(readFile(path));
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // A file of moderate size is mapped whole at once: one call instead of a page
    // fault for every few pages on first touch. A larger one maps as it is read,
    // so that a look at a huge file does not read all of it.
    constexpr std::size_t kMappedAtOnce = std::size_t{64} << 20;
    // The limit is 64 MiB, 67108864 bytes, and a file of exactly that size is still loaded at
    // once.
    const int populate = size <= kMappedAtOnce ? MAP_POPULATE : 0;
    // A mapping stays valid after its descriptor is closed, so the descriptor can go right away,
    // whether or not the call succeeded.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate, fd, 0);
    ::close(fd);
    // mmap signals failure with MAP_FAILED, which is not a null pointer.
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot read " + path);
    // munmap needs the length as well as the address, so the deleter keeps a copy of size. The
    // cast is there because the owner holds a pointer to const while munmap takes a plain one.
    std::shared_ptr<const void> owner(mapped, [size](const void* at) { ::munmap(const_cast<void*>(at), size); });
    return pdf::SharedBytes(std::move(owner), pdf::ByteView(static_cast<const std::uint8_t*>(mapped), size));
}

// Opening with trunc discards the old content at once, so the new bytes must be complete in memory
// beforehand. cmdSubsetFonts and cmdSubsetProgram call it as their last step that can fail on the
// data.
void writeFile(const std::string& path, const pdf::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// One row of the command table: main compares name with the first argument, and printHelp prints
// usage. The string views point at literals, which live as long as the program.
struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(const Args&);
};

// The help lists commands in this order. A new command needs a row here and a declaration in
// commands.h. The usage text here serves the help alone; a wrong command line prints the text
// carried by the UsageError, so a change of arguments has to be made in both places.
constexpr Command kCommands[] = {
    {"tokens", "tokens FILE            the lexer's tokens, one per line, with byte offsets", cmdTokens},
    {"key", "key FILE               the file encryption key of an encrypted file, in hexadecimal", cmdKey},
    {"obj", "obj [--exact] TEXT     one object parsed from TEXT and written back (--exact: exact reals)", cmdObj},
    {"info", "info FILE              version, cross-reference entries, recovery, encryption, root, pages", cmdInfo},
    {"walk", "walk FILE              resolve every object and decode every stream; counts and failures", cmdWalk},
    {"stream", "stream FILE OBJ        the decoded bytes of stream object OBJ, raw", cmdStream},
    {"glyph-names", "glyph-names NAME...  the text of each glyph name (UTF-16 code units in hex) or none", cmdGlyphNames},
    {"set-title", "set-title IN OUT TEXT  save IN with an incremental update setting /Info /Title to OUT", cmdSetTitle},
    {"compact", "compact IN OUT [--recompress]  the reachable objects of IN in object streams, to OUT", cmdCompact},
    {"pages", "pages FILE             per page: number, media box, crop box, rotation, annotation count", cmdPages},
    {"annots", "annots FILE            every annotation: page, subtype, rectangle, flags, field, action", cmdAnnots},
    {"outline", "outline FILE           the outline items, indented by level, with their destinations", cmdOutline},
    {"ops", "ops FILE PAGE          the content operations of a page (from 1); ops FILE --stream OBJ: of one stream", cmdOps},
    {"fonts", "fonts FILE PAGE        the fonts of a page (from 1): resource name, subtype, base font, encoding, embedded", cmdFonts},
    {"img2pdf", "img2pdf DPI IMAGE... OUT.pdf   a PDF of one page per JPEG or PNG image", cmdImg2pdf},
    {"blank", "blank SIZE N OUT.pdf    a PDF of N empty pages (SIZE: a4, a4-landscape, WxH points)", cmdBlank},
    {"embed-font", "embed-font FONT TEXT OUT.pdf   one page with TEXT (lines at line feeds) in an embedded font", cmdEmbedFont},
    {"subset-program", "subset-program FONT GLYPHS OUT   a font program cut to glyph ids (0,3-9,12)", cmdSubsetProgram},
    {"subset-fonts", "subset-fonts IN OUT     embedded composite fonts cut to the glyphs used; bytes before and after", cmdSubsetFonts},
    {"optimize", "optimize IN OUT --light|--strong   the optimiser with its lossless or image-reducing options; bytes before and after", cmdOptimize},
    {"elements", "elements FILE PAGE     a page's content elements (page from 1): kind, operations, bounds, text", cmdElements},
    {"text", "text FILE              the text of every page: one line per text element, a form feed per page", cmdText},
    {"fields", "fields FILE            form fields: full name, type, value, options, flags, widget pages", cmdFields},
    {"display", "display FILE           each form field's display text (and colour)", cmdDisplay},
    {"regen", "regen FILE PAGE ROTATION OUT.pdf   rotate a page, redraw its fields, save an update", cmdRegen},
    {"rotate", "rotate IN PAGE DEG OUT   turn a page (from 1) by a multiple of 90 degrees; an incremental update", cmdRotate},
    {"reorder", "reorder IN ORDER OUT   every page in a new order (page numbers from 1: 3,1,2 or 5-1)", cmdReorder},
    {"extract", "extract IN PAGES OUT   chosen pages (from 1: 2,1 or 1-3,7) as a new file", cmdExtract},
    {"merge", "merge OUT IN...        the files merged into the first as one incremental update", cmdMerge},
    {"annotate",
     "annotate IN OUT KIND PAGE ARGS...   add one annotation (PAGE from 1; L B R T: a rectangle in points)\n"
     "      freetext PAGE L B R T TEXT [--size PT] [--color RRGGBB] [--border WIDTH RRGGBB] [--opacity A]\n"
     "               [--align left|center|right] [--underline] [--author TEXT] [--unicode-font FONTFILE]... [--language TAG]\n"
     "      ink PAGE STROKE...  (a stroke: \"x,y x,y ...\")    note PAGE X Y TEXT  (X Y: top-left corner)\n"
     "      highlight PAGE L B R T [L B R T ...] [--contents TEXT]    image PAGE L B R T IMAGEFILE\n"
     "      snapshot PAGE L B R T FROMPAGE FL FB FR FT  (region of FROMPAGE pasted into L B R T)",
     cmdAnnotate},
    {"flatten", "flatten IN OUT [PAGE]  draw the annotations of a page (or all pages) into its content", cmdFlatten},
    {"replace", "replace IN PAGE OLD NEW OUT   replace the text of the first element on PAGE reading OLD; the count", cmdReplace},
    {"stamp", "stamp IN IMAGE PAGE OUT   draw a JPEG or PNG centred on page 1 (PAGE must be 1), save an update", cmdStamp},
};

// Takes the stream as a parameter because requested help goes to standard output, while help after
// an unknown command goes to standard error. A usage text of several lines, like that of annotate,
// brings its own indentation for the later ones.
void printHelp(std::ostream& out) {
    out << "usage: pdfprobe COMMAND ARGS...\n\ncommands:\n";
    for (const Command& c : kCommands) out << "  " << c.usage << "\n";
}

}  // namespace
}  // namespace pdfprobe

// Finds the command by exact name, runs it and turns its exceptions into exit codes: 2 for a wrong
// command line, 1 for a failure while working, otherwise whatever the command returns.
int main(int argc, char** argv) {
    using namespace pdfprobe;
    // Has to come before the first output, since the effect of a later call is
    // implementation-defined. From here on, C stdio and cout no longer share their order, so a
    // command that mixes them must flush in between.
    std::ios::sync_with_stdio(false);
    // The count is tested first because argv[1] is not an argument when none was given. Help that
    // was asked for exits with 0, a bare call with 2.
    if (argc < 2 || std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "help") {
        printHelp(std::cout);
        return argc < 2 ? 2 : 0;
    }
    std::string_view name = argv[1];
    // With no arguments after the name, argc is 2 and both ends are argv + 2, which gives an empty
    // list.
    Args args(argv + 2, argv + argc);
    for (const Command& c : kCommands) {
        if (c.name != name) continue;
        // UsageError does not derive from std::exception, so it needs a handler of its own. The
        // handlers for failures flush standard output first, so that what a command printed before
        // failing comes ahead of the error line.
        try {
            return c.run(args);
        } catch (const UsageError& e) {
            std::cerr << "usage: pdfprobe " << e.usage << "\n";
            return 2;
        } catch (const pdf::CosDataException& e) {
            std::cout.flush();
            std::cerr << "error: " << e.what() << "\n";
            return 1;
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << "error: " << e.what() << "\n";
            return 1;
        }
    }
    // Reached when no row matched, since a matching row returns from inside the loop.
    std::cerr << "pdfprobe: unknown command " << name << "\n";
    printHelp(std::cerr);
    return 2;
}
