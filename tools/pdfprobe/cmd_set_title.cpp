// set-title: an incremental update that sets /Info /Title.
#include <iostream>

#include "commands.h"
#include "pdf_objects/document.h"
#include "pdf_objects/updater.h"

namespace pdfprobe {

int cmdSetTitle(const Args& args) {
    if (args.size() != 3) throw UsageError{"set-title IN OUT TEXT"};
    auto doc = pdf::CosDocument::_open(std::make_shared<const pdf::Bytes>(readFile(args[0])));
    doc->catalog();  // a file without a catalog has nothing to update
    pdf::CosIncrementalUpdater updater(*doc);
    const pdf::CosString title = pdf::CosString::fromText(pdf::fromUtf8(args[2]));

    const std::optional<pdf::CosObject> infoValue = doc->trailer()["Info"];
    std::optional<pdf::CosDictionary> info = doc->resolve(infoValue).asDictionary();
    std::string how;
    if (info && doc->referenceTo(*info)) {
        info->set("Title", title);
        updater.markChanged(*info);
        how = "updated";
    } else if (info && infoValue && infoValue->isDictionary()) {
        // Held in the trailer itself, which the update writes again.
        info->set("Title", title);
        how = "updated in the trailer";
    } else {
        pdf::CosDictionary created;
        created.set("Title", title);
        // The trailer is a shared dictionary: the update copies /Info from it.
        pdf::CosDictionary trailer = doc->trailer();
        trailer.set("Info", updater.addObject(created));
        how = "created";
    }
    const pdf::Bytes saved = updater.save();
    writeFile(args[1], saved);
    std::cout << "info: " << how << "\n";
    std::cout << "bytes loaded: " << doc->bytes()->size() << "\n";
    std::cout << "bytes appended: " << saved.size() - doc->bytes()->size() << "\n";
    return 0;
}

}  // namespace pdfprobe
