/* SHA-1 (FIPS 180-4), for one question only: whether git stored a page's
 * text byte for byte, which it did when the object name it reports is the
 * name of a blob of exactly those bytes.  Nothing here protects anything. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "wikidb_sha1.h"

namespace {

uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

class sha1 {
public:
    void update(std::string_view bytes)
    {
        for (unsigned char c : bytes) {
            block_[fill_++] = c;
            if (fill_ == 64) compress();
        }
        length_ += bytes.size();
    }

    /* Pads, finishes and writes the digest as 40 lower-case hex digits. */
    void hex(char out[41])
    {
        const uint64_t bits = length_ * 8;
        block_[fill_++] = 0x80;
        if (fill_ > 56) {
            while (fill_ < 64) block_[fill_++] = 0;
            compress();
        }
        while (fill_ < 56) block_[fill_++] = 0;
        for (int i = 7; i >= 0; i--) block_[fill_++] = static_cast<unsigned char>(bits >> (8 * i));
        compress();
        for (int i = 0; i < 5; i++) snprintf(out + 8 * i, 9, "%08x", h_[i]);
    }

private:
    void compress()
    {
        uint32_t w[80];
        for (int i = 0; i < 16; i++)
            w[i] = static_cast<uint32_t>(block_[4 * i]) << 24 |
                   static_cast<uint32_t>(block_[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
        for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
        for (int i = 0; i < 80; i++) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        fill_ = 0;
    }

    uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    unsigned char block_[64] = {};
    size_t fill_ = 0;
    uint64_t length_ = 0;
};

} // namespace

void blob_object_name(std::string_view bytes, char out[41])
{
    char header[32];
    const int n = snprintf(header, sizeof header, "blob %zu", bytes.size());
    sha1 s;
    s.update(std::string_view(header, static_cast<size_t>(n) + 1)); /* with its NUL */
    s.update(bytes);
    s.hex(out);
}
