#include "foundation/VykEncrypt.h"

#include <cstring>
#include <new>
#include <utility>

#include "foundation/SecretConstants.h"

namespace {

inline bool GetBit(const uint8_t* b, uint32_t k) { return (b[k / 8] >> (k % 8)) & 1; }
inline void SetBit(uint8_t* b, uint32_t k, bool v)
{
    if (v)
        b[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    else
        b[k / 8] &= static_cast<uint8_t>(~(1u << (k % 8)));
}

}  // namespace

void CVykEncrypt::BuildPermutation(uint16_t* t, uint32_t n) const
{
    const uint8_t* k = m_key.data();
    const uint32_t l = static_cast<uint32_t>(m_key.size());
    std::vector<uint16_t> s(n);
    for (uint32_t i = 0; i < n; ++i) t[i] = static_cast<uint16_t>(i);
    for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<uint16_t>(k[i % l] ^ i);
    for (uint32_t i = 0; i < n; ++i) std::swap(t[i], t[s[i] % n]);
    uint32_t c = k[l - 1];
    for (uint32_t i = 0; i < n; ++i) {
        c = ((static_cast<uint16_t>(n - i - 1)) ^ static_cast<uint16_t>(k[i % l] + c)) % n;
        s[i] = static_cast<uint16_t>(c);
    }
    for (uint32_t i = 0; i < n; ++i) std::swap(t[s[i]], t[n - i - 1]);
}

int CVykEncrypt::SetKey(const void* key, uint32_t length, uint32_t blockBits)
{
    if ((length > 0 && !key) || blockBits == 0) return 0;
    m_ready = 0;
    const uint64_t count = (static_cast<uint64_t>(blockBits) + 7) / 8 * 8;
    if (count > 65528) return 0;
    if (count != m_count) {
        try {
            std::vector<uint16_t> base(count), work(count);
            m_base.swap(base);
            m_work.swap(work);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        m_count = static_cast<uint32_t>(count);
    }
    if (length == 0) {
        key = kVykDefaultKey;
        length = 32;
    }
    const auto* k = static_cast<const uint8_t*>(key);
    m_key.assign(k, k + length);
    BuildPermutation(m_base.data(), m_count);
    m_ready = 1;
    return 1;
}

bool CVykEncrypt::GatherBits(uint8_t* buf, uint32_t bits, const uint16_t* table)
{
    auto* out = static_cast<uint8_t*>(m_gather.GetBuffer((bits + 7) / 8));
    if (!out) return false;
    for (uint32_t j = 0; j < bits; ++j) SetBit(out, j, GetBit(buf, table[j]));
    std::memcpy(buf, out, (bits + 7) / 8);
    return true;
}

bool CVykEncrypt::ScatterBits(uint8_t* buf, uint32_t bits, const uint16_t* table)
{
    auto* out = static_cast<uint8_t*>(m_scatter.GetBuffer((bits + 7) / 8));
    if (!out) return false;
    for (uint32_t j = 0; j < bits; ++j) SetBit(out, table[j], GetBit(buf, j));
    std::memcpy(buf, out, (bits + 7) / 8);
    return true;
}

void CVykEncrypt::Stir(uint32_t sum)
{
    for (uint32_t i = 0; i < m_count; ++i) {
        const uint32_t k = (m_work[i] + sum + i) % m_count;
        std::swap(m_work[i], m_work[k]);
    }
}

int CVykEncrypt::Run(uint8_t* buf, uint32_t length, bool encrypt)
{
    if (!buf || !m_ready) return 0;
    const uint32_t blockBytes = m_count / 8;
    // Scratch first, so a failure leaves the buffer as it was.
    if (!m_gather.GetBuffer(blockBytes) || !m_scatter.GetBuffer(blockBytes)) return 0;
    m_work = m_base;
    const uint32_t tail = length % blockBytes;
    uint16_t counter = kVykBlockCounterStart;
    for (uint32_t off = 0; off + blockBytes <= length; off += blockBytes) {
        uint8_t* p = buf + off;
        uint32_t sum = 0;
        if (encrypt) {
            for (uint32_t i = 0; i < blockBytes; ++i) p[i] ^= static_cast<uint8_t>(counter + i);
            GatherBits(p, m_count, m_work.data());
            for (uint32_t i = 0; i < blockBytes; ++i) sum += p[i];
        } else {
            for (uint32_t i = 0; i < blockBytes; ++i) sum += p[i];
            ScatterBits(p, m_count, m_work.data());
            for (uint32_t i = 0; i < blockBytes; ++i) p[i] ^= static_cast<uint8_t>(counter + i);
        }
        Stir(sum & 0xFFFF);
        counter = static_cast<uint16_t>(counter + 1);
    }
    if (tail) {
        BuildPermutation(m_work.data(), tail * 8);
        uint8_t* p = buf + length - tail;
        if (encrypt)
            GatherBits(p, tail * 8, m_work.data());
        else
            ScatterBits(p, tail * 8, m_work.data());
    }
    return 1;
}

int CVykEncrypt::Encrypt(void* buf, uint32_t length) { return Run(static_cast<uint8_t*>(buf), length, true); }
int CVykEncrypt::Decrypt(void* buf, uint32_t length) { return Run(static_cast<uint8_t*>(buf), length, false); }
