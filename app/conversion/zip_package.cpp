/*
 * Builds a ZIP container in memory and reads one back, with libzip doing the format work. On the
 * writing side add() only registers entries; libzip compresses them when finish() closes the
 * archive, sending its output through a callback into WriteTarget. That class gathers the bytes in
 * a working buffer, turns them into the committed container on commit, and clears its buffers
 * before dropping them. finish() then takes the container out. The reading side opens a given
 * buffer as an archive and checks an entry's recorded size before decompressing it.
 */
#include "app/conversion/zip_package.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

void eraseBytes(QByteArray& bytes) {
    // Only size() bytes are cleared, not spare capacity behind them. WriteTarget's working buffer
    // counts its whole capacity as size, so it is cleared in full.
    if (bytes.isNull() || bytes.isEmpty()) return;
    // constData() never detaches: shared data is cleared for every holder.
    // explicit_bzero is not dropped by the optimiser even for memory about to be freed.
    explicit_bzero(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

namespace {

// The text belongs to the error object and is copied into the exception here, so callers must not
// have released the error or its archive yet.
[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
    throw std::runtime_error("zip: " + what + ": " + (error ? zip_error_strerror(error) : "failed"));
}

[[noreturn]] void fail(const std::string& what, zip_t* archive) { fail(what, zip_get_error(archive)); }

// The bytes libzip writes, in a buffer that is cleared whenever it is given up.
class WriteTarget {
public:
    WriteTarget() { zip_error_init(&error_); }
    ~WriteTarget() {
        eraseBytes(buffer_);
        eraseBytes(committed_);
        zip_error_fini(&error_);
    }

    // libzip passes back the pointer given to zip_source_function_create, so the target must keep
    // its address for as long as the archive exists.
    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<WriteTarget*>(self)->handle(data, length, command);
    }

    // The committed container, taken once.
    QByteArray take() {
        // Moving the bytes out leaves committed_ empty, so the erase in the destructor cannot zero
        // what the caller now holds.
        QByteArray result = std::move(committed_);
        committed_ = QByteArray();
        return result;
    }

private:
    // Reads see only committed_ and writes touch only buffer_, each with its own position, so a
    // half-written container stays invisible until the commit. A failure is left in error_ and
    // signalled by -1; libzip then fetches it with ZIP_SOURCE_ERROR.
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // libzip looks at this set to decide whether the source can be written, so a command
            // listed here needs a case below. The -1 ends the list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                                  ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                                  ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_OPEN:
            readPosition_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // With 100 bytes committed, position 90 and length 64, 10 bytes are copied and the
            // next read gives 0, the end of the data. Clamping length before the cast keeps a huge
            // request from turning negative.
            const qint64 available = std::max<qint64>(0, committed_.size() - readPosition_);
            const qint64 count = std::min<qint64>(available, static_cast<qint64>(std::min<zip_uint64_t>(length, INT64_MAX)));
            if (count > 0) std::memcpy(data, committed_.constData() + readPosition_, static_cast<std::size_t>(count));
            readPosition_ += count;
            return count;
        }
        // The target belongs to the writer's State, not to libzip. Nothing is released here, so
        // the committed bytes are still there for take() after zip_close() has let go of the
        // source.
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t offset = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(readPosition_),
                                                                      static_cast<zip_uint64_t>(committed_.size()), data,
                                                                      length, &error_);
            if (offset < 0) return -1;
            readPosition_ = offset;
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return readPosition_;
        case ZIP_SOURCE_STAT: {
            // Gives null and sets error_ when the buffer passed is too small for a zip_stat_t.
            // Only the size is marked valid below, since nothing else is known about the
            // container.
            zip_stat_t* status = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!status) return -1;
            zip_stat_init(status);
            status->size = static_cast<zip_uint64_t>(committed_.size());
            status->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_BEGIN_WRITE:
            // Clears what an unfinished write may have left. committed_ is kept until the new
            // container is committed.
            eraseBytes(buffer_);
            buffer_ = QByteArray();
            size_ = 0;
            writePosition_ = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            return write(static_cast<const char*>(data), length);
        case ZIP_SOURCE_SEEK_WRITE: {
            // Measured against size_, the bytes written so far, because buffer_.size() is the
            // capacity.
            const zip_int64_t offset = zip_source_seek_compute_offset(
                static_cast<zip_uint64_t>(writePosition_), static_cast<zip_uint64_t>(size_), data, length, &error_);
            if (offset < 0) return -1;
            writePosition_ = offset;
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return writePosition_;
        case ZIP_SOURCE_COMMIT_WRITE:
            // The old container is erased while it is still held. Then buffer_ is cut from its
            // capacity to the bytes written, say from 131,072 to 66,000, so the uninitialised tail
            // does not end up in the package.
            eraseBytes(committed_);
            buffer_.resize(size_);
            committed_ = std::move(buffer_);
            buffer_ = QByteArray();
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            eraseBytes(buffer_);
            buffer_ = QByteArray();
            return 0;
        case ZIP_SOURCE_REMOVE:
            eraseBytes(committed_);
            committed_ = QByteArray();
            return 0;
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t write(const char* data, zip_uint64_t length) {
        // Bounds a single write, so the cast to a signed count below cannot turn negative.
        if (length > static_cast<zip_uint64_t>(INT32_MAX)) {
            zip_error_set(&error_, ZIP_ER_INVAL, 0);
            return -1;
        }
        const qint64 count = static_cast<qint64>(length);
        const qint64 end = writePosition_ + count;
        // A first write of 30 bytes allocates 65,536; a later one ending at 66,000 doubles that to
        // 131,072. Doubling keeps the number of copies low while the package grows.
        if (end > buffer_.size()) {
            // Grow by copying into a fresh allocation and clearing the old one: a
            // plain reallocation would leave the old bytes in freed memory.
            qint64 capacity = std::max<qint64>({end, buffer_.size() * 2, qint64{1} << 16});
            QByteArray grown(capacity, Qt::Uninitialized);
            if (size_ > 0) std::memcpy(grown.data(), buffer_.constData(), static_cast<std::size_t>(size_));
            eraseBytes(buffer_);
            buffer_ = std::move(grown);
        }
        char* target = buffer_.data();
        // A seek past the end leaves a gap of zeros.
        if (writePosition_ > size_) std::memset(target + size_, 0, static_cast<std::size_t>(writePosition_ - size_));
        if (count > 0) std::memcpy(target + writePosition_, data, static_cast<std::size_t>(count));
        writePosition_ = end;
        // A write after a seek back may end before size_; taking the maximum keeps the later bytes
        // counted.
        size_ = std::max(size_, end);
        return count;
    }

    zip_error_t error_;
    QByteArray buffer_;
    qint64 size_ = 0;
    qint64 writePosition_ = 0;
    QByteArray committed_;
    qint64 readPosition_ = 0;
};

}  // namespace

