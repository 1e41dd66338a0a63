/* Baseline: a tree of threads with branching factor B and depth D. Every
 * inner thread creates its B children one after another and then joins
 * them; leaves return at once. The threads that were created are counted
 * and the count is printed. Nothing else.
 *
 * usage: tree_plain B D */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

static int branch, max_depth;
static long created = 1; /* the root */
static pthread_mutex_t count_lock = PTHREAD_MUTEX_INITIALIZER;

static void *node(void *arg)
{
    long depth = (long)(size_t)arg;
    pthread_t *children;
    int i, made = 0;

    if (depth >= max_depth) return NULL;
    children = (pthread_t *)malloc((size_t)branch * sizeof *children);
    if (children == NULL) return NULL;
    for (i = 0; i < branch; i++, made++) {
        if (pthread_create(&children[i], NULL, node, (void *)(size_t)(depth + 1)) != 0) break;
        pthread_mutex_lock(&count_lock);
        created++;
        pthread_mutex_unlock(&count_lock);
    }
    for (i = 0; i < made; i++) pthread_join(children[i], NULL);
    free(children);
    return NULL;
}

int main(int argc, char **argv)
{
    pthread_t root;

    if (argc != 3) {
        fprintf(stderr, "usage: %s B D\n", argv[0]);
        return 2;
    }
    branch = (int)strtol(argv[1], NULL, 10);
    max_depth = (int)strtol(argv[2], NULL, 10);
    if (branch < 1 || max_depth < 0) return 2;
    if (pthread_create(&root, NULL, node, NULL) != 0) return 1;
    pthread_join(root, NULL);
    printf("%ld\n", created);
    return 0;
}
