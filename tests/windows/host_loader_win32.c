/* The C host's library loader on Windows: LoadLibraryA and GetProcAddress. */
#include "host_loader.h"

#include <stdio.h>
#include <windows.h>

static char error_text[64];

static void NoteError(const char* what) {
  snprintf(error_text, sizeof error_text, "%s failed with system error %lu", what,
           (unsigned long)GetLastError());
}

void* HostOpen(const char* path) {
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) NoteError("LoadLibraryA");
  return (void*)module;
}

HostFunction HostSymbol(void* library, const char* name) {
  FARPROC address = GetProcAddress((HMODULE)library, name);
  if (address == NULL) NoteError("GetProcAddress");
  return (HostFunction)address;  /* void (*)(void) stands for any function type */
}

void HostClose(void* library) { FreeLibrary((HMODULE)library); }

const char* HostError(void) { return error_text; }
