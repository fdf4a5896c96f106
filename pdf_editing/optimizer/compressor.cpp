#include "pdf_editing/optimizer/compressor.h"

#include <cmath>
#include <memory>
#include <optional>
#include <vector>
#include <stdexcept>
#include <string>
#include <utility>

#include "pdf_editing/optimizer/compressor_fonts.h"
#include "pdf_editing/optimizer/compressor_images.h"
#include "pdf_editing/optimizer/compressor_resources.h"
#include "pdf_editing/editor.h"
#include "pdf_model/signature.h"
#include "pdf_objects/compactor.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

const char* const kEncrypted = "Cannot optimise an encrypted document. Decrypt a copy first.";
const char* const kSigned =
    "Optimisation invalidates digital signatures. Set allowInvalidateSignatures to explicitly allow a rewritten "
    "copy.";
constexpr double kMaxTargetDpi = 2400;

// Whether any font of the document is composite (has /DescendantFonts): the
// font pass subsets only programs of such fonts, so without one it would walk
// the whole document to change nothing.
bool hasCompositeFonts(const std::vector<CosObject>& reachable) {
    for (const CosObject& object : reachable) {
        if (auto dictionary = object.asDictionary(); dictionary && dictionary->containsKey("DescendantFonts"))
            return true;
    }
    return false;
}

// One run: the best bytes so far and the document the passes edit, always
// opened from them.
class OptimizerRun {
public:
    explicit OptimizerRun(std::shared_ptr<const Bytes> compacted)
        : best_(std::move(compacted)), working_(PdfDocument::open(best_)) {}

    PdfDocument& working() { return *working_; }
    const std::shared_ptr<const Bytes>& best() const { return best_; }

    // The reachable objects of the working document, walked once while no pass
    // has touched it.
    const std::vector<CosObject>& reachable() {
        if (!reachable_) reachable_ = detail::_reachable(working_->cosDocument());
        return *reachable_;
    }
    // After a pass that may have changed objects without reporting a change
    // (one that failed half-way): the list must be walked again.
    void forgetReachable() { reachable_.reset(); }

    // A pass that changed something is kept only when its compaction is
    // shorter. Either way the next pass starts from a document opened from the
    // best bytes, so a discarded pass leaves no in-memory edit behind.
    void finishPass(PdfCompressionKind, bool changed) {
        if (!changed) return;
        // Recompression off: the passes already encoded what they wrote.
        Bytes next = CosCompactor(working_->cosDocument(), CosCompactOptions{false, true}).run().bytes;
        if (next.size() < best_->size()) best_ = std::make_shared<const Bytes>(std::move(next));
        reachable_.reset();
        working_ = PdfDocument::open(best_);
    }

private:
    std::shared_ptr<const Bytes> best_;
    std::unique_ptr<PdfDocument> working_;
    std::optional<std::vector<CosObject>> reachable_;
};

}  // namespace

PdfCompressionResult PdfCompressor::optimize(PdfDocument& document, const PdfCompressionOptions& options) {
    if (options.jpegQuality < 1 || options.jpegQuality > 100)
        throw std::out_of_range("Invalid value (jpegQuality): Not in inclusive range 1..100: " +
                                std::to_string(options.jpegQuality));
    if (options.targetDpi && (!std::isfinite(*options.targetDpi) || !(*options.targetDpi > 0) ||
                              *options.targetDpi > kMaxTargetDpi))
        throw CosArgumentError("targetDpi", realToDiagnosticText(*options.targetDpi), "must be in (0, 2400]");
    if (options.compactionLevel != 9)
        throw CosArgumentError("compactionLevel", std::to_string(options.compactionLevel),
                               "the compactor deflates at level 9 only");
    if (document.cosDocument().securityHandler()) throw std::invalid_argument(kEncrypted);

    const std::shared_ptr<const Bytes> input = document.cosDocument().bytes();
    std::int64_t pageCount = 0;
    std::shared_ptr<const Bytes> compacted;
    {
        const std::unique_ptr<PdfDocument> opened = PdfDocument::open(input);
        if (!options.allowInvalidateSignatures && !PdfSignature::of(*opened).empty())
            throw std::invalid_argument(kSigned);
        pageCount = opened->pageCount();
        compacted = std::make_shared<const Bytes>(CosCompactor(opened->cosDocument(), CosCompactOptions{true, true}).run().bytes);
    }

    OptimizerRun run(compacted);
    if (options.pruneResources) {
        const std::int64_t removed = prunePdfResources(run.working(), run.reachable()).removedEntries;
        // Pruning edits only when it reports removed entries.
        run.finishPass(PdfCompressionKind::resources, removed > 0);
    }
    if (options.subsetFonts && hasCompositeFonts(run.reachable())) {
        const std::int64_t subset = subsetPdfFonts(run.working()).subsetCount;
        run.forgetReachable();
        run.finishPass(PdfCompressionKind::fonts, subset > 0);
    }
    if (options.optimizeImages && options.targetDpi) {
        const PdfImageOptimizationStats images =
            optimizePdfImages(run.working(), options.jpegQuality, *options.targetDpi);
        run.forgetReachable();
        run.finishPass(PdfCompressionKind::images, images.replacedCount > 0);
    }
    if (options.deduplicateResources)
        run.finishPass(PdfCompressionKind::duplicates,
                       deduplicatePdfResources(run.working(), run.reachable()) > 0);

    PdfDocument& working = run.working();
    if (working.pageCount() != pageCount) throw std::logic_error("Optimisation changed the page count.");
    // What a reader touches first must still read; the values are not used.
    for (const auto& page : *working.pages()) {
        (void)page->mediaBox();
        (void)page->resources();
        (void)page->annotations();
    }

    PdfCompressionResult result;
    result.originalSize = static_cast<std::int64_t>(input->size());
    if (run.best()->size() < input->size()) {
        result.bytes = *run.best();
    } else {
        result.bytes = *input;
    }
    result.optimizedSize = static_cast<std::int64_t>(result.bytes.size());
    return result;
}

PdfCompressionResult PdfEditor::compress(const PdfCompressionOptions& options) {
    if (document_.cosDocument().securityHandler()) throw std::invalid_argument(kEncrypted);
    // Unsaved edits are optimised with the document: the input is then the
    // session's saved bytes.
    const std::shared_ptr<const Bytes> input = hasChanges()
                                                   ? std::make_shared<const Bytes>(save())
                                                   : document_.cosDocument().bytes();
    const std::unique_ptr<PdfDocument> opened = PdfDocument::open(input);
    return PdfCompressor::optimize(*opened, options);
}

}  // namespace pdf
