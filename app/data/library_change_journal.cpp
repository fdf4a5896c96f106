/*
 * Awaits the journal callback for journaled origins and keeps its exceptions from the caller.
 */
#include "app/data/library_change_journal.h"

namespace quorvel {

QCoro::Task<void> journalLibraryChange(LibraryChange change,
                                       std::function<QCoro::Task<void>(LibraryChange)> journal,
                                       std::function<void(std::exception_ptr)> onJournalError) {
    if (!journal || !isJournaledOrigin(change.origin())) co_return;
    std::exception_ptr failure;
    try {
        auto recording = journal(change);
        co_await recording;
    } catch (...) {
        failure = std::current_exception();
    }
    // Called outside the handler; without a callback the failure is dropped, while an exception
    // from the callback itself does propagate.
    if (failure && onJournalError) onJournalError(failure);
}

}  // namespace quorvel
