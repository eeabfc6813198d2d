/* identify_floor.c -- the library alone: RavloIdentify over a list of paths on N threads, for tool_vs_file.sh's floor. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ravlo32.h"

/* main fills paths and count before it starts any thread, and they stay unchanged after that, so
   the workers read them without a lock; what the workers modify is atomic. */
static char **paths;
static size_t count;
static atomic_size_t next;
static atomic_size_t recognised;

static void *work(void *unused) {
    (void)unused;
    /* Each fetch-and-add claims one index, so no path is handled twice. Every worker overshoots
       once before stopping: 3 paths on 2 threads leave next at 5. */
    for (size_t i = atomic_fetch_add(&next, 1); i < count; i = atomic_fetch_add(&next, 1)) {
        if (RavloIdentify(paths[i], 1) != NULL) atomic_fetch_add(&recognised, 1);
    }
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: identify_floor LIST THREADS\n");
        return 2;
    }
    FILE *list = fopen(argv[1], "r");
    if (list == NULL) return 1;
    size_t capacity = 1024;
    paths = malloc(capacity * sizeof *paths);
    char line[4096];
    while (fgets(line, sizeof line, list) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        if (count == capacity) paths = realloc(paths, (capacity *= 2) * sizeof *paths);
        paths[count++] = strdup(line);
    }
    fclose(list);
    int threads = atoi(argv[2]);
    /* Text that is not a number gives 0 and so one thread; the upper limit matches the workers
       array. */
    if (threads < 1 || threads > 64) threads = 1;
    pthread_t workers[64];
    struct timespec start, end;
    /* The list is already in memory here, so the time covers identification plus starting and
       joining the threads. */
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int t = 0; t < threads; ++t) pthread_create(&workers[t], NULL, work, NULL);
    for (int t = 0; t < threads; ++t) pthread_join(workers[t], NULL);
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.6f %zu\n", (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9, (size_t)recognised);
    return 0;
}
