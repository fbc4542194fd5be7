/*
 * Reads one length-prefixed string from SSH wire data and moves the caller's offset past it.
 */
#include "SSHWireString.h"

namespace varn {

std::optional<QByteArray> takeSSHString(const QByteArray &data, qsizetype &offset)
{
    if (offset < 0 || data.size() - offset < 4)
        return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + offset);
    const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    // The check is done in 64 bits so a length close to 4 GiB cannot wrap around. On failure the
    // offset is left unchanged.
    if (quint64(data.size() - offset - 4) < length)
        return std::nullopt;
    offset += 4;
    QByteArray value = data.mid(offset, qsizetype(length));
    offset += qsizetype(length);
    return value;
}

} // namespace varn
