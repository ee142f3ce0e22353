/* Uses libfendrel the way the desktop program does: load it at run time, create
 * the context once, detach the creating thread, and parse on worker threads
 * that attach before and detach after. Prints one answer per line.
 *
 * usage: fendrel_c_client [-t threads] [-l length] [-n] [-z] library type file
 *   -t  parse the file on this many threads at once (default 1)
 *   -l  pass this byte count instead of the file's size
 *   -n  pass a null type word
 *   -z  pass a null thread handle */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libfendrel.h"

typedef int (*create_fn)(graal_create_isolate_params_t*, graal_isolate_t**, graal_isolatethread_t**);
typedef int (*attach_fn)(graal_isolate_t*, graal_isolatethread_t**);
typedef int (*detach_fn)(graal_isolatethread_t*);
typedef char* (*parse_fn)(graal_isolatethread_t*, char*, int, char*);

static attach_fn attach_thread;
static detach_fn detach_thread;
static parse_fn parse;
static graal_isolate_t* isolate;
static char* data;
static int length;
static char* type_word;
static int null_handle;

struct job {
    char* answer;
    int status;
};

static void* run(void* arg) {
    struct job* job = arg;
    graal_isolatethread_t* thread = NULL;
    if (attach_thread(isolate, &thread) != 0) {
        job->status = 1;
        return NULL;
    }
    char* answer = parse(null_handle ? NULL : thread, data, length, type_word);
    job->answer = strdup(answer); /* valid only until this thread's next call */
    job->status = detach_thread(thread);
    return NULL;
}

static char* read_file(const char* path, int* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* buf = malloc(n > 0 ? (size_t)n : 1);
    if (buf && n > 0 && fread(buf, 1, (size_t)n, f) != (size_t)n) {
        free(buf);
        buf = NULL;
    }
    fclose(f);
    *size = (int)n;
    return buf;
}

int main(int argc, char** argv) {
    int threads = 1, opt, forced_length = 0, null_type = 0;
    long length_override = 0;
    while ((opt = getopt(argc, argv, "t:l:nz")) != -1) {
        switch (opt) {
            case 't': threads = atoi(optarg); break;
            case 'l':
                forced_length = 1;
                length_override = atol(optarg);
                break;
            case 'n': null_type = 1; break;
            case 'z': null_handle = 1; break;
            default: return 64;
        }
    }
    if (argc - optind != 3 || threads < 1) {
        fprintf(stderr, "usage: %s [-t threads] [-l length] [-n] [-z] library type file\n", argv[0]);
        return 64;
    }
    void* lib = dlopen(argv[optind], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 65;
    }
    create_fn create = (create_fn)dlsym(lib, "graal_create_isolate");
    attach_thread = (attach_fn)dlsym(lib, "graal_attach_thread");
    detach_thread = (detach_fn)dlsym(lib, "graal_detach_thread");
    parse = (parse_fn)dlsym(lib, "parse_file");
    if (!create || !attach_thread || !detach_thread || !parse) {
        fprintf(stderr, "missing entry point\n");
        return 66;
    }
    type_word = null_type ? NULL : argv[optind + 1];
    data = read_file(argv[optind + 2], &length);
    if (!data) {
        fprintf(stderr, "cannot read %s\n", argv[optind + 2]);
        return 67;
    }
    if (forced_length) length = (int)length_override;

    graal_create_isolate_params_t params;
    memset(&params, 0, sizeof params);
    params.version = 4;
    graal_isolatethread_t* main_thread = NULL;
    if (create(&params, &isolate, &main_thread) != 0 || detach_thread(main_thread) != 0) {
        fprintf(stderr, "cannot create the library context\n");
        return 68;
    }

    pthread_t* ids = calloc((size_t)threads, sizeof *ids);
    struct job* jobs = calloc((size_t)threads, sizeof *jobs);
    for (int i = 0; i < threads; ++i) pthread_create(&ids[i], NULL, run, &jobs[i]);
    int failed = 0;
    for (int i = 0; i < threads; ++i) {
        pthread_join(ids[i], NULL);
        printf("%s\n", jobs[i].answer ? jobs[i].answer : "");
        failed |= jobs[i].status;
        free(jobs[i].answer);
    }
    free(ids);
    free(jobs);
    free(data);
    return failed ? 69 : 0;
}
