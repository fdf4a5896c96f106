#pragma once
// Structural comparison of PDF values for tests and fuzz targets: containers are
// compared by content (PDF equality compares them by identity). Walks with a work
// list, so deep values cannot exhaust the stack.

#include <string>
#include <utility>
#include <vector>

#include "pdf_objects/objects.h"

namespace pdftest {

struct CosCompareOptions {
    // Compare whether strings were read in hexadecimal form.
    bool hexFlag = true;
    // Compare stream payloads (off where a stream's /Length does not witness its
    // data, so that a reader may cut it differently).
    bool streamData = true;
};

// Empty when a and b hold the same structure; else where and how they first differ.
inline std::string cosDifference(const pdf::CosObject& a, const pdf::CosObject& b, CosCompareOptions options = {}) {
    struct Pair {
        pdf::CosObject a, b;
        std::string path;
    };
    std::vector<Pair> work{{a, b, "value"}};
    while (!work.empty()) {
        Pair p = std::move(work.back());
        work.pop_back();
        if (p.a.kind() != p.b.kind()) return p.path + ": kinds differ: " + p.a.toString() + " vs " + p.b.toString();
        switch (p.a.kind()) {
            case pdf::CosKind::Array: {
                auto x = *p.a.asArray(), y = *p.b.asArray();
                if (x.size() != y.size()) return p.path + ": array sizes differ";
                for (std::size_t i = 0; i < x.size(); ++i)
                    work.push_back({x[i], y[i], p.path + "[" + std::to_string(i) + "]"});
                break;
            }
            case pdf::CosKind::Stream: {
                auto x = *p.a.asStream(), y = *p.b.asStream();
                if (options.streamData && x.data().toBytes() != y.data().toBytes())
                    return p.path + ": stream data differ (" + std::to_string(x.data().size()) + " vs " +
                           std::to_string(y.data().size()) + " bytes)";
                work.push_back({x.dictionary(), y.dictionary(), p.path + ".dictionary"});
                break;
            }
            case pdf::CosKind::Dictionary: {
                auto x = *p.a.asDictionary(), y = *p.b.asDictionary();
                if (x.size() != y.size()) return p.path + ": dictionary sizes differ";
                for (std::size_t i = 0; i < x.size(); ++i) {
                    const auto& [kx, vx] = x.entries()[i];
                    const auto& [ky, vy] = y.entries()[i];
                    if (kx.name() != ky.name())
                        return p.path + ": keys differ: /" + std::string(kx.name()) + " vs /" + std::string(ky.name());
                    work.push_back({vx, vy, p.path + "/" + std::string(kx.name())});
                }
                break;
            }
            case pdf::CosKind::String:
                if (p.a != p.b) return p.path + ": strings differ";
                if (options.hexFlag && p.a.asString()->isHex() != p.b.asString()->isHex())
                    return p.path + ": hex flags differ";
                break;
            default:
                if (p.a != p.b) return p.path + ": " + p.a.toString() + " vs " + p.b.toString();
        }
    }
    return {};
}

}  // namespace pdftest
