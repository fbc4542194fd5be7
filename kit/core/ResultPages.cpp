#include "ResultPages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

namespace varn {

namespace {

size_t roundUp(size_t size, size_t unit)
{
    return (size + unit - 1) / unit * unit;
}

size_t roundUpToPages(size_t size)
{
    static const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    return roundUp(size, pageSize);
}

// A page's cells address their bytes with 32-bit offsets; a page that holds
// this much starts no further row (one cell is below 2 GiB, so the offsets
// stay within 4 GiB).
constexpr size_t pageBytesLimit = size_t(1) << 31;

const char emptyCell[1] = {0};

// Larger column blocks are mapped on their own.
constexpr size_t arenaBlockLimit = size_t(64) << 20;

// Mapped blocks of dropped buffers, up to PageBuffer::poolLimit bytes. Their
// pages are present already, so a block taken from here costs neither page
// faults nor a mapping call, and its release no unmapping. A block nobody
// takes within PageBuffer::poolHoldTime goes back to the system, by a
// thread of the pool's own: whether the result that held it was dropped by
// a statement, a closed tab or a workspace already gone.
class BlockPool
{
public:
    using Clock = std::chrono::steady_clock;

    static BlockPool &instance()
    {
        // Never destroyed: a result may be dropped while the program exits.
        static BlockPool *const pool = new BlockPool;
        return *pool;
    }

    // The smallest kept block of at least `size` bytes and at most a few
    // times that, starting at a multiple of `alignment`, or null; `ready` is
    // how much of it is present.
    char *take(size_t size, size_t &capacity, size_t &ready, size_t alignment = 1)
    {
        std::lock_guard lock(m_mutex);
        auto best = m_blocks.end();
        for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it)
            if (it->capacity >= size && it->capacity <= 4 * size
                && reinterpret_cast<std::uintptr_t>(it->data) % alignment == 0
                && (best == m_blocks.end() || it->capacity < best->capacity))
                best = it;
        if (best == m_blocks.end())
            return nullptr;
        char *data = best->data;
        capacity = best->capacity;
        ready = best->ready;
        m_bytes -= capacity;
        *best = m_blocks.back();
        m_blocks.pop_back();
        return data;
    }

    // False when the pool is full; the caller unmaps the block then.
    bool give(char *data, size_t capacity, size_t ready)
    {
        std::lock_guard lock(m_mutex);
        if (m_bytes + capacity > PageBuffer::poolLimit)
            return false;
        if (!m_releaser.joinable()) {
            try {
                m_releaser = std::thread([this] { releaseWhenOld(); });
            } catch (const std::system_error &) {
                return false; // nothing would give the block back
            }
        }
        const bool wasEmpty = m_blocks.empty();
        m_blocks.push_back(Block{data, capacity, ready, Clock::now()});
        m_bytes += capacity;
        // A releaser with blocks waits for the oldest, which this is not.
        if (wasEmpty)
            m_changed.notify_one();
        return true;
    }

    size_t bytes()
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

    void releaseAll()
    {
        std::vector<Block> blocks;
        {
            std::lock_guard lock(m_mutex);
            blocks.swap(m_blocks);
            m_bytes = 0;
        }
        unmap(blocks);
    }

private:
    struct Block
    {
        char *data;
        size_t capacity;
        size_t ready;
        Clock::time_point kept; // when it entered the pool
    };

    static void unmap(const std::vector<Block> &blocks)
    {
        for (const Block &block : blocks)
            munmap(block.data, block.capacity);
    }

