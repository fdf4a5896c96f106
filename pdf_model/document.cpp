#include "pdf_model/document.h"

#include <algorithm>
#include <stdexcept>

#include "pdf_model/identity_set.h"
#include "pdf_model/name_tree.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {
// A page is a node typed /Page, or any node without a /Kids key. A node whose
// /Kids is not an array is neither a page nor has children.
bool isLeaf(const CosDictionary& node) {
    return node.typeName() == "Page" || !node.containsKey("Kids");
}
}  // namespace

// The resumable depth-first walk: one frame per intermediate node being read.
struct PdfDocument::Walk {
    struct Frame {
        CosArray kids;
        std::size_t next = 0;
        detail::Inherited inherited;  // in force for the frame's kids
    };
    std::vector<Frame> stack;
    detail::IdentitySet visited;
    bool started = false;
    bool done = false;
};

std::unique_ptr<PdfDocument> PdfDocument::open(std::shared_ptr<const Bytes> bytes) {
    return std::make_unique<PdfDocument>(CosDocument::_open(std::move(bytes)));
}

std::unique_ptr<PdfDocument> PdfDocument::open(Bytes bytes) {
    return open(std::make_shared<const Bytes>(std::move(bytes)));
}

PdfDocument::PdfDocument(std::unique_ptr<CosDocument> document) : cos_(std::move(document)) {
    if (!cos_) throw std::invalid_argument("PdfDocument: no document");
}

PdfDocument::~PdfDocument() = default;

CosDictionary PdfDocument::_pagesRoot() {
    std::optional<CosDictionary> root = cos_->resolve(catalog()["Pages"]).asDictionary();
    if (!root) throw CosParseException("catalog has no /Pages tree");
    return *root;
}

void PdfDocument::_walkPast(std::size_t count) {
    if (!walk_) walk_ = std::make_unique<Walk>();
    Walk& walk = *walk_;
    // Everything that can fail (resolving) happens before the walk's state
    // changes, so a failure leaves a walk that fails the same way when retried.
    auto enter = [&](const CosDictionary& node, const detail::Inherited& inherited) {
        if (walk.visited.contains(node)) return;
        if (isLeaf(node)) {
            walk.visited.insert(node);
            leaves_.push_back(node);
            leafInherited_.push_back(inherited);
            pageCache_.emplace_back();
            return;
        }
        detail::Inherited merged = inherited.mergedWith(node, *cos_);
        std::optional<CosArray> kids = cos_->resolve(node["Kids"]).asArray();
        walk.visited.insert(node);
        if (kids) walk.stack.push_back({*kids, 0, std::move(merged)});
    };
    while (leaves_.size() <= count && !walk.done) {
        if (!walk.started) {
            const CosDictionary root = _pagesRoot();
            // Room for the pages the root counts (when it says so directly), so
            // that the lists are not grown and copied on the way; never more than
            // the file has objects, since the count is only what the file says.
            const std::optional<CosObject> countValue = root["Count"];
            const std::optional<std::int64_t> count = countValue ? countValue->asInteger() : std::nullopt;
            if (count && *count > 0) {
                const auto room = static_cast<std::size_t>(
                    std::min<std::uint64_t>(static_cast<std::uint64_t>(*count), cos_->xrefEntries().size()));
                leaves_.reserve(room);
                leafInherited_.reserve(room);
                pageCache_.reserve(room);
                walk.visited.reserve(room);
            }
            enter(root, detail::Inherited{});
            walk.started = true;
            continue;
        }
        if (walk.stack.empty()) {
            walk.done = true;
            break;
        }
        const std::size_t depth = walk.stack.size() - 1;
        Walk::Frame& frame = walk.stack[depth];
        // The length is read at each step: the array may have been edited.
        if (frame.next >= frame.kids.size()) {
            walk.stack.pop_back();
            continue;
        }
        CosObject kid = cos_->resolve(frame.kids[frame.next]);
        if (std::optional<CosDictionary> node = kid.asDictionary()) {
            const detail::Inherited inherited = frame.inherited;
            enter(*node, inherited);  // may push a frame, which moves `frame`
        }
        ++walk.stack[depth].next;
    }
}

const std::vector<CosDictionary>& PdfDocument::_leaves() {
    _walkPast(static_cast<std::size_t>(-1));
    return leaves_;
}

std::shared_ptr<PdfPage> PdfDocument::_pageAt(std::size_t index) {
    std::shared_ptr<PdfPage>& slot = pageCache_[index];
    if (!slot) slot = std::make_shared<PdfPage>(*this, leaves_[index], leafInherited_[index]);
    return slot;
}

std::shared_ptr<PdfPage> PdfDocument::page(std::int64_t index) {
    if (index < 0) throw std::out_of_range("Invalid value (index): must not be negative: " + std::to_string(index));
    const auto wanted = static_cast<std::size_t>(index);
    _walkPast(wanted);
    if (wanted >= leaves_.size()) {
        throw std::out_of_range("page index " + std::to_string(index) + " out of range: document has only " +
                                std::to_string(leaves_.size()) + " reachable pages");
    }
    return _pageAt(wanted);
}

std::shared_ptr<const std::vector<std::shared_ptr<PdfPage>>> PdfDocument::pages() {
    if (!pages_) {
        _leaves();
        std::vector<std::shared_ptr<PdfPage>> all;
        all.reserve(leaves_.size());
        for (std::size_t i = 0; i < leaves_.size(); ++i) all.push_back(_pageAt(i));
        pages_ = std::make_shared<const std::vector<std::shared_ptr<PdfPage>>>(std::move(all));
    }
    return pages_;
}

std::int64_t PdfDocument::pageIndexOf(const CosDictionary& dictionary) {
    if (leafIndex_.empty()) {
        const std::vector<CosDictionary>& leaves = _leaves();
        for (std::size_t i = 0; i < leaves.size(); ++i) leafIndex_.emplace(leaves[i].identity(), static_cast<std::int64_t>(i));
    }
    auto it = leafIndex_.find(dictionary.identity());
    return it == leafIndex_.end() ? -1 : it->second;
}

const std::unordered_map<std::u16string, CosObject>* PdfDocument::_namedDestinationIndex() {
    std::optional<CosDictionary> tree;
    if (auto names = cos_->resolve(catalog()["Names"]).asDictionary()) tree = cos_->resolve((*names)["Dests"]).asDictionary();
    if (!tree) return nullptr;
    if (!namedDestinations_ || namedDestinations_->root.identity() != tree->identity()) {
        NamedDestinations index{*tree, {}};
        detail::IdentitySet visited;
        detail::walkNameTree(*cos_, *tree, visited, [&](const CosString& key, const CosObject& value) {
            index.byName.try_emplace(key.text(), value);
            return true;
        });
        namedDestinations_ = std::move(index);
    }
    return &namedDestinations_->byName;
}

void PdfDocument::invalidatePageCache() {
    walk_.reset();
    leaves_.clear();
    leafInherited_.clear();
    pageCache_.clear();
    pages_.reset();
    leafIndex_.clear();
}

}  // namespace pdf
