/*
 * Works out how large each image is drawn on the pages, and which images cannot be judged that
 * way. Page content is run with a matrix stack and followed into forms; each image drawn widens
 * its recorded placement. Whatever is reachable by other routes, such as annotations, patterns or
 * soft masks, goes through a graph walk that marks its images uncertain. When a page's content
 * fails, the images its resources lead to are marked uncertain instead. The visited set and the
 * counters belong to the scan, so their limits hold for the whole document and not per page.
 */
#include "pdf_editing/optimizer/compressor_image_placement.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "pdf_objects/content_parser.h"
#include "pdf_objects/exceptions.h"

namespace pdf::detail {

namespace {

[[noreturn]] void fail(const char* message) {
    throw CosFormatException(message);
}

// Products of large but finite numbers can overflow to infinity, so the result of a multiplication
// is tested and not just its operands.
bool finite(const PdfMatrix& m) {
    return std::isfinite(m.a()) && std::isfinite(m.b()) && std::isfinite(m.c()) && std::isfinite(m.d()) &&
           std::isfinite(m.e()) && std::isfinite(m.f());
}

// Removes a form from the path of forms being followed when its content is done,
// also when an error passes.
struct FormPathEntry {
    std::vector<CosStream>& path;
    explicit FormPathEntry(std::vector<CosStream>& path, const CosStream& form) : path(path) { path.push_back(form); }
    ~FormPathEntry() { path.pop_back(); }
    FormPathEntry(const FormPathEntry&) = delete;
    FormPathEntry& operator=(const FormPathEntry&) = delete;
};

}  // namespace

void ImagePlacement::include(const PdfMatrix& m) {
    // An image fills the unit square, so (a, b) and (c, d) are its drawn sides and their lengths
    // stay right under rotation: a=0, b=200, c=-100, d=0 gives width 200 and height 100. The
    // maximum keeps the largest use when an image is drawn more than once.
    width = std::max(width, std::sqrt(m.a() * m.a() + m.b() * m.b()));
    height = std::max(height, std::sqrt(m.c() * m.c() + m.d() * m.d()));
}

std::optional<double> _number(const CosObject& value) {
    if (auto integer = value.asInteger()) return static_cast<double>(*integer);
    if (auto real = value.asReal(); real && std::isfinite(*real)) return *real;
    return std::nullopt;
}

ImagePlacementScan::ImagePlacementScan(PdfDocument& document) : document_(document), cos_(document.cosDocument()) {}

void ImagePlacementScan::scan() {
    // Images reachable from the form, outlines, names, actions and the like.
    for (const auto& [key, value] : cos_.catalog().entries()) {
        // The page tree is left out because the loop below handles each page; blocking it here
        // would not go past the Pages node anyway.
        if (key.name() != "Pages") _blockGraph(value);
    }
    for (const auto& page : *document_.pages()) {
        const CosDictionary& dictionary = page->dictionary();
        for (const auto& [key, value] : dictionary.entries()) {
            const std::string_view name = key.name();
            // Resources and Contents are followed by running the content, and Parent leads back up
            // the tree. The remaining entries, annotations among them, can draw images outside the
            // page content.
            if (name != "Parent" && name != "Resources" && name != "Contents") _blockGraph(value);
        }
        const CosDictionary resources = page->resources();
        std::optional<double> userUnit = 1.0;
        const CosObject unit = cos_.resolve(dictionary["UserUnit"]);
        if (!unit.isNull()) userUnit = _number(unit);
        // An absent UserUnit counts as 1, but one that is not a positive number leaves the page
        // without a known scale, so its images become uncertain. A valid one scales the starting
        // matrix: with 2, an image drawn 100 wide is recorded as 200.
        if (!userUnit || !(*userUnit > 0)) {
            _blockGraph(resources);
            continue;
        }
        try {
            const Bytes bytes = _pageBytes(dictionary["Contents"].value_or(CosObject()));
            std::vector<CosStream> formPath;
            _content(bytes, resources, PdfMatrix(*userUnit, 0, 0, *userUnit, 0, 0), formPath);
        } catch (const CosDataException&) {
            // Placements recorded before the failure remain, but they may lack later and larger
            // uses, which is why the images are marked uncertain.
            _blockGraph(resources);
        }
    }
}

// Absent contents mean an empty page. An array is joined before parsing because q, cm and Do may
// lie in different parts, and an item that is not a stream fails the page, since a gap could hide
// a matrix or a placement.
Bytes ImagePlacementScan::_pageBytes(const CosObject& contents) {
    const CosObject value = cos_.resolve(contents);
    if (value.isNull()) return {};
    if (auto stream = value.asStream()) return cos_.decodeStreamData(*stream);
    auto array = value.asArray();
    if (!array) fail("Invalid page contents");
    Bytes joined;
    for (const CosObject& item : array->items()) {
        auto stream = cos_.resolve(item).asStream();
        if (!stream) fail("Invalid content stream");
        const Bytes part = cos_.decodeStreamData(*stream);
        joined.insert(joined.end(), part.begin(), part.end());
        joined.push_back(10);
    }
    return joined;
}

void ImagePlacementScan::_content(ByteView bytes, const CosDictionary& resources, const PdfMatrix& matrix,
                                  std::vector<CosStream>& formPath) {
    if (formPath.size() > kFormNestingLimit) fail("Form nesting limit");
    // Fonts, colour spaces, patterns, shadings, graphics states, property lists:
    // images reached from them are drawn in ways this scan does not follow.
    for (const auto& [key, value] : resources.entries()) {
        // XObject entries are left to Do, which knows the size at which each one is drawn.
        if (key.name() != "XObject") _blockGraph(value);
    }
    const CosObject xobjects = cos_.resolve(resources["XObject"]);
    const CosObject colorSpaces = cos_.resolve(resources["ColorSpace"]);

    PdfMatrix current = matrix;
    // The stack is local to one content stream, so a form cannot restore a state that its caller
    // saved. A Q without q, or a q still open at the end, fails the page.
    std::vector<PdfMatrix> saved;
    ContentOperationCursor cursor(bytes);
    while (auto op = cursor.nextOperator()) {
        // The count runs on across forms and pages, and a form drawn twice is counted twice. Once
        // the limit is passed, later pages with any operator fail too.
        if (++operationCount_ > kOperationLimit) fail("Operation limit");
        if (*op == "q") {
            if (saved.size() >= kSavedStateLimit) fail("Graphics-state limit");
            saved.push_back(current);
        } else if (*op == "Q") {
            if (saved.empty()) fail("Unbalanced graphics state");
            current = saved.back();
            saved.pop_back();
        } else if (*op == "cm") {
            // The new matrix is applied before the current one: under a scale of 2, a cm that
            // moves by 10 shifts the drawing by 20.
            current = _matrix(cursor.takeOperation().operands()).concat(current);
            if (!finite(current)) fail("Invalid transformation");
        } else if (*op == "BI") {
            // An inline image has no stream object to record a placement under, so only its
            // presence is noted.
            inlineImagesSeen_ = true;
        } else if (*op == "Do") {
            const ContentOperation operation = cursor.takeOperation();
            _invoke(operation.operands(), xobjects, colorSpaces, resources, current, formPath);
        }
    }
    if (!saved.empty()) fail("Unbalanced graphics state");
}

void ImagePlacementScan::_invoke(const std::vector<CosObject>& operands, const CosObject& xobjects,
                                 const CosObject& colorSpaces, const CosDictionary& resources,
                                 const PdfMatrix& matrix, std::vector<CosStream>& formPath) {
    auto table = xobjects.asDictionary();
    if (operands.size() != 1 || !operands[0].isName() || !table) fail("Invalid XObject invocation");
    auto xobject = cos_.resolve((*table)[operands[0].asName()->name()]).asStream();
    if (!xobject) fail("Missing XObject");
    const CosDictionary& dictionary = xobject->dictionary();
    const CosObject subtype = cos_.resolve(dictionary["Subtype"]);
    if (subtype.isName("Image")) {
        _placementOf(*xobject).include(matrix);
        // Its soft mask, mask and alternates become uncertain; the image does not.
        _blockGraph(dictionary);
        // DefaultRGB and DefaultGray in the resources replace the device colour space that an
        // image names, so its samples no longer mean plain device colours.
        if (auto defaults = colorSpaces.asDictionary()) {
            const CosObject space = cos_.resolve(dictionary["ColorSpace"]);
            if ((space.isName("DeviceRGB") && defaults->containsKey("DefaultRGB")) ||
                (space.isName("DeviceGray") && defaults->containsKey("DefaultGray")))
                _markUncertain(*xobject);
        }
        return;
    }
    if (!subtype.isName("Form")) fail("Unsupported XObject");
    // Only forms still open are compared, so drawing the same form twice in a row is allowed while
    // a form that reaches itself is not.
    for (const CosStream& open : formPath) {
        if (open.identity() == xobject->identity()) fail("Recursive Form");
    }
    // Must follow the check above, or the form would find itself on the path and be refused.
    FormPathEntry entry(formPath, *xobject);
    const CosObject formResources = cos_.resolve(dictionary["Resources"]);
    if (!formResources.isNull() && !formResources.isDictionary()) fail("Invalid Form resources");
    for (const auto& [key, value] : dictionary.entries()) {
        if (key.name() != "Resources") _blockGraph(value);
    }
    const CosObject formMatrix = cos_.resolve(dictionary["Matrix"]);
    PdfMatrix form = PdfMatrix::identity;
    if (auto array = formMatrix.asArray()) {
        form = _matrix(array->items());
    } else if (!formMatrix.isNull()) {
        fail("Invalid Form matrix");
    }
    const Bytes data = cos_.decodeStreamData(*xobject);
    // A form without Resources uses those of the content that draws it. Its own Matrix is applied
    // first and the caller's matrix after it.
    const CosDictionary& used = formResources.isDictionary() ? *formResources.asDictionary() : resources;
    // Recursion here is bounded by the form nesting limit checked on entry.
    _content(data, used, form.concat(matrix), formPath);
}

PdfMatrix ImagePlacementScan::_matrix(const std::vector<CosObject>& numbers) {
    if (numbers.size() != 6) fail("Invalid matrix");
    double values[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const std::optional<double> number = _number(cos_.resolve(numbers[i]));
        if (!number) fail("Invalid matrix");
        values[i] = *number;
    }
    return PdfMatrix::row(values);
}

void ImagePlacementScan::_blockGraph(const CosObject& root) {
    // Depth-first in the order a recursive walk would take, on an explicit stack.
    std::vector<std::pair<CosObject, int>> stack;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        auto [item, depth] = std::move(stack.back());
        stack.pop_back();
        const CosObject value = cos_.resolve(item);
        const void* identity = value.identity();
        // The visited set lasts for the whole scan, so a graph shared by many pages is walked
        // once. Values without an identity, such as numbers and names, end here.
        if (!identity || !visited_.insert(identity).second) continue;
        visitedHold_.push_back(value);
        // Called from within page content, this failure only makes that page uncertain; from the
        // other calls in scan() it ends the scan.
        if (++graphCount_ > kGraphObjectLimit || depth > kGraphDepthLimit) fail("Resource graph limit");
        if (auto stream = value.asStream()) {
            if (cos_.resolve(stream->dictionary()["Subtype"]).isName("Image")) _markUncertain(*stream);
            // Following the dictionary also reaches an image's soft mask and a form's resources.
            stack.emplace_back(stream->dictionary(), depth + 1);
        } else if (auto dictionary = value.asDictionary()) {
            const CosObject type = cos_.resolve((*dictionary)["Type"]);
            // Links back to pages stop the walk.
            if (type.isName("Page") || type.isName("Pages")) continue;
            const auto& entries = dictionary->entries();
            // Pushed in reverse, so the first entry is popped first.
            for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.emplace_back(it->second, depth + 1);
        } else if (auto array = value.asArray()) {
            const auto& items = array->items();
            for (auto it = items.rbegin(); it != items.rend(); ++it) stack.emplace_back(*it, depth + 1);
        }
    }
}

// The reference points into a vector and holds only until another image is added, so use it at
// once.
ImagePlacement& ImagePlacementScan::_placementOf(const CosStream& image) {
    auto [it, added] = placementIndex_.try_emplace(image.identity(), placements_.size());
    if (added) placements_.push_back(Entry{image, ImagePlacement{}});
    return placements_[it->second].placement;
}

void ImagePlacementScan::_markUncertain(const CosStream& image) {
    // A mark does not remove the image's placement; the two records are kept side by side.
    uncertain_.try_emplace(image.identity(), image);
}

}  // namespace pdf::detail