    // Runs for the rest of the program, asleep while the pool is empty.
    void releaseWhenOld()
    {
        std::vector<Block> old;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_blocks.empty()) {
                m_changed.wait(lock);
                continue;
            }
            const auto oldest = std::min_element(m_blocks.begin(), m_blocks.end(),
                                                 [](const Block &a, const Block &b) { return a.kept < b.kept; });
            const Clock::time_point due = oldest->kept + PageBuffer::poolHoldTime;
            if (Clock::now() < due) {
                m_changed.wait_until(lock, due);
                continue;
            }
            const Clock::time_point now = Clock::now();
            const auto stays = std::partition(m_blocks.begin(), m_blocks.end(), [&](const Block &block) {
                return block.kept + PageBuffer::poolHoldTime > now;
            });
            old.assign(stays, m_blocks.end());
            m_blocks.erase(stays, m_blocks.end());
            for (const Block &block : old)
                m_bytes -= block.capacity;
            // Unmapping a large block takes a while; takers need not wait.
            lock.unlock();
            unmap(old);
            old.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Block> m_blocks;
    size_t m_bytes = 0;
    std::thread m_releaser; // started with the first kept block
};

void releaseMapped(char *data, size_t capacity, size_t ready)
{
    if (!BlockPool::instance().give(data, capacity, ready))
        munmap(data, capacity);
}

// Huge pages are this large and aligned. A fresh huge page costs one fault
// and one page table entry where 512 small pages cost one each, and on a
// virtual machine those cost many times the writing of the bytes.
constexpr size_t hugePageSize = size_t(2) << 20;

} // namespace

// Large mappings that the column blocks of a result's later pages are cut
// from, one after the other, so that the pages they are written into are
// huge ones where the system offers them. A block stays in its mapping
// until the result is dropped; the mappings then go to the pool.
class PageArena
{
public:
    PageArena() = default;
    PageArena(const PageArena &) = delete;
    PageArena &operator=(const PageArena &) = delete;

    ~PageArena()
    {
        // What was cut is not all present: each block was made present only
        // as far as it was written. Claimed as none, a later taker makes
        // present what it writes instead of taking a fault per page.
        for (const Chunk &chunk : m_chunks)
            releaseMapped(chunk.data, chunk.capacity, 0);
    }

    // `bytes` rounded up to whole pages, or null when no mapping can be had;
    // `populateStep` is how much of it to make present at a time.
    char *cut(size_t bytes, size_t &populateStep)
    {
        bytes = roundUpToPages(bytes);
        // The first mapping with room: small blocks fill the huge page that
        // the last large one left partly written.
        auto chunk = std::find_if(m_chunks.begin(), m_chunks.end(),
                                  [bytes](const Chunk &c) { return c.capacity - c.used >= bytes; });
        if (chunk == m_chunks.end()) {
            if (!addChunk(std::max(roundUp(bytes, hugePageSize), chunkSize)))
                return nullptr;
            chunk = m_chunks.end() - 1;
        }
        char *out = chunk->data + chunk->used;
        chunk->used += bytes;
        populateStep = chunk->huge ? hugePageSize : PageBuffer::populateStep;
        return out;
    }

private:
    static constexpr size_t chunkSize = size_t(32) << 20;

    struct Chunk
    {
        char *data;
        size_t capacity;
        size_t used;
        bool huge; // marked for huge pages, which are made present whole
    };

    bool addChunk(size_t capacity)
    {
        size_t taken = 0;
        size_t ready = 0;
        char *data = BlockPool::instance().take(capacity, taken, ready, hugePageSize);
        bool huge = false;
        if (!data) {
            // Mapped with room to spare, then cut to a huge page's alignment.
            void *mapped = mmap(nullptr, capacity + hugePageSize, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED)
                return false;
            char *start = static_cast<char *>(mapped);
            data = reinterpret_cast<char *>(roundUp(reinterpret_cast<std::uintptr_t>(start), hugePageSize));
            if (data > start)
                munmap(start, size_t(data - start));
            munmap(data + capacity, size_t(start + hugePageSize - data));
            taken = capacity;
#ifdef MADV_HUGEPAGE
            // Where the system offers none, small pages as before.
            huge = madvise(data, capacity, MADV_HUGEPAGE) == 0;
#endif
        }
        m_chunks.push_back(Chunk{data, taken, 0, huge});
        return true;
    }

    std::vector<Chunk> m_chunks;
};

PageBuffer::~PageBuffer()
{
    release();
}

