/*
 * Cuts an image's rows into bands, filters and deflates them in parallel, and joins the pieces
 * into one zlib stream. Workers take band indices from a shared counter and fill a ring of slots,
 * while the calling thread passes the slots to `emit` in index order. A band filters the rows just
 * above it again to build its dictionary, so it never waits for another band's output. The first
 * piece carries the zlib header and the last the combined checksum. One mutex guards the counters
 * and the `done` flags; with a single thread the same steps run without it.
 */
#include "png_deflate_bands.h"

#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace image_io {

namespace {

constexpr size_t kDictionaryBytes = 32768;  // deflate's window

// One raw deflate stream, reset for each band.
class Deflater {
public:
    Deflater() = default;
    ~Deflater() {
        if (ready_) deflateEnd(&stream_);
    }
    // zlib's internal state points back to `stream_`, so the stream must stay at the address Init
    // gave it. Deleting the copies also rules out implicit moves.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    bool Init(int level, int strategy) {
        // Negative window bits: raw deflate; the zlib wrapper is written once for all bands.
        ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, strategy) == Z_OK;
        return ready_;
    }
    z_stream& stream() { return stream_; }

private:
    // Zeroed because deflateInit2 reads the allocator fields, where null selects zlib's own
    // allocator.
    z_stream stream_{};
    bool ready_ = false;
};

// What one thread reuses from band to band.
struct Workspace {
    Deflater deflater;
    std::vector<uint8_t> filtered, rowA, rowB, scratch;
};

struct Band {
    std::vector<uint8_t> out;  // its piece of the zlib stream
    uLong adler = 1;           // of its filtered bytes
    size_t inputBytes = 0;
    // `done` is guarded by the mutex in DeflateRowBands. `failed` and the output are written
    // before `done` is set, so a thread that sees it set under the lock may read them.
    bool done = false, failed = false;
};

// Shared read-only by the workers. The pointers borrow DeflateRowBands's arguments, which outlive
// the threads because it joins them before returning.
struct Job {
    uint32_t height;
    size_t rowBytes, bytesPerPixel, bandRows, bands;
    const std::function<void(uint32_t, uint8_t*)>* fileRow;
    const DeflateBandsOptions* options;
};

// The top two bits hint at the level; the low five make both header bytes, read big-endian, a
// multiple of 31. Level 6 gives 0x80, and 0x7880 leaves 3 modulo 31, so 28 is added and the byte
// becomes 0x9C. The addend is at most 31, so it never reaches the preset-dictionary bit, 0x20.
uint8_t ZlibHeaderFlags(int level) {
    const unsigned cmf = 0x78;  // deflate, 32 KiB window
    const unsigned levelBits = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = levelBits << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    return static_cast<uint8_t>(flg);
}

