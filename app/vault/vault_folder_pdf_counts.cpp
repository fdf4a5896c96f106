/*
 * Counts documents per folder in two passes: first those lying directly in each folder, then the
 * totals, by walking the child lists from the parent down and adding each finished folder to the
 * one above it. A folder finished in one walk is reused by later ones, so the order of the list
 * does not matter for a tree.
 */
#include "app/vault/vault_folder_pdf_counts.h"

#include <QHash>
#include <QSet>

namespace quorvel {

std::vector<std::pair<QString, int>> vaultFolderPdfCounts(const QList<VaultFolder>& folders,
                                                          const QList<VaultDocument>& documents) {
    QHash<QString, int> direct;
    for (const VaultFolder& folder : folders) direct.insert(folder.id, 0);
    QHash<QString, QStringList> children;
    for (const VaultFolder& folder : folders) {
        // Only listed parents get children, so a folder with an unlisted parent is reached just by
        // the outer loop and adds to no other total.
        if (folder.parentId && direct.contains(*folder.parentId)) children[*folder.parentId].append(folder.id);
    }
    for (const VaultDocument& document : documents) {
        if (document.folderId && direct.contains(*document.folderId)) ++direct[*document.folderId];
    }

    // Totals computed once per folder, depth first with an explicit stack so a deep
    // tree cannot overflow the call stack.
    QHash<QString, int> totals;
    QSet<QString> inProgress;
    for (const VaultFolder& start : folders) {
        if (totals.contains(start.id)) continue;
        struct Frame {
            QString id;
            qsizetype nextChild = 0;
            int sum = 0;
        };
        std::vector<Frame> stack{{start.id, 0, direct.value(start.id)}};
        inProgress.insert(start.id);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            // Looked up again in each round, because this access inserts an empty list for a leaf
            // and may move the hash's entries.
            const QStringList& kids = children[frame.id];
            if (frame.nextChild < kids.size()) {
                const QString child = kids[frame.nextChild++];
                if (const auto known = totals.constFind(child); known != totals.cend()) {
                    frame.sum += *known;
                } else if (!inProgress.contains(child)) {
                    inProgress.insert(child);
                    // The push may move the frames and leave `frame` dangling, so nothing uses it
                    // before the next round.
                    stack.push_back({child, 0, direct.value(child)});
                }
                // A child already in progress closes a cycle: it contributes 0.
                continue;
            }
            // Copied because the pop destroys the frame. With 2 direct documents in a parent and 3
            // in its child, the child closes with 3 and the parent's sum becomes 5.
            const Frame done = frame;
            stack.pop_back();
            inProgress.remove(done.id);
            totals.insert(done.id, done.sum);
            if (!stack.empty()) stack.back().sum += done.sum;
        }
    }

    std::vector<std::pair<QString, int>> result;
    result.reserve(static_cast<std::size_t>(folders.size()));
    for (const VaultFolder& folder : folders) result.emplace_back(folder.id, totals.value(folder.id));
    return result;
}

}  // namespace quorvel
