/* Library functions the compiler may call in freestanding guest code. */
#include <stddef.h>

void* memcpy(void* d, const void* s, size_t n)
{
    unsigned char* dp = d;
    const unsigned char* sp = s;
    while (n--) *dp++ = *sp++;
    return d;
}

void* memset(void* d, int c, size_t n)
{
    unsigned char* dp = d;
    while (n--) *dp++ = (unsigned char)c;
    return d;
}
