/* The C host's library loader on POSIX systems: dlopen and dlsym. */
#include "host_loader.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static char error_text[512];

static void NoteError(void) {
  const char* why = dlerror();
  snprintf(error_text, sizeof error_text, "%s", why ? why : "unknown error");
}

void* HostOpen(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) NoteError();
  return library;
}

HostFunction HostSymbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  HostFunction function = NULL;
  if (address == NULL) {
    NoteError();
    return NULL;
  }
  /* Object and function pointers have the same representation where dlsym exists. */
  memcpy(&function, &address, sizeof function);
  return function;
}

void HostClose(void* library) { dlclose(library); }

const char* HostError(void) { return error_text; }
