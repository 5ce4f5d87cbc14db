/*
 * fnn.h - the C interface of the fnn model engine.
 *
 * Rules, stated once:
 *
 * Ownership. FNN_FromFile / FNN_FROMFILE return a handle that owns the restored
 *   model and its work buffer. The caller releases it with FNN_Delete /
 *   FNN_DELETE exactly once and never uses it afterwards. Input and output
 *   arrays always stay the caller's; the library keeps no pointer to them.
 *
 * Null pointers. A null handle may be passed to FNN_Delete (nothing happens) and to
 *   the predict functions (status -1). The offsets of FNN_PredictEx /
 *   FNN_PREDICTEX may be null (nothing is added). A null or empty path gives a
 *   null handle. The x and y arrays must hold ninp and noutp doubles; a null x
 *   or y (with the right counts) gives status -1 and nothing is read or written.
 *
 * Status codes of the predict functions, checked in this order:
 *   -1  no handle, or the handle holds no model
 *   -2  ninp is not the model's number of inputs
 *   -3  noutp is not the model's number of outputs
 *   -1  x or y is null
 *    0  success; y holds the outputs
 *   -1  (also) an input or output outside the domain of its scaler (MLP
 *       models); the outputs are written all the same when the inputs could
 *       be mapped
 *   The by-reference forms return the same values widened to 64 bits.
 *
 * Threads. The library starts no threads and takes no locks. A handle serves one
 *   thread at a time (it owns one work buffer); different handles may be used
 *   on different threads at once, also handles loaded from the same file.
 *
 * By-reference forms. FNN_FROMFILE, FNN_PREDICT, FNN_PREDICTEX and FNN_DELETE
 *   serve hosts that pass every argument by reference and character arguments
 *   as blank-padded buffers followed by a hidden by-value length (Fortran). The
 *   handle argument is the address of the host's variable that holds the
 *   handle; the library reads it and never writes it.
 *
 * Messages. Load failures are written to the library's message log, which is
 *   silent unless a program linking the C++ interface sets a stream, or the
 *   environment variable FNN_LOG is set when the library first writes a message:
 *   FNN_LOG=stderr writes to standard error, any other value names a regular
 *   file the messages are appended to (a FIFO, device or symbolic link at that
 *   name is not used, so the first message never waits). Unset or empty, or a
 *   set-user-ID host, nothing is written.
 *
 * Damaged files. No model file ends or blocks the host: a file that is not a
 *   regular file (a FIFO, device or folder), shorter than its length word, or
 *   whose blob is malformed or has bytes left over inside its stated length
 *   gives a null handle with one message.
 */
#ifndef FNN_FNN_H_
#define FNN_FNN_H_

#include <stddef.h>
#include <stdint.h>

/* The version of the library this header belongs to (major.minor.patch). The
 * build, the CMake package and the pkg-config files take their version from
 * these lines. The major number changes when a host built against an older
 * header may no longer work with the library. */
#define FNN_VERSION_MAJOR 0
#define FNN_VERSION_MINOR 1
#define FNN_VERSION_PATCH 0
#define FNN_VERSION_STRING "0.1.0"

#if defined(_WIN32)
/* Exports come from the module-definition file; nothing is marked here. */
#define FNN_API
#elif defined(__GNUC__)
#define FNN_API __attribute__((visibility("default")))
#else
#define FNN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque model handle: a restored model together with its work buffer. */
typedef struct FNN_Handle FNN_Handle;

/* Loads the model file at path (NUL-terminated). A file that does not exist there
 * is looked up by its file name in the per-user model folder (a file that exists
 * but cannot be opened is not: it is refused with its reason). Returns a new
 * handle, or null when no model could be loaded (the log holds the reason). */
FNN_API FNN_Handle* FNN_FromFile(const char* path);

/* Evaluates the model for one input vector: x holds ninp raw inputs, y receives
 * noutp raw outputs. Returns a status as stated above. Allocates nothing. */
FNN_API int32_t FNN_Predict(FNN_Handle* handle, int32_t ninp, const double* x,
                            int32_t noutp, double* y);

/* As FNN_Predict; then adds offsets[j] to output j when offsets is not null. */
FNN_API int32_t FNN_PredictEx(FNN_Handle* handle, int32_t ninp, const double* x,
                              int32_t noutp, double* y, const double* offsets);

/* Releases the handle, its model and its work buffer. A null handle is ignored. */
FNN_API void FNN_Delete(FNN_Handle* handle);

/* By-reference load: name holds length characters, blank-padded on the right
 * (trailing blanks are dropped; blanks inside the name are kept). */
FNN_API FNN_Handle* FNN_FROMFILE(const char* name, size_t length);

/* By-reference evaluation: *handle_ref holds the handle, *ninp and *noutp the
 * counts. Returns the FNN_Predict status widened to 64 bits. */
FNN_API int64_t FNN_PREDICT(FNN_Handle* const* handle_ref, const int32_t* ninp,
                            const double* x, const int32_t* noutp, double* y);

/* As FNN_PREDICT, with output offsets (may be null). */
FNN_API int64_t FNN_PREDICTEX(FNN_Handle* const* handle_ref, const int32_t* ninp,
                              const double* x, const int32_t* noutp, double* y,
                              const double* offsets);

/* By-reference release of the handle held in *handle_ref. The host's variable
 * keeps its old value and must not be used again. A null handle is ignored. */
FNN_API void FNN_DELETE(FNN_Handle* const* handle_ref);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FNN_FNN_H_ */
