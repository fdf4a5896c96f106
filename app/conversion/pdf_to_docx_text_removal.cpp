/*
 * Decides whether a page's text objects can be taken off without changing the rest of the picture,
 * and then has the editor remove them. Each clip path is reduced to an axis-aligned rectangle and
 * carried into page space, and each visible text object's bounds are carried there too and
 * compared with the page box, the clips of the forms around it and its own clip. Clip failures are
 * stored in the geometry and thrown only when a visible object is checked against it. The editor
 * is called once, after the whole page has passed, so a refused page leaves it untouched.
 */
#include "app/conversion/pdf_to_docx_text_removal.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>
#include <variant>

#include "app/conversion/pdf_to_docx_layout_converter.h"
#include "app/conversion/pdf_to_docx_text_lines.h"
#include "app/core/errors.h"
#include "pdf_editing/text/text_removal.h"

namespace quorvel::docx_layout {

namespace {

namespace msg = docx_layout_messages;

constexpr double kAxisTolerance = 0.00001;
constexpr double kContainTolerance = 0.001;
constexpr std::size_t kMaxClipPaths = 32;

[[noreturn]] void unsupported(const std::string& message) { throw UnsupportedError(QString::fromStdString(message)); }

// Stores the refusal instead of throwing it, so a clip that no visible text depends on does not
// stop the page.
ClipGeometry failed(const char* message) { return ClipGeometry{{}, std::string(message)}; }

// The rectangle one clip path draws, or the message saying why it is none.
std::variant<PdfWordLayoutRect, const char*> rectangleOf(const pdf::PdfClipPath& path) {
    const auto& segments = path.segments;
    const std::size_t count = segments.size();
    if (count != 4 && count != 5) return msg::kNonRectangularClip;
    for (std::size_t j = 0; j < count; ++j) {
        const pdf::PdfPathSegment& segment = segments[j];
        if (!std::isfinite(segment.point.x) || !std::isfinite(segment.point.y)) return msg::kClipNotVerified;
        const pdf::PdfPathSegmentKind wanted = j == 0 ? pdf::PdfPathSegmentKind::moveTo : pdf::PdfPathSegmentKind::lineTo;
        // Accepts one subpath only: a move, then lines, with the close mark on the last segment
        // and nowhere else.
        if (segment.kind != wanted || segment.close != (j + 1 == count)) return msg::kNonRectangularClip;
    }
    std::vector<pdf::PdfPoint> points;
    for (const pdf::PdfPathSegment& segment : segments) points.push_back(segment.point);
    if (count == 5) {
        // A fifth point must return to the first and is then dropped, leaving four corners for
        // both forms. The negated comparison also refuses a NaN difference.
        if (!(std::abs(points[0].x - points[4].x) <= kAxisTolerance) ||
            !(std::abs(points[0].y - points[4].y) <= kAxisTolerance))
            return msg::kNonRectangularClip;
        points.pop_back();
    }
    for (std::size_t k = 0; k < 4; ++k) {
        const pdf::PdfPoint& p = points[k];
        const pdf::PdfPoint& q = points[(k + 1) % 4];
        const bool horizontal = std::abs(q.y - p.y) <= kAxisTolerance;
        const bool vertical = std::abs(q.x - p.x) <= kAxisTolerance;
        // Both flags false means a slanted side; both true means a side of almost no length.
        // Either way the path is refused.
        if (horizontal == vertical) return msg::kNonRectangularClip;
    }
    double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (const pdf::PdfPoint& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    if (minX == maxX || minY == maxY) return msg::kNonRectangularClip;
    // Sides along the axes do not yet make a rectangle: (0,0), (10,0), (0,0), (0,5) passes the
    // side test and spans 10 by 5, but has only three distinct corners.
    std::size_t distinct = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        bool seen = false;
        for (std::size_t m = 0; m < k; ++m) seen = seen || (points[m].x == points[k].x && points[m].y == points[k].y);
        if (!seen) ++distinct;
    }
    if (distinct < 4) return msg::kNonRectangularClip;
    // This comparison is exact, unlike the side test: a corner at y = 0.000005 beside one at y = 0
    // counts as horizontal above, yet is refused here.
    for (const pdf::PdfPoint& p : points)
        if ((p.x != minX && p.x != maxX) || (p.y != minY && p.y != maxY)) return msg::kNonRectangularClip;
    return PdfWordLayoutRect{minX, minY, maxX, maxY};
}

}  // namespace

ContainerMatrix ContainerMatrix::from(const pdf::PdfMatrix& matrix) {
    return ContainerMatrix{matrix.a(), matrix.b(), matrix.c(), matrix.d(), matrix.e(), matrix.f()};
}

bool ContainerMatrix::supported() const {
    for (double value : {a, b, c, d, e, f})
        if (!std::isfinite(value)) return false;
    return a > 0 && d > 0 && std::abs(b) <= 0.000001 && std::abs(c) <= 0.000001;
}

PdfWordLayoutRect ContainerMatrix::transform(const PdfWordLayoutRect& rect) const {
    if (!supported()) unsupported(msg::kClipTransform);
    // Only scale and shift are applied, as b and c are negligible once supported. Positive a and d
    // keep left below right and lower below upper: with a = 2 and e = 10, the span 5 to 8 becomes
    // 20 to 26.
    return PdfWordLayoutRect{a * rect.left + e, d * rect.lower + f, a * rect.right + e, d * rect.upper + f};
}

void ClipGeometry::verifyContains(const PdfWordLayoutRect& rect) const {
    if (failureMessage) unsupported(*failureMessage);
    // With no rectangles the loop does nothing, so an object without a clip passes.
    for (const PdfWordLayoutRect& clip : rects) {
        for (double value : {clip.left, clip.lower, clip.right, clip.upper, rect.left, rect.lower, rect.right, rect.upper})
            if (!std::isfinite(value)) unsupported(msg::kClipNotVerified);
        // With clip.left at 10, a left edge of 9.9995 passes and 9.998 is refused.
        if (!(rect.left >= clip.left - kContainTolerance && rect.lower >= clip.lower - kContainTolerance &&
              rect.right <= clip.right + kContainTolerance && rect.upper <= clip.upper + kContainTolerance))
            unsupported(msg::kOutsideClip);
    }
}

ClipGeometry clipGeometry(const pdf::PdfPageText& page, std::int32_t clip, const ContainerMatrix& toPage) {
    if (clip < 0 || static_cast<std::size_t>(clip) >= page.clips.size()) return {};
    const pdf::PdfClipSet& set = page.clips[static_cast<std::size_t>(clip)];
    if (set.failureMessage) return ClipGeometry{{}, set.failureMessage};
    if (set.paths.empty()) return {};
    if (set.paths.size() > kMaxClipPaths) return failed(msg::kClipNotVerified);
    // Tested after the returns for an absent or empty clip, so an unsupported matrix is recorded
    // here only when there are paths to transform. It also keeps the transform call below from
    // throwing.
    if (!toPage.supported()) return failed(msg::kClipTransform);
    ClipGeometry geometry;
    for (const pdf::PdfClipPath& path : set.paths) {
        const auto rectangle = rectangleOf(path);
        if (const char* const* message = std::get_if<const char*>(&rectangle)) return failed(*message);
        geometry.rects.push_back(toPage.transform(std::get<PdfWordLayoutRect>(rectangle)));
    }
    return geometry;
}

void removeTextObjects(pdf::PdfEditor& editor, const pdf::PdfPageText& page, const PdfWordLayoutRect& pageBox) {
    const ClipGeometry pageGeometry{{pageBox}, std::nullopt};
    // A clip set is shared by every object drawn under it: its geometry is worked
    // out once per container.
    std::map<std::pair<std::int32_t, std::int32_t>, ClipGeometry> geometries;
    const auto geometryOf = [&](const pdf::PdfPageObject& object) -> const ClipGeometry& {
        // The matrix is not part of the key, so this relies on objects with the same parent having
        // the same toPage. References to map entries stay valid as more are inserted.
        const auto key = std::make_pair(object.clip, object.parent);
        if (auto found = geometries.find(key); found != geometries.end()) return found->second;
        return geometries.emplace(key, clipGeometry(page, object.clip, ContainerMatrix::from(object.toPage))).first->second;
    };
    const std::vector<bool> artwork = artworkTextObjects(page);
    std::vector<std::int32_t> removed;
    // Last to first, the order in which the objects are taken out.
    for (std::size_t i = page.objects.size(); i-- > 0;) {
        const pdf::PdfPageObject& object = page.objects[i];
        if (object.kind != pdf::PdfPageObjectKind::text) continue;
        // Render modes 4 to 7 add the glyphs to the clipping path, so removing them would change
        // what later drawing shows. This comes before the artwork test, so such text refuses the
        // page even when it is artwork.
        if (object.renderMode < 0 || object.renderMode > 3) unsupported(msg::kClippingText);
        if (artwork[i]) continue;
        removed.push_back(static_cast<std::int32_t>(i));
        // Invisible text leaves nothing to check.
        if (object.renderMode == 3) continue;
        const std::optional<pdf::PdfRect>& bounds = object.bounds;
        // Missing, non-finite or reversed bounds are refused, while bounds of zero width or height
        // are accepted.
        if (!bounds || !std::isfinite(bounds->left()) || !std::isfinite(bounds->bottom()) ||
            !std::isfinite(bounds->right()) || !std::isfinite(bounds->top()) || bounds->right() < bounds->left() ||
            bounds->top() < bounds->bottom())
            unsupported(msg::kClipNotVerified);
        const PdfWordLayoutRect onPage = ContainerMatrix::from(object.toPage)
                                             .transform(PdfWordLayoutRect{bounds->left(), bounds->bottom(),
                                                                          bounds->right(), bounds->top()});
        pageGeometry.verifyContains(onPage);
        std::vector<std::int32_t> forms;
        // Collects the enclosing forms from the innermost outwards; a negative parent ends the
        // walk.
        for (std::int32_t parent = object.parent; parent >= 0;
             parent = page.objects[static_cast<std::size_t>(parent)].parent)
            forms.push_back(parent);
        // Goes from the outermost form inwards, with the object's own clip last. Each form's clip
        // is mapped by that form's own toPage, so every comparison is made in page space.
        for (auto form = forms.rbegin(); form != forms.rend(); ++form)
            geometryOf(page.objects[static_cast<std::size_t>(*form)]).verifyContains(onPage);
        geometryOf(object).verifyContains(onPage);
    }
    try {
        // The loop gathered indices in descending order; the removal call receives them ascending.
        std::reverse(removed.begin(), removed.end());
        if (!removed.empty()) pdf::removePdfTextObjects(editor, page, removed);
    } catch (const pdf::PdfPageContentException&) {
        throw FormatError(QString::fromLatin1(msg::kTextNotSeparable));
    } catch (const std::invalid_argument&) {
        throw FormatError(QString::fromLatin1(msg::kTextNotSeparable));
    }
}

}  // namespace quorvel::docx_layout
