/*
 * Runs AES through combined 32-bit lookup tables and builds on it CBC and the padded form with the
 * iv in front. A block is held as four big-endian words, one per state column; the constructor
 * expands the key, the block functions change the words in place, and the CBC functions convert
 * between bytes and words. The tables are shared by all instances, while round keys belong to one
 * object. Decryption needs a second key schedule, which cbcDecrypt derives before its first block,
 * so decryptBlock must not be reached without it.
 */
#include "pdf_objects/crypto/aes.h"

#include <stdexcept>

namespace pdf {

namespace {

// The bit shifted out at the top is folded back in with 0x1B: 0x57 gives 0xAE, and 0x80 gives
// 0x1B.
std::uint8_t xtime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    // Each set bit of b adds (XORs) the matching doubling of a, so b = 3 gives a ^ xtime(a).
    while (b) {
        if (b & 1) product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

// Bits pushed past bit 7 return through the right shift and the cast drops the rest: 0x81 by 1
// gives 0x03.
std::uint8_t rotl8(std::uint8_t x, int n) {
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// n must stay within 1..31, as shifting a 32-bit word by 32 is undefined.
std::uint32_t rotr32(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void storeWord(std::uint32_t word, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(word >> 24);
    out[1] = static_cast<std::uint8_t>(word >> 16);
    out[2] = static_cast<std::uint8_t>(word >> 8);
    out[3] = static_cast<std::uint8_t>(word);
}

void checkCbcArguments(ByteView iv, ByteView data) {
    if (iv.size() != 16) throw std::invalid_argument("Aes: the initialisation vector must be 16 bytes");
    // Empty data passes, and the CBC loops then return an empty result.
    if (data.size() % 16 != 0) throw std::invalid_argument("Aes: CBC data must be whole 16-byte blocks");
}

}  // namespace

// te joins SubBytes and MixColumns for one byte, td the inverse pair. The first index is the row
// the byte comes from, so a round costs four lookups per column.
struct Aes::Tables {
    std::array<std::uint8_t, 256> sbox;
    std::array<std::uint8_t, 256> invSbox;
    std::array<std::array<std::uint32_t, 256>, 4> te;
    std::array<std::array<std::uint32_t, 256>, 4> td;
};

// Built at first use rather than stored as literals; a function-local static is
// initialised exactly once even when two threads get here together.
const Aes::Tables& Aes::tables() {
    static const Tables t = [] {
        Tables t{};
        _buildSbox(t.sbox);
        // The S-box is a permutation, so this fills every entry. It has to come before td, which
        // is built from invSbox.
        for (int i = 0; i < 256; ++i) t.invSbox[t.sbox[i]] = static_cast<std::uint8_t>(i);
        t.te[0] = _roundTable(t.sbox, 2, 1, 1, 3);
        t.td[0] = _roundTable(t.invSbox, 14, 9, 13, 11);
        for (int k = 1; k < 4; ++k) {
            for (int i = 0; i < 256; ++i) {
                // The column for row k is that of row 0 moved down k bytes: te[0][0] is 0xC66363A5
                // and te[1][0] is 0xA5C66363.
                t.te[k][i] = rotr32(t.te[0][i], 8 * k);
                t.td[k][i] = rotr32(t.td[0][i], 8 * k);
            }
        }
        return t;
    }();
    return t;
}

void Aes::_buildSbox(std::array<std::uint8_t, 256>& sbox) {
    // p runs through every non-zero element as powers of 3; q runs through their
    // inverses as powers of 0xF6 = 3^-1, so q = p^-1 at every step.
    std::uint8_t p = 1;
    std::uint8_t q = 1;
    // The test comes last because p starts at 1, the value that also ends the cycle; sbox[1] is
    // filled in the final step.
    do {
        p = gmul(p, 3);
        q = gmul(q, 0xF6);
        // For p = 1, q is 1 and the rotations XOR to 0x1F, so sbox[1] is 0x1F ^ 0x63 = 0x7C.
        sbox[p] = static_cast<std::uint8_t>(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and is no power of 3, so the loop cannot reach it; only the constant
    // remains.
    sbox[0] = 0x63;
}

// Packs the four products of a box entry into one column, with a in the top byte and d in the
// lowest.
std::array<std::uint32_t, 256> Aes::_roundTable(const std::array<std::uint8_t, 256>& box, std::uint8_t a,
                                                std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    std::array<std::uint32_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t s = box[i];
        table[i] = (std::uint32_t(gmul(a, s)) << 24) | (std::uint32_t(gmul(b, s)) << 16) |
                   (std::uint32_t(gmul(c, s)) << 8) | gmul(d, s);
    }
    return table;
}

std::uint32_t Aes::_subWord(std::uint32_t word) {
    const auto& s = tables().sbox;
    return (std::uint32_t(s[word >> 24]) << 24) | (std::uint32_t(s[(word >> 16) & 0xFF]) << 16) |
           (std::uint32_t(s[(word >> 8) & 0xFF]) << 8) | s[word & 0xFF];
}

// Reads four bytes, most significant first, whatever the machine's byte order; storeWord is the
// reverse. The caller guarantees that four bytes are there.
std::uint32_t Aes::_ivWord(const std::uint8_t* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           bytes[3];
}

Aes::Aes(ByteView key) {
    if (key.size() != 16 && key.size() != 24 && key.size() != 32)
        throw std::invalid_argument("Aes: the key must be 16, 24 or 32 bytes");
    // 16 bytes give 4 + 6 = 10 rounds and 32 give 14. This must precede _expandKey, which takes
    // its word count from _rounds.
    _rounds = static_cast<int>(key.size() / 4 + 6);
    _expandKey(key);
}

void Aes::_expandKey(ByteView key) {
    const int nk = static_cast<int>(key.size() / 4);
    // 44, 52 or 60 words; the largest fills RoundKeys exactly.
    const int total = 4 * (_rounds + 1);
    for (int i = 0; i < nk; ++i) _encryptKeys[i] = _ivWord(key.data() + 4 * i);
    std::uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        std::uint32_t temp = _encryptKeys[i - 1];
        if (i % nk == 0) {
            // Rotating right by 24 bits is a left rotation by one byte.
            temp = _subWord(rotr32(temp, 24)) ^ (std::uint32_t(rcon) << 24);
            // Doubling in the field takes the constant from 0x80 to 0x1B, which a 16-byte key
            // reaches at its ninth step.
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys get this extra substitution, at i = 12, 20 and so on.
            temp = _subWord(temp);
        }
        _encryptKeys[i] = _encryptKeys[i - nk] ^ temp;
    }
}

// Reverses the order of the round keys and passes the inner ones through InvMixColumns, which lets
// decryptBlock use the same table-driven round shape as encryptBlock.
void Aes::_equivalentInverseKeys() {
    const Tables& t = tables();
    const int nr = _rounds;
    for (int w = 0; w < 4; ++w) {
        // The outermost keys are only swapped, not transformed: with 10 rounds, words 40..43
        // become 0..3.
        _decryptKeys[w] = _encryptKeys[4 * nr + w];
        _decryptKeys[4 * nr + w] = _encryptKeys[w];
    }
    for (int r = 1; r < nr; ++r) {
        for (int w = 0; w < 4; ++w) {
            std::uint32_t k = _encryptKeys[4 * (nr - r) + w];
            // Td[S[b]] is b times the InvMixColumns coefficients.
            _decryptKeys[4 * r + w] = t.td[0][t.sbox[k >> 24]] ^ t.td[1][t.sbox[(k >> 16) & 0xFF]] ^
                                      t.td[2][t.sbox[(k >> 8) & 0xFF]] ^ t.td[3][t.sbox[k & 0xFF]];
        }
    }
    _haveDecryptKeys = true;
}

void Aes::encryptBlock(std::uint32_t s[4]) const {
    const Tables& t = tables();
    const std::uint32_t* rk = _encryptKeys.data();
    std::uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
    const auto& te0 = t.te[0];
    const auto& te1 = t.te[1];
    const auto& te2 = t.te[2];
    const auto& te3 = t.te[3];
    for (int r = 1; r < _rounds; ++r) {
        rk += 4;
        // ShiftRows is in the choice of words: row k is read from the column k places to the
        // right.
        std::uint32_t t0 = te0[s0 >> 24] ^ te1[(s1 >> 16) & 0xFF] ^ te2[(s2 >> 8) & 0xFF] ^ te3[s3 & 0xFF] ^ rk[0];
        std::uint32_t t1 = te0[s1 >> 24] ^ te1[(s2 >> 16) & 0xFF] ^ te2[(s3 >> 8) & 0xFF] ^ te3[s0 & 0xFF] ^ rk[1];
        std::uint32_t t2 = te0[s2 >> 24] ^ te1[(s3 >> 16) & 0xFF] ^ te2[(s0 >> 8) & 0xFF] ^ te3[s1 & 0xFF] ^ rk[2];
        std::uint32_t t3 = te0[s3 >> 24] ^ te1[(s0 >> 16) & 0xFF] ^ te2[(s1 >> 8) & 0xFF] ^ te3[s2 & 0xFF] ^ rk[3];
        // Stored only now, because each new word reads all four old ones.
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& sb = t.sbox;
    // The last round has no MixColumns, so it uses the plain S-box instead of te.
    auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
        return ((std::uint32_t(sb[a >> 24]) << 24) | (std::uint32_t(sb[(b >> 16) & 0xFF]) << 16) |
                (std::uint32_t(sb[(c >> 8) & 0xFF]) << 8) | sb[d & 0xFF]) ^
               k;
    };
    s[0] = last(s0, s1, s2, s3, rk[0]);
    s[1] = last(s1, s2, s3, s0, rk[1]);
    s[2] = last(s2, s3, s0, s1, rk[2]);
    s[3] = last(s3, s0, s1, s2, rk[3]);
}

void Aes::decryptBlock(std::uint32_t s[4]) const {
    const Tables& t = tables();
    const std::uint32_t* rk = _decryptKeys.data();
    std::uint32_t s0 = s[0] ^ rk[0], s1 = s[1] ^ rk[1], s2 = s[2] ^ rk[2], s3 = s[3] ^ rk[3];
    const auto& td0 = t.td[0];
    const auto& td1 = t.td[1];
    const auto& td2 = t.td[2];
    const auto& td3 = t.td[3];
    for (int r = 1; r < _rounds; ++r) {
        rk += 4;
        // InvShiftRows goes the other way, so the columns run s0, s3, s2, s1.
        std::uint32_t t0 = td0[s0 >> 24] ^ td1[(s3 >> 16) & 0xFF] ^ td2[(s2 >> 8) & 0xFF] ^ td3[s1 & 0xFF] ^ rk[0];
        std::uint32_t t1 = td0[s1 >> 24] ^ td1[(s0 >> 16) & 0xFF] ^ td2[(s3 >> 8) & 0xFF] ^ td3[s2 & 0xFF] ^ rk[1];
        std::uint32_t t2 = td0[s2 >> 24] ^ td1[(s1 >> 16) & 0xFF] ^ td2[(s0 >> 8) & 0xFF] ^ td3[s3 & 0xFF] ^ rk[2];
        std::uint32_t t3 = td0[s3 >> 24] ^ td1[(s2 >> 16) & 0xFF] ^ td2[(s1 >> 8) & 0xFF] ^ td3[s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& isb = t.invSbox;
    auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
        return ((std::uint32_t(isb[a >> 24]) << 24) | (std::uint32_t(isb[(b >> 16) & 0xFF]) << 16) |
                (std::uint32_t(isb[(c >> 8) & 0xFF]) << 8) | isb[d & 0xFF]) ^
               k;
    };
    s[0] = last(s0, s3, s2, s1, rk[0]);
    s[1] = last(s1, s0, s3, s2, rk[1]);
    s[2] = last(s2, s1, s0, s3, rk[2]);
    s[3] = last(s3, s2, s1, s0, rk[3]);
}

// The block loops below index raw pointers; checkCbcArguments has already made
// sure that the iv is one block and the data whole blocks.
Bytes Aes::cbcEncrypt(ByteView iv, ByteView data) const {
    checkCbcArguments(iv, data);
    Bytes out(data.size());
    std::uint32_t chain[4];
    for (int w = 0; w < 4; ++w) chain[w] = _ivWord(iv.data() + 4 * w);
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        // chain holds the iv first and the previous ciphertext block afterwards.
        for (int w = 0; w < 4; ++w) chain[w] ^= _ivWord(data.data() + offset + 4 * w);
        encryptBlock(chain);
        for (int w = 0; w < 4; ++w) storeWord(chain[w], out.data() + offset + 4 * w);
    }
    return out;
}

Bytes Aes::cbcDecrypt(ByteView iv, ByteView data) {
    checkCbcArguments(iv, data);
    if (!_haveDecryptKeys) _equivalentInverseKeys();
    Bytes out(data.size());
    std::uint32_t chain[4];
    for (int w = 0; w < 4; ++w) chain[w] = _ivWord(iv.data() + 4 * w);
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        std::uint32_t block[4];
        std::uint32_t cipher[4];
        // decryptBlock overwrites block, so the ciphertext is kept aside to chain into the next
        // one.
        for (int w = 0; w < 4; ++w) block[w] = cipher[w] = _ivWord(data.data() + offset + 4 * w);
        decryptBlock(block);
        for (int w = 0; w < 4; ++w) {
            storeWord(block[w] ^ chain[w], out.data() + offset + 4 * w);
            chain[w] = cipher[w];
        }
    }
    return out;
}

Bytes Aes::encryptContent(ByteView key, ByteView data, ByteView iv) {
    if (iv.size() != 16) throw std::invalid_argument("Aes: the initialisation vector must be 16 bytes");
    // From 1 to 16: 20 bytes get 12 more, and 32 bytes get a whole extra block, so the last byte
    // is a padding count in every case.
    const std::size_t padding = 16 - data.size() % 16;
    Bytes padded(data.begin(), data.end());
    padded.insert(padded.end(), padding, static_cast<std::uint8_t>(padding));
    Bytes out(iv.begin(), iv.end());
    Bytes cipher = Aes(key).cbcEncrypt(iv, padded);
    out.insert(out.end(), cipher.begin(), cipher.end());
    return out;
}

Bytes Aes::decryptContent(ByteView key, ByteView data) {
    // With an iv and at least one block, plain cannot be empty and back() below is valid. Shorter
    // data returns before the key length is checked.
    if (data.size() < 32) return {};
    ByteView iv = data.sub(0, 16);
    // 50 bytes leave 34 after the iv, cut down to 32.
    ByteView cipher = data.sub(16, (data.size() - 16) / 16 * 16);
    Bytes plain = Aes(key).cbcDecrypt(iv, cipher);
    const std::uint8_t padding = plain.back();
    if (padding >= 1 && padding <= 16 && padding <= plain.size())
        plain.erase(plain.end() - padding, plain.end());
    return plain;
}

}  // namespace pdf
