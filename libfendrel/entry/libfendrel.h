/* C interface of libfendrel. A library context ("isolate") holds the library's
 * process-wide state; every thread that parses attaches to it once and passes
 * its own thread handle to each call. */
#ifndef LIBFENDREL_H
#define LIBFENDREL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct graal_isolate_t graal_isolate_t;
typedef struct graal_isolatethread_t graal_isolatethread_t;

/* Accepted for compatibility; nothing in it affects parsing. */
typedef struct graal_create_isolate_params_t {
    int version;
    int reserved_1;
    long long reserved_2;
    long long reserved_3;
    long long reserved_4;
} graal_create_isolate_params_t;

/* All return 0 on success. */
int graal_create_isolate(graal_create_isolate_params_t* params, graal_isolate_t** isolate,
                         graal_isolatethread_t** thread);
int graal_attach_thread(graal_isolate_t* isolate, graal_isolatethread_t** thread);
int graal_detach_thread(graal_isolatethread_t* thread);
int graal_tear_down_isolate(graal_isolatethread_t* thread);

/* Where the library's log records go from this call on, instead of its own output:
 * the level (0 trace, 1 debug, 2 info, 3 warn, 4 error), the log source's full name,
 * the message, and the handle of the thread whose parse_file call led to the record
 * (NULL outside a call). It may be called from the library's own threads, several at
 * once. A NULL handler gives the records back to the library's own output. */
typedef void (*fendrel_log_handler)(void* context, int level, const char* source, const char* message,
                                    graal_isolatethread_t* parse_thread);
void fendrel_set_log_handler(fendrel_log_handler handler, void* context);

/* The result JSON, or "" on failure; never NULL. The text belongs to the
 * library and stays valid until the same thread calls parse_file again. */
char* parse_file(graal_isolatethread_t* thread, char* data, int length, char* fileType);

#ifdef __cplusplus
}
#endif

#endif
