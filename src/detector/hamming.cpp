// Hamming brute force: one pass over the train rows per query row, keeping the
// first row of least distance (a strict comparison, as BFMatcher's one-nearest
// search does). The distance kernel is picked once from the CPU's features.
#include "src/detector/hamming.h"

#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORUM_HAMMING_X86 1
#endif

namespace {

// Nearest of `rows` train rows of `bytes` bytes, `step` bytes apart, to q.
using NearestRow = void (*)(const uchar* q, const uchar* train, size_t step, int rows, int bytes, int& index,
                            int& distance);

// The kernels call this in ascending row order, which together with the strict comparison makes
// the lowest row win a tie: distances 9, 4, 4 leave index 1.
inline void keepFirstLeast(int d, int row, int& index, int& distance)
{
    if (d < distance) {
        distance = d;
        index = row;
    }
}

int bitsOfByte(unsigned v)
{
    int n = 0;
    // Each round clears the lowest set bit, so the loop runs once per set bit: 0xb0 goes to 0xa0,
    // 0x80 and 0, giving 3.
    for (; v != 0; v &= v - 1)
        ++n;
    return n;
}

// Any CPU: a byte table.
void nearestPlain(const uchar* q, const uchar* train, size_t step, int rows, int bytes, int& index, int& distance)
{
    // Built once, on the first call; later calls only read it.
    static const struct Table {
        unsigned char bits[256];
        Table()
        {
            for (int v = 0; v < 256; ++v)
                bits[v] = static_cast<unsigned char>(bitsOfByte(static_cast<unsigned>(v)));
        }
    } table;
    for (int r = 0; r < rows; ++r) {
        // step is a size_t, so the offset is computed in that width and does not overflow int on a
        // large train set.
        const uchar* t = train + r * step;
        int d = 0;
        for (int b = 0; b < bytes; ++b)
            d += table.bits[q[b] ^ t[b]];
        keepFirstLeast(d, r, index, distance);
    }
}

#ifdef QUORUM_HAMMING_X86

__attribute__((target("popcnt"))) int distancePopcnt(const uchar* q, const uchar* t, int bytes)
{
    int d = 0;
    int b = 0;
    // Whole 8-byte words first, then single bytes: a 61-byte row takes seven words and a tail of
    // five bytes.
    for (; b + 8 <= bytes; b += 8) {
        uint64_t x, y;
        // Rows need not be 8-byte aligned, so the words are copied out rather than read through a
        // cast pointer.
        std::memcpy(&x, q + b, 8);
        std::memcpy(&y, t + b, 8);
        d += static_cast<int>(_mm_popcnt_u64(x ^ y));
    }
    for (; b < bytes; ++b)
        d += static_cast<int>(_mm_popcnt_u32(static_cast<unsigned>(q[b] ^ t[b])));
    return d;
}

__attribute__((target("popcnt"))) void nearestPopcnt(const uchar* q, const uchar* train, size_t step, int rows,
                                                     int bytes, int& index, int& distance)
{
    for (int r = 0; r < rows; ++r)
        keepFirstLeast(distancePopcnt(q, train + r * step, bytes), r, index, distance);
}

// Per-byte bit counts of q ^ t over one 32-byte chunk, by nibble lookup.
__attribute__((target("avx2"))) inline __m256i chunkBits(__m256i q, const uchar* t)
{
    // The byte shuffle looks up within each 128-bit half separately, so the 16 nibble counts are
    // stored twice. A differing byte 0xb7 gives 3 for nibble 7 and 3 for nibble 11, 6 in total.
    const __m256i lut = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1,
                                         2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i x = _mm256_xor_si256(q, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)));
    const __m256i lo = _mm256_shuffle_epi8(lut, _mm256_and_si256(x, low));
    // The shift works on 16-bit units and drags bits of the neighbouring byte into the upper
    // nibble; the mask drops them and keeps each lookup index below 16.
    const __m256i hi = _mm256_shuffle_epi8(lut, _mm256_and_si256(_mm256_srli_epi16(x, 4), low));
    return _mm256_add_epi8(lo, hi);
}