// Filters band `index` with the rows before it that make its dictionary,
// and deflates it. Throws std::bad_alloc.
bool CompressBand(const Job& job, size_t index, Band& band, Workspace& work) {
    const size_t filteredRow = job.rowBytes + 1;
    const uint32_t first = static_cast<uint32_t>(index * job.bandRows);
    const uint32_t end = static_cast<uint32_t>(
        first + job.bandRows < job.height ? first + job.bandRows : job.height);
    // Enough whole rows to cover the window, but no more than exist above the band. With rowBytes
    // 3000 a filtered row takes 3001 bytes, so 11 rows (33011 bytes) are filtered again.
    const size_t tailRows =
        first == 0 ? 0
                   : std::min<size_t>(first, (kDictionaryBytes + filteredRow - 1) / filteredRow);
    const uint32_t from = first - static_cast<uint32_t>(tailRows);

    work.filtered.resize((end - from) * filteredRow);
    work.rowA.resize(job.rowBytes);
    work.rowB.resize(job.rowBytes);
    if (job.options->filter == PngFilter::Adaptive) work.scratch.resize(4 * job.rowBytes);
    const uint8_t* previous = nullptr;
    // Filtering needs the raw row above, so the first dictionary row needs one more row read,
    // which is not itself filtered here.
    if (from > 0) {
        (*job.fileRow)(from - 1, work.rowA.data());
        previous = work.rowA.data();
    }
    for (uint32_t y = from; y < end; ++y) {
        // The two buffers alternate, so `previous` stays intact while the next row is read.
        uint8_t* row = previous == work.rowA.data() ? work.rowB.data() : work.rowA.data();
        (*job.fileRow)(y, row);
        FilterPngRow(job.options->filter, row, previous, job.rowBytes, job.bytesPerPixel,
                     work.filtered.data() + (y - from) * filteredRow, work.scratch.data());
        previous = row;
    }

    const uint8_t* input = work.filtered.data() + tailRows * filteredRow;
    band.inputBytes = (end - first) * filteredRow;
    // Leaves out the dictionary rows, which the bands they belong to count in their own checksums.
    band.adler = adler32_z(1, input, band.inputBytes);

    z_stream& stream = work.deflater.stream();
    if (deflateReset(&stream) != Z_OK) return false;
    // The dictionary is the bytes directly in front of `input`, at most the last 32768 of them. It
    // has to follow the reset, which discards the history of the band before.
    const size_t dictionaryBytes = std::min(kDictionaryBytes, tailRows * filteredRow);
    if (dictionaryBytes > 0 && deflateSetDictionary(&stream, input - dictionaryBytes,
                                                    static_cast<uInt>(dictionaryBytes)) != Z_OK)
        return false;

    const bool firstBand = index == 0, lastBand = index + 1 == job.bands;
    const size_t header = firstBand ? 2 : 0;
    band.out.resize(header + deflateBound(&stream, band.inputBytes) + 16);
    if (firstBand) {
        band.out[0] = 0x78;
        band.out[1] = ZlibHeaderFlags(job.options->level);
    }
    stream.next_in = const_cast<Bytef*>(input);  // zlib only reads it
    size_t inputLeft = band.inputBytes;
    size_t produced = header;
    // The last band finishes the stream; the others end on a byte boundary
    // with a sync flush, where the next band's bytes can follow.
    const int flush = lastBand ? Z_FINISH : Z_SYNC_FLUSH;
    // avail_in and avail_out are uInt, so both sides advance in steps of at most 1 GiB. zlib moves
    // next_in itself, but next_out is set each round because a resize can move the buffer. The
    // flush is requested only with the final piece of input.
    for (;;) {
        const uInt chunk =
            inputLeft > (uInt{1} << 30) ? (uInt{1} << 30) : static_cast<uInt>(inputLeft);
        stream.avail_in = chunk;
        const size_t room = band.out.size() - produced;
        stream.next_out = band.out.data() + produced;
        stream.avail_out = room > (uInt{1} << 30) ? (uInt{1} << 30) : static_cast<uInt>(room);
        const uInt outBefore = stream.avail_out;
        const int result = deflate(&stream, chunk == inputLeft ? flush : Z_NO_FLUSH);
        produced += outBefore - stream.avail_out;
        inputLeft -= chunk - stream.avail_in;
        if (result == Z_STREAM_ERROR) return false;
        if (result == Z_STREAM_END) break;
        // A sync flush is complete only when output space is left over. A full buffer may mean
        // pending bytes, so it is enlarged and deflate called again with the same flush. The last
        // band leaves through Z_STREAM_END instead.
        if (inputLeft == 0 && stream.avail_out > 0 && flush == Z_SYNC_FLUSH) break;
        if (stream.avail_out == 0) band.out.resize(band.out.size() * 2);
    }
    band.out.resize(produced);
    return true;
}

