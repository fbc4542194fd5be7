#pragma once

#include "PGValue.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace varn {

// A growable block of bytes. Small blocks come from the heap; large ones are
// mapped from the system, so a big result does not stay in the heap's free
// lists once it is dropped. A mapped block is made as large as the buffer
// is expected to grow, because moving a mapping and touching fresh pages
// cost more than the bytes: a dropped buffer's mapped block goes to a
// bounded pool that the next large buffer takes it from, and that gives it
// back to the system when no buffer took it for a few seconds. A mapped
// block's pages are made present a run at a time, just ahead of the writes.
class PageBuffer
{
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;
    PageBuffer(PageBuffer &&other) noexcept;
    PageBuffer &operator=(PageBuffer &&other) noexcept;

    const char *data() const { return m_data; }
    char *data() { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }

    // The size the buffer will likely reach; once it outgrows the heap, its
    // block is mapped at least this large.
    void expect(size_t bytes) { m_expected = bytes; }
    size_t expected() const { return m_expected; }

    // Makes an empty buffer write into `capacity` bytes at `data`, a part of
    // a mapping that someone else owns and keeps alive as long as the
    // buffer, making `step` bytes of it present at a time. Outgrown, the
    // buffer moves to a block of its own.
    void borrow(char *data, size_t capacity, size_t step);

    // `count` more bytes at the end, uninitialised; the pointer stays valid
    // until the next append.
    char *append(size_t count)
    {
        if (m_ready - m_size < count)
            makeReady(m_size + count);
        char *out = m_data + m_size;
        m_size += count;
        return out;
    }

    // Blocks of at least this many bytes are mapped from the system.
    static constexpr size_t mapThreshold = 64 * 1024;
    // How much of a mapped block is made present at a time.
    static constexpr size_t populateStep = 64 * 1024;
    // The most bytes of dropped blocks kept for reuse.
    static constexpr size_t poolLimit = size_t(128) << 20;
    // How long a dropped block is kept for reuse: the pool only pays while
    // fetches follow each other.
    static constexpr std::chrono::milliseconds poolHoldTime{5000};
    // Bytes of dropped blocks kept for reuse now.
    static size_t pooledBytes();
    // Gives the kept blocks back to the system at once.
    static void releasePool();

private:
    void makeReady(size_t needed);
    void reserve(size_t needed);
    void populate(size_t needed);
    void release() noexcept;

    char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    // Bytes from the start that can be written without faulting in pages
    // one at a time: the capacity of a heap block, the populated part of a
    // mapped one.
    size_t m_ready = 0;
    size_t m_expected = 0;
    size_t m_step = populateStep;
    enum class Block : quint8 { heap, mapped, borrowed };
    Block m_block = Block::heap;
};

class PageArena;

// Turns the stored bytes of one column's cells into values. Chosen once per
// column from its type, so no cell looks its type up again.
class ResultCellReader
{
public:
    virtual ~ResultCellReader() = default;
    // `bytes` is never null; `length` is the column's width for a fixed
    // column and the cell's own length for a variable one.
    virtual PGValue value(const char *bytes, qsizetype length) const = 0;
    virtual QString displayText(const char *bytes, qsizetype length) const { return value(bytes, length).displayText(); }
};

// Rows stored column by column, in pages of up to `rowsPerPage` rows. Per
// column and page: a null bitmap (made at the first NULL) and either
// fixed-width values or one run of bytes with the end offset of every
// cell. Values, PGValue and display text are made only when a cell is read.
//
// Written by one thread, then shared read-only: every const member may run
// on any thread at the same time.
class ResultPages
{
public:
    struct Column
    {
        int width = 0; // bytes per cell; 0 for cells of their own length
        std::shared_ptr<const ResultCellReader> reader;
    };

    static constexpr qint64 rowsPerPage = 1 << 16;

    explicit ResultPages(std::vector<Column> columns);
    ~ResultPages();
    ResultPages(const ResultPages &) = delete;
    ResultPages &operator=(const ResultPages &) = delete;

    int columnCount() const { return int(m_columns.size()); }
    qint64 rowCount() const { return m_rowCount; }

    // Writing one row: beginRow(), then for every column in order exactly
    // one of fixedCell(), appendBytes(), appendNull() or appendValue().
    void beginRow();
    // Space for the fixed column's value in the current row.
    char *fixedCell(int column) { return page().columns[column].data.append(size_t(m_columns[column].width)); }
    void appendBytes(int column, const char *bytes, qsizetype length);
    void appendNull(int column);
    // A cell that does not fit its column's layout, kept decoded as it is.
    void appendValue(int column, PGValue value);

    bool isNull(qint64 row, int column) const;
    PGValue value(qint64 row, int column) const;
    QString displayText(qint64 row, int column) const;
    // The bytes of a cell of a variable-width column as they were stored (a
    // null view for NULL); none for a fixed-width column or a cell kept as
    // a value. Valid while the pages live.
    std::optional<QByteArrayView> storedBytes(qint64 row, int column) const;

private:
    struct ColumnPage
    {
        PageBuffer data;
        PageBuffer ends; // variable columns: quint32 end offset per row
        std::vector<quint64> nulls;
    };
    struct Page
    {
        qint64 firstRow = 0;
        qint64 rows = 0;
        std::vector<ColumnPage> columns;
    };
    struct Cell
    {
        const Page *page = nullptr;
        qint64 index = 0; // row within the page
    };

    Page &page() { return m_pages.back(); }
    Cell locate(qint64 row) const;
    static bool nullAt(const ColumnPage &column, qint64 index);
    // The stored bytes of a non-null cell.
    const char *cellBytes(const Cell &cell, int column, qsizetype &length) const;
    const PGValue *exception(qint64 row, int column) const;
    void startPage();
    // Sets how large a variable column's bytes will grow on this page.
    void expectBytes(PageBuffer &data, size_t length) const;
    void appendEmpty(int column);

    std::vector<Column> m_columns;
    // The blocks of the pages after the first; outlives the pages.
    std::unique_ptr<PageArena> m_arena;
    std::vector<Page> m_pages;
    qint64 m_rowCount = 0;
    // The current page holds as many bytes as its offsets can address.
    bool m_pageFull = false;
    // Cells kept as values (appendValue), by row, per column; almost always empty.
    std::vector<std::unordered_map<qint64, PGValue>> m_exceptions;
};

} // namespace varn
