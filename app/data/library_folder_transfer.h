#pragma once
// Failures of operations that must not cross a change of the library, a folder or
// the account.

#include "app/core/errors.h"

namespace quorvel {

// Raised by every library guard when the library, a folder or the account changed
// under an operation; the library itself is kept as it was.
class LibraryFolderTransferChangedException : public AppError {
public:
    LibraryFolderTransferChangedException();
};

}  // namespace quorvel
