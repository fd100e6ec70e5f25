/* Switch statements of several shapes (dense, sparse, nested, with a
   default, on bytes and shorts, in a loop), compiled for the 68020 at every
   optimisation level and natively for the host; both write their results to
   out[]. The compiler dispatches most of them through jump tables whose
   targets the translator must find on its own. */
#include <stdint.h>

#ifndef SWITCH_ENTRY
#define SWITCH_ENTRY switch_main
#endif

/* Set again at entry, so each call replays the same sequence. */
static uint32_t sw_state;
static uint32_t sw_rnd(void)
{
    sw_state = sw_state * 1103515245u + 12345u;
    return sw_state >> 8;
}

/* The caller passes a from 0 to 6 and b from 0 to 7, so the defaults of the outer and both inner
   switches are within reach. */
static int32_t sw_nested(int a, int b, int32_t v)
{
    switch (a) {
    case 0:
        switch (b) {
        case 0: return v + 1;
        case 1: return v * 3;
        case 2: return v - 9;
        case 3: return v ^ 7;
        case 4: return v | 0x100;
        case 5: return v & 0xFF;
        default: return v + b;
        }
    case 1: return v << 3;
    case 2:
        switch (b) {
        /* With b = 1 and v = 10 this gives (10 + 11) * 2 = 42, while b = 2 gives 20. */
        case 1: v += 11; /* fall through */
        case 2: v *= 2; break;
        case 3: v -= 5; break;
        case 4: v = v / 7; break;
        case 5: v ^= 0x3C3C; break;
        case 6: v = -v; break;
        default: return v - 1;
        }
        /* Reached by the inner breaks, which leave only the inner switch; the inner default
           returns directly. */
        return v;
    case 3: return v >> 2;
    case 4: return ~v;
    case 5: return v * v;
    default: return 0;
    }
}

/* The keys lie too far apart for one compact table, unlike those of the other functions. */
static int32_t sw_sparse(int k, int32_t v)
{
    switch (k) {
    case 1: return v + 1;
    case 10: return v + 10;
    case 100: return v * 100;
    case 1000: return v - 1000;
    case 5000: return v ^ 5000;
    case -7: return v + 7;
    default: return v;
    }
}

/* The caller passes 'a' to 'j', so the last two letters take the default just past the highest
   case. */
static int32_t sw_byte(uint8_t c, int32_t v)
{
    switch (c) {
    case 'a': return v + 'a';
    case 'b': return v * 2;
    case 'c': return v - 3;
    case 'd': return v ^ 4;
    case 'e': return v << 5;
    case 'f': return v >> 1;
    case 'g': return v + 77;
    case 'h': return -v;
    default: return v;
    }
}

/* The caller passes -4 to 6, one step beyond the cases at either end, so both range limits of the
   dispatch are exercised, the lower one with a negative key. */
static int32_t sw_short(int16_t c, int32_t v)
{
    switch (c) {
    case -3: return v + 1;
    case -2: return v * 2;
    case -1: return v - 3;
    case 0: return v ^ 4;
    case 1: return v << 5;
    case 2: return v >> 1;
    case 3: return v + 77;
    case 4: return -v;
    case 5: return v * 9;
    default: return v;
    }
}

/* Mostly the default: a wide range with few cases. */
static uint32_t sw_mostly_default(uint32_t k, uint32_t v)
{
    /* With k from 0 to 19, six values have a case and the other fourteen take the default. */
    switch (k) {
    case 3: v += 3; break;
    case 4: v *= 7; break;
    case 9: v ^= 0x9999; break;
    case 12: v -= 12; break;
    case 13: v = ~v; break;
    case 15: v >>= 3; break;
    default: v = v * 33u + k; break;
    }
    return v;
}

void SWITCH_ENTRY(uint32_t* out)
{
    int32_t acc = 1;
    uint32_t md = 5;
    sw_state = 7;
    /* Cleared first because the loop folds new values into several of these words. */
    for (int i = 0; i < 8; ++i) out[i] = 0;
    for (int i = 0; i < 200; ++i) {
        uint32_t r = sw_rnd();
        switch (r % 14u) {
        case 0: acc += 3; break;
        case 1: acc *= 5; break;
        case 2: acc -= 7; break;
        case 3: acc ^= 0x55; break;
        case 4: acc <<= 1; break;
        case 5: acc >>= 1; break;
        case 6: acc = -acc; break;
        case 7: acc /= 3; break;
        case 8: acc %= 11; break;
        case 9: acc = ~acc; break;
        case 10: acc += i; break;
        case 11: acc -= i * 3; break;
        /* The selectors come from higher bits of r than r % 14 alone would show. When a is 6 the
           result is 0, which wipes the history held in acc. */
        case 12: acc = sw_nested((int)((r >> 4) % 7u), (int)((r >> 8) % 8u), acc); break;
        default: acc += 1000; break;
        }
        /* Folding in acc on every pass keeps a trace of values that a later reset to 0 would hide. */
        out[0] ^= (uint32_t)acc;
        uint32_t k = (r >> 12) % 12u;
        /* Multiples of 6 become 1000 here, so k itself is never passed as 0 or 6. */
        int32_t s = sw_sparse((r >> 12) % 6u == 0 ? 1000 : (r >> 16) % 9u == 0 ? -7 : (int)k, acc);
        out[1] = out[1] * 31u + (uint32_t)s;
        out[2] = out[2] * 31u + (uint32_t)sw_byte((uint8_t)('a' + (r >> 16) % 10u), acc);
        out[3] = out[3] * 31u + (uint32_t)sw_short((int16_t)((int)((r >> 20) % 11u) - 4), acc);
        md = sw_mostly_default((r >> 3) % 20u, md);
        out[4] = md;
        out[5] += (uint32_t)sw_nested((int)(r % 7u), (int)((r >> 5) % 8u), (int32_t)i);
    }
    out[6] = (uint32_t)acc;
    out[7] = sw_state;
}
