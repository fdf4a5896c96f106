#pragma once
// Handing one change to the cloud library's journal.

#include <QCoroTask>
#include <exception>
#include <functional>

#include "app/data/library_change.h"

namespace quorvel {

// Passes the change to `journal` and waits for it, when the origin is journaled and
// a journal is given. A failure of the journal goes to `onJournalError` when given
// and no further: the change is already committed.
QCoro::Task<void> journalLibraryChange(LibraryChange change,
                                       std::function<QCoro::Task<void>(LibraryChange)> journal,
                                       std::function<void(std::exception_ptr)> onJournalError);

}  // namespace quorvel
