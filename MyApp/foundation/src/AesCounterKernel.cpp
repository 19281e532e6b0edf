/*
 * Chooses at run time between an AES-NI and a VAES routine and runs the key stream over the
 * caller's buffer in place. A caller asks for the kernel, expands the key into a schedule and
 * hands both to the XOR call with the number of the first block. The two routines read the same
 * schedule and give the same bytes, so a long buffer may be split over several calls if first
 * advances by the blocks already done. On processors other than x86 the same functions are stubs
 * and the kernel is None.
 */
#include "AesCounterKernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TVX_AES_COUNTER_X86 1
#endif

#if TVX_AES_COUNTER_X86

namespace {

// The target attribute lets single functions use these instructions while the rest is built for a
// plainer processor. Running one where they are absent stops the program, so the kernel choice has
// to come first.
#define TVX_AES_NI __attribute__((target("aes,sse2")))
#define TVX_AES_VAES __attribute__((target("aes,vaes,avx2")))

// One step of the AES-256 key expansion: the previous two round keys give
// the next one (assist holds SubWord/RotWord of the other key, spread).
TVX_AES_NI inline __m128i AesCounterKeyStep(__m128i key, __m128i assist)
{
    // The two shifts build a running XOR of the four words: w0, w0^w1, w0^w1^w2, w0^w1^w2^w3. That
    // is what the word-by-word key schedule chains together.
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 8));
    return _mm_xor_si128(key, assist);
}

// The schedule must be 16-byte aligned, because the stores here and the loads in the XOR routines
// are the aligned kind. The key is read unaligned and may lie anywhere.
TVX_AES_NI void AesCounterExpandNi(const unsigned char* key, unsigned char* schedule)
{
    __m128i k[15];
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    // The round constant must be an immediate: one line per round.
#define TVX_AES_EVEN(i, rcon) \
    k[i] = AesCounterKeyStep(k[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i - 1], rcon), 0xFF));
// Odd keys take SubWord alone, found in element 2 (0xAA); even keys take the rotated word with the
// round constant, element 3 (0xFF).
#define TVX_AES_ODD(i) \
    k[i] = AesCounterKeyStep(k[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i - 1], 0), 0xAA));
    // The order is fixed: k[i] needs k[i - 2] and k[i - 1], so even and odd steps alternate.
    TVX_AES_EVEN(2, 0x01) TVX_AES_ODD(3)
    TVX_AES_EVEN(4, 0x02) TVX_AES_ODD(5)
    TVX_AES_EVEN(6, 0x04) TVX_AES_ODD(7)
    TVX_AES_EVEN(8, 0x08) TVX_AES_ODD(9)
    TVX_AES_EVEN(10, 0x10) TVX_AES_ODD(11)
    TVX_AES_EVEN(12, 0x20) TVX_AES_ODD(13)
    TVX_AES_EVEN(14, 0x40)
#undef TVX_AES_EVEN
#undef TVX_AES_ODD
    for (int i = 0; i < 15; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(schedule + 16 * i), k[i]);
}

// The last round's key XORed with the data first: AESENCLAST ends in that
// XOR, so the key stream meets the data in the same instruction.
TVX_AES_NI void AesCounterXorNi(const unsigned char* schedule, uint64_t first, unsigned char* data, size_t blocks)
{
    __m128i k[15];
    for (int i = 0; i < 15; ++i) k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(schedule + 16 * i));
    // The 64-bit add does not carry into the upper half: after 2^64 - 1 the count returns to 0 and
    // the other eight bytes stay zero.
    __m128i counter = _mm_set_epi64x(0, static_cast<long long>(first));
    const __m128i one = _mm_set_epi64x(0, 1);
    // Captures data by reference, so at(0) follows the pointer as the loops advance it.
    auto at = [&](size_t j) { return reinterpret_cast<__m128i*>(data + 16 * j); };
    // The eight blocks do not depend on one another, so their rounds overlap in the pipeline
    // instead of each waiting for the last.
    for (; blocks >= 8; blocks -= 8, data += 128) {
        __m128i s[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            s[j] = _mm_xor_si128(counter, k[0]);
            counter = _mm_add_epi64(counter, one);
        }
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) s[j] = _mm_aesenc_si128(s[j], k[r]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            _mm_storeu_si128(at(j), _mm_aesenclast_si128(s[j], _mm_xor_si128(k[14], _mm_loadu_si128(at(j)))));
    }
    // The 0 to 7 blocks left over, with the counter carrying on where the wide loop stopped.
    for (; blocks; --blocks, data += 16) {
        __m128i s = _mm_xor_si128(counter, k[0]);
        counter = _mm_add_epi64(counter, one);
        for (int r = 1; r < 14; ++r) s = _mm_aesenc_si128(s, k[r]);
        _mm_storeu_si128(at(0), _mm_aesenclast_si128(s, _mm_xor_si128(k[14], _mm_loadu_si128(at(0)))));
    }
}

