/* The load program's work: what a game's main loop does between two
   vertical blanks, without ever waiting for one. Object transforms in fixed
   point, a depth sort, collision tests, a table-driven state machine per
   object, checksums over a buffer and calls through a table of handlers,
   all on work RAM; once a frame a few words to the DSP and the sound MCU.
   The results stay in work RAM (out), so nothing of it can be dropped. */
#include <stdint.h>

#define NOBJ 48
#define NBUF 512

struct obj {
    int32_t x, y, z;
    int32_t vx, vy, vz;
    int16_t ang, spin;
    int32_t sx, sy, depth;
    uint16_t state, hits;
};

extern volatile uint32_t frames_seen;
void task_run(void);

static struct obj objs[NOBJ];
static uint8_t order[NOBJ];
static uint8_t buf[NBUF];
static uint32_t rng_state;

/* Results: rounds done, frames seen, the last checksums. */
volatile uint32_t out[16];

/* A quarter sine table, 64 steps, in 1.14 fixed point. */
static const int16_t sine_q[65] = {
    0,     402,   804,   1205,  1606,  2006,  2404,  2801,  3196,  3590,  3981,  4370,  4756,
    5139,  5520,  5897,  6270,  6639,  7005,  7366,  7723,  8076,  8423,  8765,  9102,  9434,
    9760,  10080, 10394, 10702, 11003, 11297, 11585, 11866, 12140, 12406, 12665, 12916, 13160,
    13395, 13623, 13842, 14053, 14256, 14449, 14635, 14811, 14978, 15137, 15286, 15426, 15557,
    15679, 15791, 15893, 15986, 16069, 16143, 16207, 16261, 16305, 16340, 16364, 16379, 16384,
};

static int32_t sin_fx(int a)
{
    a &= 255;
    int q = a >> 6, i = a & 63;
    switch (q) {
    case 0: return sine_q[i];
    case 1: return sine_q[64 - i];
    case 2: return -sine_q[i];
    default: return -sine_q[64 - i];
    }
}

static uint32_t rng(void)
{
    rng_state = rng_state * 1103515245u + 12345u;
    return rng_state >> 8;
}

static void spawn(struct obj* o)
{
    o->x = (int32_t)(rng() & 0x3FFF) - 0x2000;
    o->y = (int32_t)(rng() & 0x1FFF) - 0x1000;
    o->z = 0x1000 + (int32_t)(rng() & 0x7FFF);
    o->vx = (int32_t)(rng() & 63) - 32;
    o->vy = (int32_t)(rng() & 31) - 16;
    o->vz = -(int32_t)(rng() & 127) - 8;
    o->ang = (int16_t)(rng() & 255);
    o->spin = (int16_t)((rng() & 7) - 3);
    o->state = 0;
    o->hits = 0;
}

/* Turn about y and project onto the screen. */
static void transform(struct obj* o)
{
    int32_t s = sin_fx(o->ang), c = sin_fx(o->ang + 64);
    int32_t rx = (o->x * c - o->z * s) >> 14;
    int32_t rz = (o->x * s + o->z * c) >> 14;
    if (rz < 64)
        rz = 64;
    o->sx = (rx * 256) / rz;
    o->sy = (o->y * 256) / rz;
    o->depth = rz;
}

typedef void (*handler)(struct obj*);

static void st_fly(struct obj* o)
{
    o->x += o->vx;
    o->y += o->vy;
    o->z += o->vz;
    o->ang = (int16_t)(o->ang + o->spin);
    if (o->z < 0x800)
        o->state = 1;
}

static void st_turn(struct obj* o)
{
    o->vz = -o->vz;
    o->vx = (o->vx * 3) / 4;
    o->z += o->vz * 2;
    o->state = 2;
}

static void st_back(struct obj* o)
{
    o->z += o->vz;
    o->y -= o->vy;
    if (o->z > 0x9000)
        o->state = 3;
}

static void st_reset(struct obj* o) { spawn(o); }

static const handler handlers[4] = {st_fly, st_turn, st_back, st_reset};

/* Insertion sort of the draw order, far to near. */
static void depth_sort(void)
{
    for (int i = 1; i < NOBJ; i++) {
        uint8_t k = order[i];
        int32_t d = objs[k].depth;
        int j = i - 1;
        while (j >= 0 && objs[order[j]].depth < d) {
            order[j + 1] = order[j];
            j--;
        }
        order[j + 1] = k;
    }
}

static uint32_t collide(void)
{
    uint32_t n = 0;
    for (int i = 0; i < NOBJ; i += 2) {
        for (int j = i + 1; j < NOBJ; j += 3) {
            int32_t dx = objs[i].sx - objs[j].sx, dy = objs[i].sy - objs[j].sy;
            if (dx < 0)
                dx = -dx;
            if (dy < 0)
                dy = -dy;
            if (dx + dy < 24) {
                objs[i].hits++;
                n++;
            }
        }
    }
    return n;
}

static uint32_t adler(const uint8_t* p, uint32_t n)
{
    uint32_t a = 1, b = 0;
    for (uint32_t i = 0; i < n; i++) {
        a = (a + p[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

static void fill_buf(uint32_t seed)
{
    uint32_t* w = (uint32_t*)buf;
    for (int i = 0; i < NBUF / 4; i++) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        w[i] = seed;
    }
}

/* Once a frame: the frame count to a DSP RAM cell and a sound command. */
static void frame_io(uint32_t frame, uint32_t sum)
{
    *(volatile uint32_t*)(0xC00000 + 4 * 0x500) = frame & 0xFFFF;
    *(volatile uint32_t*)(0xC00000 + 4 * 0x501) = sum & 0xFFFF;
    *(volatile uint8_t*)0xA0BC01 = (uint8_t)(1 + (frame & 31));
    task_run();
}

void load_main(void)
{
    rng_state = 0x1234567u;
    for (int i = 0; i < NOBJ; i++) {
        spawn(&objs[i]);
        order[i] = (uint8_t)i;
    }
    uint32_t rounds = 0, last_frame = frames_seen, sum = 0;
    for (;;) {
        for (int i = 0; i < NOBJ; i++) {
            struct obj* o = &objs[i];
            handlers[o->state & 3](o);
            transform(o);
        }
        depth_sort();
        uint32_t hits = collide();
        fill_buf(rounds * 2654435761u + hits + 1);
        sum = adler(buf, NBUF) ^ (sum << 1);
        rounds++;
        out[0] = rounds;
        out[2] = sum;
        out[3] = hits;
        out[4] = (uint32_t)objs[order[0]].depth;
        uint32_t f = frames_seen;
        if (f != last_frame) {
            last_frame = f;
            out[1] = f;
            frame_io(f, sum);
        }
    }
}
