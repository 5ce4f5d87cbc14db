/*
 * host_loader.h - how the C host finds the library at run time: LoadLibraryA and
 * GetProcAddress on Windows, dlopen and dlsym elsewhere (one source file each).
 */
#ifndef FNN_TESTS_WINDOWS_HOST_LOADER_H_
#define FNN_TESTS_WINDOWS_HOST_LOADER_H_

typedef void (*HostFunction)(void);

/* Loads the library at path; null on failure (HostError tells why). */
void* HostOpen(const char* path);

/* The exported function of that name, or null. */
HostFunction HostSymbol(void* library, const char* name);

void HostClose(void* library);

/* A short text for the last failure of HostOpen or HostSymbol. */
const char* HostError(void);

#endif /* FNN_TESTS_WINDOWS_HOST_LOADER_H_ */
