/*
 * Counts documents per folder in two stages: first those lying directly in each folder, then
 * totals that add the subfolders from the bottom up. Both stages share the direct counts, which
 * also serve as the list of known folder ids.
 */
#include "app/data/library_folder_pdf_counts.h"

#include <QSet>
#include <vector>

namespace quorvel {

QHash<QString, int> libraryFolderPdfCounts(const QList<LibraryFolder>& folders,
                                           const QList<LibraryDocument>& documents) {
    QHash<QString, int> direct;
    for (const LibraryFolder& folder : folders) direct.insert(folder.id(), 0);
    QHash<QString, QStringList> children;
    for (const LibraryFolder& folder : folders) {
        // A folder whose parent is not in the list is linked to nobody and still gets its own
        // total.
        if (folder.parentId() && direct.contains(*folder.parentId()))
            children[*folder.parentId()].push_back(folder.id());
    }
    for (const LibraryDocument& document : documents) {
        if (!document.folderId()) continue;
        const auto count = direct.find(*document.folderId());
        if (count != direct.end()) ++*count;
    }

    // Totals after every child's, with an explicit stack instead of recursion: a
    // folder is entered, its children are pushed, and it is summed when met again.
    QHash<QString, int> totals;
    QSet<QString> inProgress;
    for (const LibraryFolder& start : folders) {
        if (totals.contains(start.id())) continue;
        struct Frame {
            QString id;
            bool entered;
        };
        std::vector<Frame> stack{{start.id(), false}};
        while (!stack.empty()) {
            Frame frame = stack.back();
            stack.pop_back();
            if (frame.entered) {
                // With 2 documents in A and 3 in its child B, B is summed first as 3, then A as 5.
                int total = direct.value(frame.id);
                for (const QString& child : children.value(frame.id)) total += totals.value(child, 0);
                totals.insert(frame.id, total);
                inProgress.remove(frame.id);
                continue;
            }
            if (totals.contains(frame.id) || inProgress.contains(frame.id)) continue;
            inProgress.insert(frame.id);
            // Pushed below its children, so it is popped for summing only after each child is
            // totalled or skipped.
            stack.push_back({frame.id, true});
            for (const QString& child : children.value(frame.id)) stack.push_back({child, false});
        }
    }
    return totals;
}

}  // namespace quorvel
