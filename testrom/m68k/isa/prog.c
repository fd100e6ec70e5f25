/* Differential C program: compiled for the 68020 at several optimisation
   levels and natively for the host; both write their results to out[]. */
#include <stdint.h>

#ifndef PROG_ENTRY
#define PROG_ENTRY prog_main
#endif

/* Works bit by bit without a table: 0u - (c & 1u) is all ones when the low bit is set and zero
   otherwise, so the polynomial is applied without a branch. Starting from all ones and
   complementing at the end makes n = 0 return 0. */
static uint32_t crc32_bits(const uint8_t* p, uint32_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

/* Bounds are inclusive. It recurses into the shorter part and loops on the longer one, so the
   stack depth stays logarithmic even for badly split input. */
static void quicksort(int32_t* a, int lo, int hi)
{
    while (lo < hi) {
        /* The pivot is copied by value because the swaps below may move its element. */
        int32_t piv = a[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < piv) ++i;
            while (a[j] > piv) --j;
            if (i <= j) {
                int32_t t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i) {
            quicksort(a, lo, j);
            lo = i;
        } else {
            quicksort(a, i, hi);
            hi = j;
        }
    }
}

static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* A switch dense enough to become a jump table. */
static int32_t step(int state, int32_t v)
{
    switch (state) {
    case 0: return v + 3;
    case 1: return v * 5;
    case 2: return v - 7;
    case 3: return v ^ 0x55;
    case 4: return v << 2;
    case 5: return v >> 1;
    case 6: return -v;
    case 7: return v / 3;
    case 8: return v % 11;
    case 9: return ~v;
    default: return v;
    }
}

typedef int32_t (*binop)(int32_t, int32_t);
static int32_t op_add(int32_t a, int32_t b) { return a + b; }
static int32_t op_mul(int32_t a, int32_t b) { return a * b; }
static int32_t op_sub(int32_t a, int32_t b) { return a - b; }
static int32_t op_min(int32_t a, int32_t b) { return a < b ? a : b; }

/* The widths add up to 32 bits. Bit order within the word depends on the target, so results are
   hashed field by field and not from the raw word. */
struct packed {
    uint32_t a : 3;
    uint32_t b : 7;
    int32_t c : 9;
    uint32_t d : 13;
};

static uint32_t rng_state;
static uint32_t rng(void)
{
    rng_state = rng_state * 1103515245u + 12345u;
    return rng_state >> 8;
}

/* Fills out[0] to out[16]. All sections draw from one random stream, so an added or removed draw
   changes every later result that uses it. */
void PROG_ENTRY(uint32_t* out)
{
    static const binop ops[4] = {op_add, op_mul, op_sub, op_min};
    uint8_t buf[64];
    int32_t arr[40];
    rng_state = 2024;
    for (int i = 0; i < 64; ++i) buf[i] = (uint8_t)rng();
    out[0] = crc32_bits(buf, 64);
    for (int i = 0; i < 40; ++i) arr[i] = (int32_t)(rng() % 2001u) - 1000;
    quicksort(arr, 0, 39);
    uint32_t h = 0;
    for (int i = 0; i < 40; ++i) h = h * 31u + (uint32_t)arr[i];
    out[1] = h;
    out[2] = (uint32_t)arr[0];
    out[3] = (uint32_t)arr[39];
    out[4] = fib(15);
    /* fixed-point 16.16 matrix product */
    int32_t m[3][3], n[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            /* Entries run from -0x20000 to 0x1FFFF, which is -2.0 to just under 2.0 in 16.16. */
            m[i][j] = (int32_t)(rng() & 0x3FFFF) - 0x20000;
            n[i][j] = (int32_t)(rng() & 0x3FFFF) - 0x20000;
        }
    uint32_t mh = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int64_t acc = 0;
            /* One product can reach 2^34, so the sum needs 64 bits; after the shift by 16 it fits
               32 again. */
            for (int k = 0; k < 3; ++k) acc += (int64_t)m[i][k] * n[k][j];
            mh = mh * 33u + (uint32_t)(int32_t)(acc >> 16);
        }
    out[5] = mh;
    int32_t v = 1234;
    for (int i = 0; i < 50; ++i) v = step((int)(rng() % 11u), v);
    out[6] = (uint32_t)v;
    int32_t acc = 1;
    for (int i = 0; i < 20; ++i) acc = ops[rng() & 3](acc, (int32_t)(rng() % 100u) - 50);
    out[7] = (uint32_t)acc;
    uint64_t big = 0x123456789ABCDEFull;
    uint64_t q = big / 1000003u, r = big % 1000003u;
    /* The minus applies before the division. C truncates toward zero, so the remainder is zero or
       negative. */
    int64_t sq = -(int64_t)big / 77, sr = -(int64_t)big % 77;
    out[8] = (uint32_t)q;
    out[9] = (uint32_t)(q >> 32);
    out[10] = (uint32_t)r;
    out[11] = (uint32_t)sq;
    out[12] = (uint32_t)((uint64_t)sq >> 32);
    out[13] = (uint32_t)sr;
    uint64_t prod = (uint64_t)0xFEDCBA98u * 0x87654321u;
    out[14] = (uint32_t)(prod >> 32) ^ (uint32_t)prod;
    struct packed pk = {0, 0, 0, 0};
    uint32_t ph = 0;
    /* Each field wraps at its own width: b goes 1, 4, 13, 40, 121, then 364 is stored as 108. */
    for (int i = 0; i < 10; ++i) {
        pk.a += (uint32_t)i;
        pk.b = pk.b * 3u + 1u;
        pk.c = pk.c - 37;
        pk.d ^= (uint32_t)(i * 977);
        ph = ph * 7u + pk.a + pk.b + (uint32_t)pk.c + pk.d;
    }
    out[15] = ph;
    int32_t s = 0;
    /* Dividing by -3 or 3 gives the term the sign of i. */
    for (int32_t i = -50; i < 50; i += 7) s += (i * i) / (i < 0 ? -3 : 3) + (i >> 2);
    out[16] = (uint32_t)s;
}