struct ZipPackageWriter::State {
    // The archive's source holds this member's address. The destructor body discards the archive
    // before any member is destroyed, so target and entries are still alive at that point.
    WriteTarget target;
    zip_t* archive = nullptr;
    // libzip reads the entries' bytes only when the package is written: a shared
    // copy (no bytes copied) keeps each one alive until then.
    std::vector<QByteArray> entries;

    ~State() {
        if (archive) zip_discard(archive);
    }
};

ZipPackageWriter::ZipPackageWriter() : state_(std::make_unique<State>()) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&WriteTarget::callback, &state_->target, &error);
    if (!source) {
        zip_error_fini(&error);
        throw std::runtime_error("zip: cannot make the output");
    }
    // On success the archive owns the source; on failure it is still ours and must be freed here.
    state_->archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!state_->archive) {
        zip_source_free(source);
        // Copied before zip_error_fini releases the text.
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("zip: cannot open the output: " + message);
    }
    zip_error_fini(&error);
}

ZipPackageWriter::~ZipPackageWriter() = default;

void ZipPackageWriter::add(const QString& name, const QByteArray& bytes, Compression compression) {
    zip_t* archive = state_->archive;
    if (!archive) throw std::logic_error("zip: the package was finished");
    // When the vector grows, the QByteArray objects move but their heap data does not, so pointers
    // already handed to libzip stay valid. The final 0 in zip_source_buffer tells libzip not to
    // free those bytes itself.
    state_->entries.push_back(bytes);
    const QByteArray& kept = state_->entries.back();
    zip_source_t* source = zip_source_buffer(archive, kept.constData(), static_cast<zip_uint64_t>(kept.size()), 0);
    if (!source) fail("cannot add an entry", archive);
    const QByteArray encodedName = name.toUtf8();
    // Without ZIP_FL_OVERWRITE, a name already in the package is refused. Once the add succeeds
    // the archive owns the source, so the later failure path must not free it.
    const zip_int64_t index = zip_file_add(archive, encodedName.constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail("cannot add an entry", archive);
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    // Deflate level 6: XML shrinks to a tenth at a fraction of level 9's time.
    const bool stored = compression == Compression::stored;
    // Unix attributes keep the mode in the upper 16 bits: 0100644, a regular file with rw-r--r--,
    // is 0x81A4 and is passed as 0x81A40000.
    if (zip_set_file_compression(archive, entry, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 6) != 0 ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, zip_uint32_t{0100644} << 16) != 0 ||
        zip_file_set_mtime(archive, entry, std::time(nullptr), 0) != 0)
        fail("cannot describe an entry", archive);
}

