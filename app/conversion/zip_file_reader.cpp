/*
 * Opens the archive read-only through libzip in the constructor, lists its file names once, and
 * afterwards decompresses a single entry per read() call. Both steps share the handle in State,
 * and libzip's failures surface as one and the same FormatError, without its reason.
 */
#include "app/conversion/zip_file_reader.h"

#include <QFile>
#include <zip.h>

#include "app/core/errors.h"

namespace quorvel {

namespace {
const QString kDamaged = QStringLiteral("El archivo ZIP está dañado");
}  // namespace

struct ZipFileReader::State {
    zip_t* archive = nullptr;
    // Also runs when the constructor throws halfway, since state_ is already built by then;
    // zip_discard closes without writing.
    ~State() {
        if (archive) zip_discard(archive);
    }
};

ZipFileReader::ZipFileReader(const QString& path) : state_(std::make_unique<State>()) {
    int error = 0;
    state_->archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!state_->archive) throw FormatError(kDamaged);
    const zip_int64_t count = zip_get_num_entries(state_->archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* name = zip_get_name(state_->archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
        if (!name) throw FormatError(kDamaged);
        const QString entry = QString::fromUtf8(name);
        if (!entry.endsWith(QLatin1Char('/'))) files_ << entry;
    }
}

ZipFileReader::~ZipFileReader() = default;

QByteArray ZipFileReader::read(const QString& name, qint64 limit) const {
    zip_stat_t status;
    zip_stat_init(&status);
    const QByteArray encoded = name.toUtf8();
    if (zip_stat(state_->archive, encoded.constData(), 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE))
        throw FormatError(kDamaged);
    // Checked before allocating, so an entry recorded at 50 MB under a limit of 10 MB costs no
    // memory.
    if (status.size > static_cast<zip_uint64_t>(limit)) throw FormatError(kDamaged);
    zip_file_t* file = zip_fopen(state_->archive, encoded.constData(), 0);
    if (!file) throw FormatError(kDamaged);
    QByteArray bytes(static_cast<qsizetype>(status.size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < bytes.size()) {
        const zip_int64_t got = zip_fread(file, bytes.data() + done, static_cast<zip_uint64_t>(bytes.size() - done));
        // Zero is an early end and a negative count an error; both leave done short of the size,
        // which is reported once the entry is closed.
        if (got <= 0) break;
        done += got;
    }
    const bool complete = done == bytes.size();
    zip_fclose(file);
    if (!complete) throw FormatError(kDamaged);
    return bytes;
}

}  // namespace quorvel
