// Fuzz driver for the embedded server's request head parser. Built with
// libFuzzer (-DTARNWICK_LIBFUZZER) where clang has it; otherwise main()
// below mutates the seed requests itself for a bounded time:
//   fuzz_http_head SEED_DIR --seconds 30 --seed 1
// Every input is fed whole and in pieces; the results must agree, and the
// split may touch nothing outside the head.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/http_head.h"

#define CHECK(cond)                                                     \
    do {                                                                \
        if (!(cond)) {                                                  \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            abort();                                                    \
        }                                                               \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> buf(data, data + size);
    buf.push_back('\0');  // the server always keeps a byte for a NUL
    http_head_scan whole = {};
    const long end = http_head_find_end(buf.data(), size, &whole);
    CHECK(end < (long)size);

    // The same bytes arriving in pieces (sizes taken from the input).
    http_head_scan pieces = {};
    long found = -1;
    size_t have = 0;
    for (size_t k = 0; have < size && found < 0; k++) {
        have += 1 + (size_t)(data[k % size] % 97);
        if (have > size) {
            have = size;
        }
        found = http_head_find_end(buf.data(), have, &pieces);
    }
    CHECK(found == end);
    if (end < 0) {
        return 0;
    }
    CHECK(pieces.lines == whole.lines);

    uint64_t length = 0;
    const int rc = http_head_content_length(buf.data(), (size_t)end, &length);
    CHECK(rc == HTTP_HEAD_LENGTH_OK || rc == HTTP_HEAD_LENGTH_TWICE || rc == HTTP_HEAD_LENGTH_BOGUS);

    const std::vector<char> before = buf;
    const uint32_t slots = whole.lines ? whole.lines : 1;
    std::vector<char *> lines(slots + 1, nullptr);
    char *const guard = reinterpret_cast<char *>(&lines);
    lines[slots] = guard;
    http_head_fields f;
    const int ok = http_head_split(buf.data(), (size_t)end, lines.data(), slots, &f);
    CHECK(lines[slots] == guard);
    CHECK(f.line_count <= slots);
    CHECK(f.body_offset == (size_t)end + 1);
    const char *head_begin = buf.data(), *head_end = buf.data() + end;
    for (uint32_t i = 0; i < f.line_count; i++) {
        CHECK(f.lines[i] >= head_begin && f.lines[i] <= head_end);
        // Never an empty line (a NUL byte inside one only shortens its text).
        const char first = before[(size_t)(f.lines[i] - head_begin)];
        CHECK(first != '\n' && !(first == '\r' && before[(size_t)(f.lines[i] - head_begin) + 1] == '\n'));
    }
    if (ok) {
        CHECK(f.method >= head_begin && f.method <= head_end);
        CHECK(f.uri >= head_begin && f.uri <= head_end);
    }
    CHECK(memcmp(before.data() + end + 1, buf.data() + end + 1, size - (size_t)end) == 0);
    return 0;
}

#ifndef TARNWICK_LIBFUZZER

#include <dirent.h>
#include <time.h>

#include <fstream>
#include <iterator>

static uint64_t rng_state;

static uint32_t next_random(void)
{
    // xorshift64*: reproducible from --seed.
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return (uint32_t)((rng_state * 2685821657736338717ull) >> 32);
}

static std::string mutate(std::string s)
{
    static const char *const pieces[] = {"\r\n", "\n", "\r", ":", " ", "\t", "Content-Length:", "content-length: ",
                                         "0", "9", "18446744073709551616", "\r\n\r\n", "\n\n", "HEAD", "\0"};
    const int rounds = 1 + (int)(next_random() % 8);
    for (int r = 0; r < rounds; r++) {
        const size_t at = s.empty() ? 0 : next_random() % (s.size() + 1);
        switch (next_random() % 6) {
        case 0:  // flip a byte
            if (!s.empty()) {
                s[at % s.size()] = (char)next_random();
            }
            break;
        case 1: {  // insert a telling piece
            const char *p = pieces[next_random() % (sizeof(pieces) / sizeof(pieces[0]))];
            s.insert(at, p, *p ? strlen(p) : 1);
            break;
        }
        case 2:  // cut
            s.erase(at, next_random() % 16);
            break;
        case 3:  // repeat a stretch
            s.insert(at, s.substr(at, next_random() % 64));
            break;
        case 4:  // truncate
            s.resize(at);
            break;
        default:  // random bytes
            for (int i = (int)(next_random() % 8); i > 0; i--) {
                s.insert(s.begin() + (ptrdiff_t)(at <= s.size() ? at : s.size()), (char)next_random());
            }
            break;
        }
    }
    return s;
}

int main(int argc, char **argv)
{
    std::vector<std::string> seeds;
    double seconds = 30;
    uint64_t seed = 1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = strtoull(argv[++i], nullptr, 10);
        } else if (DIR *d = opendir(argv[i])) {
            while (struct dirent *e = readdir(d)) {
                if (e->d_name[0] == '.') {
                    continue;
                }
                std::ifstream in(std::string(argv[i]) + "/" + e->d_name, std::ios::binary);
                seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            closedir(d);
        }
    }
    if (seeds.empty()) {
        seeds.push_back("GET / HTTP/1.0\r\n\r\n");
    }
    rng_state = seed * 0x9E3779B97F4A7C15ull + 1;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long runs = 0;
    for (unsigned long rounds = 1;; rounds++) {
        std::string input = seeds[next_random() % seeds.size()];
        // Chains of mutations reach further than single steps.
        for (int depth = (int)(next_random() % 4); depth >= 0; depth--) {
            input = mutate(input);
            LLVMFuzzerTestOneInput((const uint8_t *)input.data(), input.size());
            runs++;
        }
        if ((rounds & 1023) == 0) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            if ((double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9 >= seconds) {
                break;
            }
        }
    }
    printf("fuzz_http_head: %lu inputs, no failure (seed %llu)\n", runs, (unsigned long long)seed);
    return 0;
}

#endif