QByteArray ZipPackageWriter::finish() {
    zip_t* archive = state_->archive;
    if (!archive) throw std::logic_error("zip: the package was finished");
    // Compression and the writes into the target happen inside this call. On failure the archive
    // stays open, which keeps its error text readable and leaves State to discard it. On success
    // libzip has freed it, so the pointer is nulled: State then has nothing to discard, and a
    // later add() or finish() throws logic_error.
    if (zip_close(archive) != 0) fail("cannot write the package", archive);
    state_->archive = nullptr;
    return state_->target.take();
}

struct ZipPackageReader::State {
    zip_t* archive = nullptr;

    ~State() {
        if (archive) zip_discard(archive);
    }
};

ZipPackageReader::ZipPackageReader(const QByteArray& bytes) : state_(std::make_unique<State>()) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    // Failing to make the source and failing to open it both leave archive null with error filled
    // in, so the one branch below reports either.
    if (source) {
        state_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!state_->archive) zip_source_free(source);
    }
    if (!state_->archive) {
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("zip: cannot read the package: " + message);
    }
    zip_error_fini(&error);
}

ZipPackageReader::~ZipPackageReader() = default;

std::optional<qint64> ZipPackageReader::entrySize(const QString& name) const {
    const QByteArray encodedName = name.toUtf8();
    const zip_int64_t index = zip_name_locate(state_->archive, encodedName.constData(), ZIP_FL_ENC_UTF_8);
    // A missing name is an ordinary answer; only an entry that exists but has no usable size
    // throws.
    if (index < 0) return std::nullopt;
    zip_stat_t status;
    zip_stat_init(&status);
    // The size means something only when its valid bit is set, and the upper bound keeps the cast
    // to qint64 from turning negative.
    if (zip_stat_index(state_->archive, static_cast<zip_uint64_t>(index), 0, &status) != 0 ||
        !(status.valid & ZIP_STAT_SIZE) || status.size > static_cast<zip_uint64_t>(INT64_MAX))
        fail("cannot read an entry's size", state_->archive);
    return static_cast<qint64>(status.size);
}

QStringList ZipPackageReader::fileEntries() const {
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(state_->archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* name = zip_get_name(state_->archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
        // An entry whose name cannot be had is left out, whereas ZipFileReader refuses the whole
        // archive.
        if (!name) continue;
        const QString decoded = QString::fromUtf8(name);
        if (!decoded.endsWith(QLatin1Char('/'))) names << decoded;
    }
    return names;
}

QByteArray ZipPackageReader::read(const QString& name, qint64 limit) const {
    const std::optional<qint64> size = entrySize(name);
    if (!size) throw std::runtime_error("zip: no entry " + name.toStdString());
    // Held against the limit before the buffer is allocated.
    if (*size > limit) throw std::runtime_error("zip: entry " + name.toStdString() + " is too large");
    const QByteArray encodedName = name.toUtf8();
    zip_file_t* file = zip_fopen(state_->archive, encodedName.constData(), ZIP_FL_ENC_UTF_8);
    if (!file) fail("cannot open an entry", state_->archive);
    QByteArray bytes(*size, Qt::Uninitialized);
    qint64 done = 0;
    bool failed = false;
    // One byte past the recorded size shows an entry longer than its record.
    char extra = 0;
    // For a recorded size of 5, the loop fills 5 bytes and then asks for 1 more into extra: 0 ends
    // it normally, 1 means the entry is too long. An entry that stops after 3 bytes leaves done at
    // 3 and fails below. Reading up to the 0 also makes libzip compare the checksum, and a
    // mismatch comes back as a negative count.
    while (true) {
        char* target = done < *size ? bytes.data() + done : &extra;
        const zip_uint64_t wanted = done < *size ? static_cast<zip_uint64_t>(*size - done) : 1;
        const zip_int64_t count = zip_fread(file, target, wanted);
        if (count < 0) {
            failed = true;
            break;
        }
        if (count == 0) break;
        if (done >= *size) {
            failed = true;
            break;
        }
        done += count;
    }
    zip_fclose(file);
    if (failed || done != *size) {
        // The partly decompressed content is cleared before the exception drops the buffer.
        eraseBytes(bytes);
        throw std::runtime_error("zip: entry " + name.toStdString() + " is damaged");
    }
    return bytes;
}

}  // namespace quorvel