PageBuffer::PageBuffer(PageBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_capacity(std::exchange(other.m_capacity, 0))
    , m_ready(std::exchange(other.m_ready, 0))
    , m_expected(std::exchange(other.m_expected, 0))
    , m_step(std::exchange(other.m_step, populateStep))
    , m_block(std::exchange(other.m_block, Block::heap))
{
}

PageBuffer &PageBuffer::operator=(PageBuffer &&other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_ready = std::exchange(other.m_ready, 0);
        m_expected = std::exchange(other.m_expected, 0);
        m_step = std::exchange(other.m_step, populateStep);
        m_block = std::exchange(other.m_block, Block::heap);
    }
    return *this;
}

size_t PageBuffer::pooledBytes()
{
    return BlockPool::instance().bytes();
}

void PageBuffer::releasePool()
{
    BlockPool::instance().releaseAll();
}

void PageBuffer::release() noexcept
{
    if (m_block == Block::mapped)
        releaseMapped(m_data, m_capacity, m_ready);
    else if (m_block == Block::heap)
        std::free(m_data);
    m_data = nullptr;
    m_size = m_capacity = m_ready = 0;
    m_step = populateStep;
    m_block = Block::heap;
}

void PageBuffer::borrow(char *data, size_t capacity, size_t step)
{
    Q_ASSERT(m_size == 0);
    release();
    m_data = data;
    m_capacity = capacity;
    m_step = step;
    m_block = Block::borrowed;
}

void PageBuffer::makeReady(size_t needed)
{
    if (needed > m_capacity)
        reserve(needed);
    else
        populate(needed);
}

void PageBuffer::populate(size_t needed)
{
    // A mapped block gets its pages a run at a time, just ahead of the
    // writes: making a run of pages present in one call costs much less
    // than a page fault for each, and a block mapped as large as its page
    // may grow takes no memory beyond the run being written. Only mapped
    // and borrowed blocks come here: a heap block is ready up to its
    // capacity.
#ifdef MADV_POPULATE_WRITE
    static std::atomic<bool> unsupported = false;
    if (unsupported.load(std::memory_order_relaxed)) {
        m_ready = m_capacity;
        return;
    }
    // Runs end at multiples of the step in the address space: where the
    // step is a huge page, a run is the huge page that the write touches.
    const auto start = reinterpret_cast<std::uintptr_t>(m_data);
    const size_t end = std::min(m_capacity, size_t(roundUp(start + needed, m_step) - start));
    if (end > m_ready && madvise(m_data + m_ready, end - m_ready, MADV_POPULATE_WRITE) != 0) {
        // An older kernel, or no memory for the whole run now: the pages
        // fault in as they are written.
        if (errno == EINVAL)
            unsupported.store(true, std::memory_order_relaxed);
        m_ready = m_capacity;
        return;
    }
    m_ready = std::max(m_ready, end);
#else
    // C library headers older than glibc 2.35: the pages fault in as they
    // are written.
    (void)needed;
    m_ready = m_capacity;
#endif
}

void PageBuffer::reserve(size_t needed)
{
    size_t capacity = std::max({needed, m_capacity * 2, size_t(256)});
    if (capacity < mapThreshold && m_block == Block::heap) {
        void *grown = std::realloc(m_data, capacity);
        if (!grown)
            throw std::bad_alloc();
        m_data = static_cast<char *>(grown);
        m_capacity = m_ready = capacity;
        return;
    }
    capacity = roundUpToPages(std::max(capacity, m_expected));
    size_t taken = 0;
    size_t ready = 0;
    char *grown = BlockPool::instance().take(capacity, taken, ready);
    if (!grown && m_block == Block::mapped) {
        void *moved = mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            throw std::bad_alloc();
        m_data = static_cast<char *>(moved);
        m_capacity = capacity;
        populate(needed);
        return;
    }
    if (!grown) {
        void *mapped = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        grown = static_cast<char *>(mapped);
        taken = capacity;
    }
    char *old = std::exchange(m_data, grown);
    const size_t oldCapacity = std::exchange(m_capacity, taken);
    const size_t oldReady = std::exchange(m_ready, ready);
    const Block oldBlock = std::exchange(m_block, Block::mapped);
    m_step = populateStep;
    populate(needed);
    if (m_size > 0)
        std::memcpy(m_data, old, m_size);
    if (oldBlock == Block::mapped)
        releaseMapped(old, oldCapacity, oldReady);
    else if (oldBlock == Block::heap)
        std::free(old);
}

