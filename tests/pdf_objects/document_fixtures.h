#pragma once
// The variants of real files that scripts/fixtures/make_document_fixtures.sh
// makes (every encryption revision, object streams, incremental updates,
// damaged copies), made once per build for every test that reads them.

#include <string>

#include "../tools/shared_fixtures.h"

inline std::string documentFixtureDir() {
    static const std::string dir = sharedFixtureDir("documents", "scripts/fixtures/make_document_fixtures.sh",
                                                    {"scripts/fixtures/damage.py"});
    return dir;
}