// Gives the same result as AesCounterXorNi. AES works on each 128-bit half separately, so every
// round key is copied into both halves.
TVX_AES_VAES void AesCounterXorVaes(const unsigned char* schedule, uint64_t first, unsigned char* data,
                                    size_t blocks)
{
    __m256i k[15];
    for (int i = 0; i < 15; ++i)
        k[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(schedule + 16 * i)));
    // Two counter blocks a register: first in the low half, first + 1 in the high.
    __m256i counter = _mm256_set_epi64x(0, static_cast<long long>(first + 1), 0, static_cast<long long>(first));
    // Both halves step by 2: the pair (first, first + 1) becomes (first + 2, first + 3).
    const __m256i two = _mm256_set_epi64x(0, 2, 0, 2);
    auto at = [&](size_t j) { return reinterpret_cast<__m256i*>(data + 32 * j); };
    for (; blocks >= 16; blocks -= 16, data += 256) {
        __m256i s[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            s[j] = _mm256_xor_si256(counter, k[0]);
            counter = _mm256_add_epi64(counter, two);
        }
#pragma GCC unroll 13
        for (int r = 1; r < 14; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) s[j] = _mm256_aesenc_epi128(s[j], k[r]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            _mm256_storeu_si256(at(j),
                                _mm256_aesenclast_epi128(s[j], _mm256_xor_si256(k[14], _mm256_loadu_si256(at(j)))));
    }
    for (; blocks >= 2; blocks -= 2, data += 32) {
        __m256i s = _mm256_xor_si256(counter, k[0]);
        counter = _mm256_add_epi64(counter, two);
        for (int r = 1; r < 14; ++r) s = _mm256_aesenc_epi128(s, k[r]);
        _mm256_storeu_si256(at(0), _mm256_aesenclast_epi128(s, _mm256_xor_si256(k[14], _mm256_loadu_si256(at(0)))));
    }
    // An odd last block. The low half of the counter already holds its number: with 19 blocks, 16
    // go in the wide loop and 2 as a pair, leaving first + 18 here.
    if (blocks) {
        const __m128i* round = reinterpret_cast<const __m128i*>(schedule);
        __m128i s = _mm_xor_si128(_mm256_castsi256_si128(counter), _mm_load_si128(round));
        for (int r = 1; r < 14; ++r) s = _mm_aesenc_si128(s, _mm_load_si128(round + r));
        __m128i* block = reinterpret_cast<__m128i*>(data);
        _mm_storeu_si128(block, _mm_aesenclast_si128(s, _mm_xor_si128(_mm_load_si128(round + 14), _mm_loadu_si128(block))));
    }
}

#undef TVX_AES_NI
#undef TVX_AES_VAES

}  // namespace

AesCounterKernel AesCounterBestKernel()
{
    // A local static, so the first call does the test and concurrent first calls wait for it.
    static const AesCounterKernel best = [] {
        __builtin_cpu_init();
        // Tested before VAES, since key expansion uses AES-NI whichever kernel is returned.
        if (!__builtin_cpu_supports("aes") || !__builtin_cpu_supports("sse2")) return AesCounterKernel::None;
        // VAES from the feature leaf (not every compiler's builtin names
        // it); the AVX2 test includes the system's saving of the registers.
        unsigned a = 0, b = 0, c = 0, d = 0;
        // Bit 9 of ECX in leaf 7 reports VAES; the call gives 0 when the processor lacks that
        // leaf, and c is then not looked at.
        const bool vaes = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (c & (1u << 9));
        if (vaes && __builtin_cpu_supports("avx2")) return AesCounterKernel::Vaes;
        return AesCounterKernel::AesNi;
    }();
    return best;
}

void AesCounterExpandKey(const unsigned char* key, unsigned char* schedule) { AesCounterExpandNi(key, schedule); }

void AesCounterXor(AesCounterKernel kernel, const unsigned char* schedule, uint64_t first, unsigned char* data,
                   size_t blocks)
{
    // None is not told apart here and would run the AES-NI routine, so the caller must rule it
    // out.
    if (kernel == AesCounterKernel::Vaes)
        AesCounterXorVaes(schedule, first, data, blocks);
    else
        AesCounterXorNi(schedule, first, data, blocks);
}

#else

// With None reported, callers have to use another cipher path: the two stubs below leave schedule
// and data untouched.
AesCounterKernel AesCounterBestKernel() { return AesCounterKernel::None; }
void AesCounterExpandKey(const unsigned char*, unsigned char*) {}
void AesCounterXor(AesCounterKernel, const unsigned char*, uint64_t, unsigned char*, size_t) {}

#endif
#undef TVX_AES_COUNTER_X86