ResultPages::ResultPages(std::vector<Column> columns)
    : m_columns(std::move(columns))
    , m_exceptions(m_columns.size())
{
}

ResultPages::~ResultPages() = default;

void ResultPages::startPage()
{
    Page next;
    next.firstRow = m_rowCount;
    next.columns.resize(m_columns.size());
    // The blocks to cut from the arena and their sizes.
    std::vector<std::pair<size_t, PageBuffer *>> blocks;
    for (size_t column = 0; column < m_columns.size(); ++column) {
        ColumnPage &cells = next.columns[column];
        const size_t width = size_t(m_columns[column].width);
        if (width > 0) {
            cells.data.expect(width * rowsPerPage);
            blocks.emplace_back(cells.data.expected(), &cells.data);
            continue;
        }
        cells.ends.expect(sizeof(quint32) * rowsPerPage);
        blocks.emplace_back(cells.ends.expected(), &cells.ends);
        // Pages of one result hold much the same bytes.
        if (!m_pages.empty()) {
            const size_t before = m_pages.back().columns[column].data.size();
            cells.data.expect(before / 8 * 9);
            // What is cut and not written is held all the same, where the
            // pages around it are written: less room to spare there.
            blocks.emplace_back(before / 16 * 17, &cells.data);
        }
    }
    // A result that filled a page likely fills more: its later pages are
    // cut from the arena. The first is not, so that a small result holds
    // no huge page. Small blocks first: a last page with few rows then
    // touches fewer huge pages.
    if (!m_pages.empty()) {
        if (!m_arena)
            m_arena = std::make_unique<PageArena>();
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[size, buffer] : blocks)
            if (size >= PageBuffer::mapThreshold && size <= arenaBlockLimit)
                if (size_t step = 0; char *block = m_arena->cut(size, step))
                    buffer->borrow(block, roundUpToPages(size), step);
    }
    m_pages.push_back(std::move(next));
    m_pageFull = false;
}

void ResultPages::beginRow()
{
    if (m_pages.empty() || page().rows == rowsPerPage || m_pageFull)
        startPage();
    ++page().rows;
    ++m_rowCount;
}

void ResultPages::appendBytes(int column, const char *bytes, qsizetype length)
{
    ColumnPage &cells = page().columns[column];
    if (length > 0) {
        if (cells.data.capacity() - cells.data.size() < size_t(length))
            expectBytes(cells.data, size_t(length));
        std::memcpy(cells.data.append(size_t(length)), bytes, size_t(length));
        m_pageFull = m_pageFull || cells.data.size() >= pageBytesLimit;
    }
    const quint32 end = quint32(cells.data.size());
    std::memcpy(cells.ends.append(sizeof end), &end, sizeof end);
}

void ResultPages::expectBytes(PageBuffer &data, size_t length) const
{
    // The page's rows so far, scaled to a full page, with room to spare;
    // a few large first cells do not make it reserve the world.
    const size_t needed = data.size() + length;
    const size_t rows = size_t(std::max<qint64>(1, m_pages.back().rows));
    const size_t estimate = needed * size_t(rowsPerPage) / rows / 8 * 9;
    data.expect(std::max(data.expected(), std::min({estimate, needed * 16, pageBytesLimit})));
}

void ResultPages::appendEmpty(int column)
{
    if (m_columns[column].width > 0)
        std::memset(fixedCell(column), 0, size_t(m_columns[column].width));
    else
        appendBytes(column, nullptr, 0);
}

