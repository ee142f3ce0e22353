#pragma once
// The C interface of the parsing library as this binding calls it.

extern "C" {

struct graal_isolate_t;
struct graal_isolatethread_t;

// The library's isolate parameter record, version 4; everything after the version is zero.
struct graal_create_isolate_params_t {
  int version;
  int reserved_1;
  long long reserved_2;
  long long reserved_3;
  long long reserved_4;
};

int graal_create_isolate(graal_create_isolate_params_t* params, graal_isolate_t** isolate,
                         graal_isolatethread_t** thread);
int graal_attach_thread(graal_isolate_t* isolate, graal_isolatethread_t** thread);
int graal_detach_thread(graal_isolatethread_t* thread);
// Takes the library's log records (level 0 trace ... 4 error, source, message, and the
// thread whose parse led to the record, or null), from any of its threads.
typedef void (*fendrel_log_handler)(void* context, int level, const char* source, const char* message,
                                    graal_isolatethread_t* parse_thread);
void fendrel_set_log_handler(fendrel_log_handler handler, void* context);
// NUL-terminated UTF-8 JSON owned by the library ("" on failure).
char* parse_file(graal_isolatethread_t* thread, char* data, int length, char* file_type);
}
