/*
 * Two Base64 decoders that share one character table. decodeStrictBase64 only checks the text and
 * leaves decoding to Qt. decodeBase64AsOpenSSH decodes six bits at a time itself, so it can skip
 * white space and enforce the padding rules.
 */
#include "StrictBase64.h"

namespace varn {

namespace {

// The value of a Base64 character, -1 for any other.
int base64Value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z')
        return u - u'A';
    if (u >= u'a' && u <= u'z')
        return u - u'a' + 26;
    if (u >= u'0' && u <= u'9')
        return u - u'0' + 52;
    if (u == u'+')
        return 62;
    if (u == u'/')
        return 63;
    return -1;
}

// The white space of C's isspace() in the "C" locale.
bool isCSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

} // namespace

std::optional<QByteArray> decodeStrictBase64(QStringView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // At most two trailing "=" count as padding; an "=" anywhere else fails the character check
    // below.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == u'=')
        ++padding;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (base64Value(text[i]) < 0)
            return std::nullopt;
    }
    // By now the text holds only alphabet characters and at most two trailing "=".
    return QByteArray::fromBase64(text.toLatin1());
}

std::optional<QByteArray> decodeBase64AsOpenSSH(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 3 / 4);
    quint32 bits = 0;
    int bitCount = 0;
    int quadPosition = 0;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        if (isCSpace(text[i]))
            continue;
        if (text[i] == u'=')
            break;
        const int value = base64Value(text[i]);
        if (value < 0)
            return std::nullopt;
        // Each character adds 6 bits, and a byte is written once 8 are waiting. For example, "QQ"
        // gives 12 bits, 0x41 is written, and the 4 bits left over are zero.
        bits = (bits << 6) | quint32(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(char((bits >> bitCount) & 0xff));
        }
        // Only the bits not yet written are kept, which is at most 6.
        bits &= (1u << bitCount) - 1;
        quadPosition = (quadPosition + 1) % 4;
    }
    // Without padding, the text must end after a complete group of four characters.
    if (i == text.size())
        return quadPosition == 0 ? std::optional<QByteArray>(bytes) : std::nullopt;

    // At the padding: one "=" after three characters, two after two.
    if (quadPosition < 2)
        return std::nullopt;
    ++i;
    // A group with two characters needs a second "=". White space may come between the two.
    if (quadPosition == 2) {
        while (i < text.size() && isCSpace(text[i]))
            ++i;
        if (i == text.size() || text[i] != u'=')
            return std::nullopt;
        ++i;
    }
    for (; i < text.size(); ++i) {
        if (!isCSpace(text[i]))
            return std::nullopt;
    }
    // The unused bits must be zero: "QR==" leaves a 1 bit behind and is refused.
    if (bits != 0)
        return std::nullopt;
    return bytes;
}

} // namespace varn