void ResultPages::appendNull(int column)
{
    Page &current = page();
    std::vector<quint64> &nulls = current.columns[column].nulls;
    if (nulls.empty())
        nulls.resize(rowsPerPage / 64);
    const qint64 index = current.rows - 1;
    nulls[size_t(index / 64)] |= quint64(1) << (index % 64);
    appendEmpty(column);
}

void ResultPages::appendValue(int column, PGValue value)
{
    if (value.isNull()) {
        appendNull(column);
        return;
    }
    m_exceptions[column].insert_or_assign(m_rowCount - 1, std::move(value));
    appendEmpty(column);
}

ResultPages::Cell ResultPages::locate(qint64 row) const
{
    Q_ASSERT(row >= 0 && row < m_rowCount);
    // Pages are full but where very large cells closed one early.
    size_t guess = size_t(row / rowsPerPage);
    if (guess >= m_pages.size() || m_pages[guess].firstRow > row || m_pages[guess].firstRow + m_pages[guess].rows <= row) {
        const auto after = std::upper_bound(m_pages.begin(), m_pages.end(), row,
                                            [](qint64 r, const Page &p) { return r < p.firstRow; });
        guess = size_t(after - m_pages.begin()) - 1;
    }
    const Page &found = m_pages[guess];
    return Cell{&found, row - found.firstRow};
}

bool ResultPages::nullAt(const ColumnPage &column, qint64 index)
{
    return !column.nulls.empty() && (column.nulls[size_t(index / 64)] >> (index % 64)) & 1;
}

const PGValue *ResultPages::exception(qint64 row, int column) const
{
    const auto &cells = m_exceptions[size_t(column)];
    if (cells.empty())
        return nullptr;
    const auto it = cells.find(row);
    return it == cells.end() ? nullptr : &it->second;
}

const char *ResultPages::cellBytes(const Cell &cell, int column, qsizetype &length) const
{
    const ColumnPage &cells = cell.page->columns[size_t(column)];
    const int width = m_columns[size_t(column)].width;
    if (width > 0) {
        length = width;
        return cells.data.data() + cell.index * width;
    }
    const auto *ends = reinterpret_cast<const quint32 *>(cells.ends.data());
    const quint32 start = cell.index == 0 ? 0 : ends[cell.index - 1];
    length = qsizetype(ends[cell.index] - start);
    return length > 0 ? cells.data.data() + start : emptyCell;
}

bool ResultPages::isNull(qint64 row, int column) const
{
    const Cell cell = locate(row);
    return nullAt(cell.page->columns[size_t(column)], cell.index);
}

PGValue ResultPages::value(qint64 row, int column) const
{
    const Cell cell = locate(row);
    if (nullAt(cell.page->columns[size_t(column)], cell.index))
        return PGValue::null();
    if (const PGValue *kept = exception(row, column))
        return *kept;
    qsizetype length = 0;
    const char *bytes = cellBytes(cell, column, length);
    return m_columns[size_t(column)].reader->value(bytes, length);
}

QString ResultPages::displayText(qint64 row, int column) const
{
    const Cell cell = locate(row);
    if (nullAt(cell.page->columns[size_t(column)], cell.index))
        return PGValue::null().displayText();
    if (const PGValue *kept = exception(row, column))
        return kept->displayText();
    qsizetype length = 0;
    const char *bytes = cellBytes(cell, column, length);
    return m_columns[size_t(column)].reader->displayText(bytes, length);
}

std::optional<QByteArrayView> ResultPages::storedBytes(qint64 row, int column) const
{
    if (m_columns[size_t(column)].width > 0)
        return std::nullopt;
    const Cell cell = locate(row);
    if (nullAt(cell.page->columns[size_t(column)], cell.index))
        return QByteArrayView();
    if (exception(row, column))
        return std::nullopt;
    qsizetype length = 0;
    const char *bytes = cellBytes(cell, column, length);
    return QByteArrayView(bytes, length);
}

} // namespace varn