// Distance of one row as four 64-bit partial sums; at most 31 chunks keep the
// byte counters (8 per chunk) below 256.
__attribute__((target("avx2"))) inline __m256i rowBits(const __m256i* q, const uchar* t, int chunks)
{
    __m256i count = chunkBits(q[0], t);
    for (int c = 1; c < chunks; ++c)
        count = _mm256_add_epi8(count, chunkBits(q[c], t + 32 * c));
    // Summing absolute differences from zero adds each group of eight byte counters into its own
    // 64-bit lane.
    return _mm256_sad_epu8(count, _mm256_setzero_si256());
}

// Rows whose width is a multiple of 32 bytes, four at a time so the partial
// sums are added across rows together; other widths go to the popcnt kernel.
__attribute__((target("avx2,popcnt"))) void nearestAvx2(const uchar* q, const uchar* train, size_t step, int rows,
                                                         int bytes, int& index, int& distance)
{
    const int chunks = bytes / 32;
    // The limit of 31 chunks also matches the size of the query array below. The chunk count is at
    // least one here, because matchHamming returns early on empty matrices, and rowBits relies on
    // that when it reads its first chunk.
    if (bytes % 32 != 0 || chunks > 31) {
        nearestPopcnt(q, train, step, rows, bytes, index, distance);
        return;
    }
    // The query is loaded once and reused for every train row.
    __m256i query[31];
    for (int c = 0; c < chunks; ++c)
        query[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32 * c));
    int r = 0;
    // The aligned store below needs this 16-byte alignment.
    alignas(16) int d[4];
    for (; r + 4 <= rows; r += 4) {
        const uchar* t = train + r * step;
        const __m256i s0 = rowBits(query, t, chunks);
        const __m256i s1 = rowBits(query, t + step, chunks);
        const __m256i s2 = rowBits(query, t + 2 * step, chunks);
        const __m256i s3 = rowBits(query, t + 3 * step, chunks);
        // Sums are below 2^16: rows 0 and 1 (2 and 3) share 64-bit lanes.
        const __m256i x = _mm256_or_si256(s0, _mm256_slli_epi64(s1, 32));
        const __m256i y = _mm256_or_si256(s2, _mm256_slli_epi64(s3, 32));
        // Folding the upper half onto the lower leaves xh as two partial sums each for rows 0 and
        // 1, in the order 0, 1, 0, 1; yh holds the same for rows 2 and 3. The unpacks then pair
        // the first partials and the second partials, so their sum is the four distances in row
        // order.
        const __m128i xh = _mm_add_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
        const __m128i yh = _mm_add_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
        const __m128i all = _mm_add_epi32(_mm_unpacklo_epi64(xh, yh), _mm_unpackhi_epi64(xh, yh));
        _mm_store_si128(reinterpret_cast<__m128i*>(d), all);
        for (int k = 0; k < 4; ++k)
            keepFirstLeast(d[k], r + k, index, distance);
    }
    // The last one to three rows carry on with the same index and distance, so an earlier row
    // still wins a tie with them.
    for (; r < rows; ++r)
        keepFirstLeast(distancePopcnt(q, train + r * step, bytes), r, index, distance);
}

#endif

// No masks at all, or only empty ones (the way DescriptorMatcher passes none).
bool withoutMasks(cv::InputArrayOfArrays masks)
{
    if (masks.empty())
        return true;
    std::vector<cv::Mat> list;
    masks.getMatVector(list);
    // One non-empty mask is enough to need the base class's search.
    for (const cv::Mat& m : list)
        if (!m.empty())
            return false;
    return true;
}

// Where the x86 kernels are not compiled in, their names fall through to the plain one;
// matchHamming has refused them by then.
NearestRow kernelFunction(HammingKernel kernel)
{
    switch (kernel) {
#ifdef QUORUM_HAMMING_X86
    case HammingKernel::avx2:
        return nearestAvx2;
    case HammingKernel::popcnt:
        return nearestPopcnt;
#endif
    default:
        return nearestPlain;
    }
}

} // namespace

