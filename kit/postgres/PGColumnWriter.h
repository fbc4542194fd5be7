#pragma once

#include "core/ResultPages.h"
#include "postgres/PGValueDecoder.h"

#include <memory>

namespace varn {

// Puts the cells of one result column from libpq's buffers into column
// pages, and reads them back. How is chosen once per column from its type,
// domains resolved once: built-in fixed-width types keep their native value,
// text-like types and bytea their bytes, every other type its wire bytes,
// decoded when read. A value read back is exactly what PGValueDecoder gives
// for the same cell.
class PGColumnWriter
{
public:
    PGColumnWriter(std::shared_ptr<const PGValueDecoder> decoder, quint32 typeOID, PGCellFormat format);

    const ResultPages::Column &layout() const { return m_layout; }

    // bytes == nullptr is SQL NULL.
    void write(ResultPages &pages, int column, const char *bytes, qsizetype length) const
    {
        if (!bytes)
            pages.appendNull(column);
        else if (m_store == Store::bytes)
            pages.appendBytes(column, bytes, length);
        else
            writeFixed(pages, column, bytes, length);
    }

private:
    enum class Store : quint8 { bytes, int16, int32, int64, uint32, float4, float8, boolean, uuid, days, micros };

    void writeFixed(ResultPages &pages, int column, const char *bytes, qsizetype length) const;

    std::shared_ptr<const PGValueDecoder> m_decoder;
    quint32 m_typeOID;
    PGCellFormat m_format;
    Store m_store = Store::bytes;
    qsizetype m_wireLength = 0; // bytes the decoder reads for a fixed-width value
    ResultPages::Column m_layout;
};

} // namespace varn