void AppendBigEndian32(std::vector<uint8_t>& out, uLong value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

unsigned AvailableThreads() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // Used when the affinity call fails; hardware_concurrency may return 0 for unknown.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

bool DeflateRowBands(uint32_t height, size_t rowBytes, size_t bytesPerPixel,
                     const std::function<void(uint32_t, uint8_t*)>& fileRow,
                     const DeflateBandsOptions& options,
                     const std::function<bool(const uint8_t*, size_t)>& emit, std::string& error) {
    Job job;
    job.height = height;
    job.rowBytes = rowBytes;
    job.bytesPerPixel = bytesPerPixel;
    // Rounds up to whole rows, at least one: 262144 bytes at rowBytes 3000 give 88 rows. The
    // thread count must stay out of this, or the output would vary with it.
    job.bandRows = std::max<size_t>(1, (options.bandBytes + rowBytes) / (rowBytes + 1));
    job.bands = (height + job.bandRows - 1) / job.bandRows;
    job.fileRow = &fileRow;
    job.options = &options;
    if (job.bands == 0) {
        error = "no rows";
        return false;
    }

    const size_t threadCount = std::max<size_t>(1, std::min<size_t>(options.threads, job.bands));
    // Two bands per thread in flight: a thread finding its next band's slot
    // still unwritten waits, which bounds memory whatever the image size.
    const size_t window = threadCount == 1 ? 1 : 2 * threadCount;
    std::vector<Band> slots(window);
    std::vector<Workspace> workspaces(threadCount);
    for (Workspace& work : workspaces) {
        if (!work.deflater.Init(options.level, options.strategy)) {
            error = "out of memory";
            return false;
        }
    }

    // 1 is the Adler-32 of no data. Only the calling thread runs `write`, so this and `error` need
    // no lock.
    uLong adler = 1;
    // Hands band `index`, complete, to `emit`; false to stop.
    auto write = [&](size_t index, Band& band) {
        if (band.failed) {
            error = "out of memory";
            return false;
        }
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.inputBytes));
        if (index + 1 == job.bands) AppendBigEndian32(band.out, adler);
        if (!emit(band.out.data(), band.out.size())) {
            error.clear();
            return false;
        }
        return true;
    };
    // Turns bad_alloc into the `failed` flag, because an exception leaving a thread's function
    // would terminate the process.
    auto compress = [&](size_t index, Band& band, Workspace& work) {
        try {
            band.failed = !CompressBand(job, index, band, work);
        } catch (const std::bad_alloc&) {
            band.failed = true;
        }
    };

    if (threadCount == 1) {
        for (size_t index = 0; index < job.bands; ++index) {
            compress(index, slots[0], workspaces[0]);
            if (!write(index, slots[0])) return false;
        }
        return true;
    }

    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, written = 0;
    bool stop = false;
    auto worker = [&](Workspace& work) {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            // Band `index` reuses the slot of band `index - window`, so it may start only once
            // that one is written. With 4 threads the window is 8, and band 8 waits for band 0 to
            // leave slot 0.
            changed.wait(lock,
                         [&] { return stop || next >= job.bands || next < written + window; });
            if (stop || next >= job.bands) return;
            const size_t index = next++;
            Band& band = slots[index % window];
            lock.unlock();
            compress(index, band, work);
            lock.lock();
            band.done = true;
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    bool ok = true;
    try {
        threads.reserve(threadCount);
        for (size_t i = 0; i < threadCount; ++i)
            threads.emplace_back(worker, std::ref(workspaces[i]));
    } catch (const std::system_error&) {
        // Fewer threads than asked for still finish the job; none at all
        // is reported below.
    } catch (const std::bad_alloc&) {
    }
    if (threads.empty()) {
        error = "cannot start threads";
        ok = false;
    }
    for (size_t index = 0; ok && index < job.bands; ++index) {
        Band& band = slots[index % window];
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return band.done; });
        }
        // Runs without the lock, so workers go on compressing while `emit` writes.
        ok = write(index, band);
        std::lock_guard<std::mutex> lock(mutex);
        // Cleared before `written` grows, both under the lock; otherwise the slot's next band
        // could be taken for finished while still in work.
        band.done = false;
        ++written;
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Reached on success and failure alike. Waiting workers wake and leave, and one busy with
        // a band finishes it first; the joins keep the slots and the mutex alive until then.
        stop = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    return ok;
}

}  // namespace image_io
