/* Steady-state parse speed of libfendrel through its C interface: warm-up
 * parses, then timed parses of the same PDF. Prints pages per second, the CPU
 * seconds the timed parses took (all threads) and the process's peak resident
 * memory.
 *
 * usage: fendrel_pdf_bench library file.pdf pages rounds */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "libfendrel.h"

typedef int (*create_fn)(graal_create_isolate_params_t*, graal_isolate_t**, graal_isolatethread_t**);
typedef char* (*parse_fn)(graal_isolatethread_t*, char*, int, char*);

static long peak_kib(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f && fgets(line, sizeof line, f)) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
  }
  if (f) fclose(f);
  return kib;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s library file.pdf pages rounds\n", argv[0]);
    return 64;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 65;
  }
  create_fn create = (create_fn)dlsym(lib, "graal_create_isolate");
  parse_fn parse = (parse_fn)dlsym(lib, "parse_file");
  FILE* f = fopen(argv[2], "rb");
  if (!create || !parse || !f) return 66;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* data = malloc((size_t)size);
  if (fread(data, 1, (size_t)size, f) != (size_t)size) return 67;
  fclose(f);
  int pages = atoi(argv[3]), rounds = atoi(argv[4]);

  graal_create_isolate_params_t params;
  memset(&params, 0, sizeof params);
  params.version = 4;
  graal_isolate_t* isolate;
  graal_isolatethread_t* thread;
  if (create(&params, &isolate, &thread) != 0) return 68;
  char type[] = "pdf";
  for (int i = 0; i < 2; ++i) {
    if (strncmp(parse(thread, data, (int)size, type), "{\"docType\":\"pdf\"", 16) != 0) return 69;
  }
  struct timespec start, end, cpu_start, cpu_end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
  for (int i = 0; i < rounds; ++i) parse(thread, data, (int)size, type);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  double cpu = (double)(cpu_end.tv_sec - cpu_start.tv_sec) + (double)(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e9;
  printf("pages_per_s=%.3f cpu_s=%.3f peak_kib=%ld\n", pages * rounds / seconds, cpu, peak_kib());
  free(data);
  return 0;
}