bool hammingKernelAvailable(HammingKernel kernel)
{
    switch (kernel) {
#ifdef QUORUM_HAMMING_X86
    case HammingKernel::avx2:
        // Both features are needed, since nearestAvx2 uses the popcnt code for leftover rows and
        // for other widths.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case HammingKernel::popcnt:
        return __builtin_cpu_supports("popcnt");
#endif
    case HammingKernel::plain:
        return true;
    default:
        return false;
    }
}

HammingKernel bestHammingKernel()
{
    // Tried from widest to plainest, once per process; plain is available everywhere, so there is
    // always a result.
    static const HammingKernel best = hammingKernelAvailable(HammingKernel::avx2)     ? HammingKernel::avx2
                                      : hammingKernelAvailable(HammingKernel::popcnt) ? HammingKernel::popcnt
                                                                                      : HammingKernel::plain;
    return best;
}

void matchHamming(const cv::Mat& query, const cv::Mat& train, std::vector<cv::DMatch>& matches)
{
    matchHamming(query, train, matches, bestHammingKernel());
}

void matchHamming(const cv::Mat& query, const cv::Mat& train, std::vector<cv::DMatch>& matches,
                  HammingKernel kernel)
{
    // Checked before the kernel is called, because an instruction the CPU lacks would end the
    // process.
    CV_Assert(hammingKernelAvailable(kernel));
    // Cleared ahead of the early return, so that empty input does not leave a previous call's
    // matches behind.
    matches.clear();
    if (query.empty() || train.empty())
        return;
    CV_Assert(query.depth() == CV_8U && train.type() == query.type() && train.cols == query.cols);
    const NearestRow nearest = kernelFunction(kernel);
    // Channels count towards the width: with 8-bit depth, this is the number of bytes in a row.
    const int bytes = query.cols * query.channels();
    matches.resize(query.rows);
    for (int i = 0; i < query.rows; ++i) {
        // Any real distance is below INT_MAX, so the first train row replaces this start and index
        // never stays -1.
        int index = -1, distance = INT_MAX;
        nearest(query.ptr(i), train.ptr(), train.step[0], train.rows, bytes, index, distance);
        matches[i] = cv::DMatch(i, index, 0, static_cast<float>(distance));
    }
}

// The matrices are cloned rather than assigned, since assigning a cv::Mat shares its data and a
// change to one matcher's train set would show in the other.
cv::Ptr<cv::DescriptorMatcher> HammingMatcher::clone(bool emptyTrainData) const
{
    cv::Ptr<HammingMatcher> copy = cv::makePtr<HammingMatcher>();
    if (!emptyTrainData) {
        copy->trainDescCollection.resize(trainDescCollection.size());
        for (size_t i = 0; i < trainDescCollection.size(); ++i)
            copy->trainDescCollection[i] = trainDescCollection[i].clone();
        copy->utrainDescCollection.resize(utrainDescCollection.size());
        for (size_t i = 0; i < utrainDescCollection.size(); ++i)
            copy->utrainDescCollection[i] = utrainDescCollection[i].clone();
    }
    return copy;
}

void HammingMatcher::knnMatchImpl(cv::InputArray queryDescriptors, std::vector<std::vector<cv::DMatch>>& matches,
                                  int k, cv::InputArrayOfArrays masks, bool compactResult)
{
    // The short path needs a single train set because matchHamming writes image 0 into every
    // match. It can ignore compactResult: without masks and with a non-empty train set, each query
    // row gets exactly one match, so there is no empty list to drop.
    const bool plain = k == 1 && withoutMasks(masks) && trainDescCollection.size() == 1 &&
                       utrainDescCollection.empty() && !trainDescCollection[0].empty() && queryDescriptors.isMat() &&
                       queryDescriptors.depth() == CV_8U && trainDescCollection[0].type() == queryDescriptors.type();
    if (!plain) {
        cv::BFMatcher::knnMatchImpl(queryDescriptors, matches, k, masks, compactResult);
        return;
    }
    std::vector<cv::DMatch> nearest;
    matchHamming(queryDescriptors.getMat(), trainDescCollection[0], nearest);
    matches.clear();
    matches.reserve(nearest.size());
    for (const cv::DMatch& m : nearest)
        matches.push_back({m});
}
