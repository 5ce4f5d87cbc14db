/*
 * fnn_dll_host - a C host program that uses the shared library the way a host
 * application does: it loads the library at run time, finds the eight entry
 * points by name, restores a model and evaluates it.
 *
 *   fnn_dll_host write <library> <model> <values-file>
 *       evaluates the model for a fixed set of inputs and writes inputs, statuses
 *       and outputs (as the bits of each double) to values-file.
 *   fnn_dll_host check <library> <model> <values-file> [max-ulps]
 *       evaluates the model for the inputs of values-file through all four
 *       predict entry points and compares statuses and outputs with the file.
 *       Statuses must agree; outputs must agree to max-ulps units in the last
 *       place (default 0: bit for bit). The largest difference is always
 *       printed, so a difference within the allowance is never hidden.
 *
 * The values file is written by one build (the Linux library) and checked by
 * another (the Windows DLL), which is what makes the two comparable:
 *
 *   fnn-expected-values 1
 *   <ninp> <noutp> <rows>
 *   <status> <x[0]> ... <x[ninp-1]> <y[0]> ... <y[noutp-1]>     one line a row
 *
 * status is a decimal in 4 columns, every double 16 hexadecimal digits of its
 * bits after one blank.
 */
#include <inttypes.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fnn/fnn.h>

#include "host_loader.h"

typedef FNN_Handle* (*FromFileFn)(const char*);
typedef int32_t (*PredictFn)(FNN_Handle*, int32_t, const double*, int32_t, double*);
typedef int32_t (*PredictExFn)(FNN_Handle*, int32_t, const double*, int32_t, double*, const double*);
typedef void (*DeleteFn)(FNN_Handle*);
typedef FNN_Handle* (*FromFileRefFn)(const char*, size_t);
typedef int64_t (*PredictRefFn)(FNN_Handle* const*, const int32_t*, const double*, const int32_t*, double*);
typedef int64_t (*PredictExRefFn)(FNN_Handle* const*, const int32_t*, const double*, const int32_t*, double*,
                                  const double*);
typedef void (*DeleteRefFn)(FNN_Handle* const*);

typedef struct Api {
  FromFileFn from_file;        /* FNN_FromFile */
  PredictFn predict;           /* FNN_Predict */
  PredictExFn predict_ex;      /* FNN_PredictEx */
  DeleteFn delete_handle;      /* FNN_Delete */
  FromFileRefFn from_file_ref; /* FNN_FROMFILE */
  PredictRefFn predict_ref;    /* FNN_PREDICT */
  PredictExRefFn predict_ex_ref; /* FNN_PREDICTEX */
  DeleteRefFn delete_ref;      /* FNN_DELETE */
} Api;

enum {
  kRows = 24,          /* rows the write mode evaluates */
  kPositiveRows = 16,  /* rows with inputs in (0.125, 3); the rest in (-3, 3) */
  kMaxCount = 4096     /* largest input or output count the probe tries */
};

/* Outputs are prefilled with these bits, so an output that a call leaves unwritten
 * compares equal only when the other build leaves it unwritten as well. */
static const uint64_t kUnwritten = UINT64_C(0x7ffa5a5a5a5a5a5a);

static int failures = 0;

static void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "fnn_dll_host: ");
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
  ++failures;
}

static uint64_t BitsOf(double v) {
  uint64_t u;
  memcpy(&u, &v, sizeof u);
  return u;
}

static double FromBits(uint64_t u) {
  double v;
  memcpy(&v, &u, sizeof v);
  return v;
}

/* Doubles mapped onto a line of integers on which neighbouring doubles differ by 1. */
static int64_t Ordered(uint64_t bits) {
  if (bits >> 63) return -(int64_t)(bits & ~(UINT64_C(1) << 63));
  return (int64_t)bits;
}

/* Units in the last place between two doubles; two NaNs are equal, a NaN and a
 * number are as far apart as possible. */
static uint64_t UlpDistance(uint64_t a, uint64_t b) {
  /* x != x rather than isnan: mingw-w64's isnan macro narrows a double to float
   * in a branch it never takes, which -Wconversion reports. */
  const double da = FromBits(a);
  const double db = FromBits(b);
  int a_nan = da != da;
  int b_nan = db != db;
  if (a_nan || b_nan) return a_nan && b_nan ? 0 : UINT64_MAX;
  int64_t oa = Ordered(a);
  int64_t ob = Ordered(b);
  return oa > ob ? (uint64_t)oa - (uint64_t)ob : (uint64_t)ob - (uint64_t)oa;
}

static int LoadApi(void* library, Api* api) {
  static const char* const kNames[8] = {"FNN_FromFile", "FNN_Predict",  "FNN_PredictEx", "FNN_Delete",
                                        "FNN_FROMFILE", "FNN_PREDICT",  "FNN_PREDICTEX", "FNN_DELETE"};
  HostFunction found[8];
  int missing = 0;
  for (int i = 0; i < 8; ++i) {
    found[i] = HostSymbol(library, kNames[i]);
    if (found[i] == NULL) {
      fprintf(stderr, "fnn_dll_host: no entry point %s (%s)\n", kNames[i], HostError());
      missing = 1;
    }
  }
  if (missing) return 0;
  api->from_file = (FromFileFn)found[0];
  api->predict = (PredictFn)found[1];
  api->predict_ex = (PredictExFn)found[2];
  api->delete_handle = (DeleteFn)found[3];
  api->from_file_ref = (FromFileRefFn)found[4];
  api->predict_ref = (PredictRefFn)found[5];
  api->predict_ex_ref = (PredictExRefFn)found[6];
  api->delete_ref = (DeleteRefFn)found[7];
  return 1;
}

/* The model's input and output counts, told by the statuses -2 and -3 that the
 * predict entry point returns for a wrong count before it evaluates anything. */
static int ProbeCounts(const Api* api, FNN_Handle* handle, int32_t* ninp, int32_t* noutp) {
  static double x[kMaxCount];
  static double y[kMaxCount];
  int32_t n = 0;
  while (n <= kMaxCount && api->predict(handle, n, x, 0, y) == -2) ++n;
  if (n > kMaxCount) return 0;
  int32_t m = 0;
  for (int i = 0; i < n; ++i) x[i] = 1.0;
  while (m <= kMaxCount && api->predict(handle, n, x, m, y) == -3) ++m;
  if (m > kMaxCount) return 0;
  *ninp = n;
  *noutp = m;
  return 1;
}

static void Prefill(double* y, int32_t n) {
  for (int32_t j = 0; j < n; ++j) y[j] = FromBits(kUnwritten);
}

static int Write(const Api* api, FNN_Handle* handle, const char* path) {
  int32_t ninp = 0;
  int32_t noutp = 0;
  if (!ProbeCounts(api, handle, &ninp, &noutp)) {
    fprintf(stderr, "fnn_dll_host: cannot tell the model's input and output counts\n");
    return 1;
  }
  FILE* out = fopen(path, "w");
  if (out == NULL) {
    fprintf(stderr, "fnn_dll_host: cannot write %s\n", path);
    return 1;
  }
  double* x = calloc((size_t)ninp + 1, sizeof *x);
  double* y = calloc((size_t)noutp + 1, sizeof *y);
  if (x == NULL || y == NULL) return 1;
  fprintf(out, "fnn-expected-values 1\n%d %d %d\n", (int)ninp, (int)noutp, kRows);
  uint64_t state = UINT64_C(0x853c49e6748fea9b);
  for (int r = 0; r < kRows; ++r) {
    for (int32_t i = 0; i < ninp; ++i) {
      state = state * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
      double u = (double)(state >> 11) * 0x1p-53;
      x[i] = r < kPositiveRows ? 0.125 + 2.875 * u : -3.0 + 6.0 * u;
    }
    Prefill(y, noutp);
    int32_t status = api->predict(handle, ninp, x, noutp, y);
    fprintf(out, "%4d", (int)status);
    for (int32_t i = 0; i < ninp; ++i) fprintf(out, " %016" PRIx64, BitsOf(x[i]));
    for (int32_t j = 0; j < noutp; ++j) fprintf(out, " %016" PRIx64, BitsOf(y[j]));
    fputc('\n', out);
  }
  free(x);
  free(y);
  if (fclose(out) != 0) return 1;
  printf("fnn_dll_host: wrote %d rows of %d inputs and %d outputs\n", kRows, (int)ninp, (int)noutp);
  return 0;
}

typedef struct Expected {
  int32_t ninp;
  int32_t noutp;
  int rows;
  int32_t* status; /* rows */
  double* x;       /* rows * ninp */
  double* y;       /* rows * noutp */
} Expected;

static int ReadHex(FILE* in, double* v) {
  char word[32];
  if (fscanf(in, "%31s", word) != 1) return 0;
  char* end = NULL;
  unsigned long long bits = strtoull(word, &end, 16);
  if (end == word || *end != '\0' || strlen(word) != 16) return 0;
  *v = FromBits((uint64_t)bits);
  return 1;
}

static int ReadExpected(const char* path, Expected* e) {
  FILE* in = fopen(path, "r");
  if (in == NULL) {
    fprintf(stderr, "fnn_dll_host: cannot read %s\n", path);
    return 0;
  }
  int version = 0;
  int ninp = 0;
  int noutp = 0;
  int ok = fscanf(in, "fnn-expected-values %d %d %d %d", &version, &ninp, &noutp, &e->rows) == 4 &&
           version == 1 && ninp >= 0 && noutp >= 0 && ninp <= kMaxCount && noutp <= kMaxCount &&
           e->rows > 0 && e->rows <= 100000;
  if (ok) {
    e->ninp = ninp;
    e->noutp = noutp;
    e->status = calloc((size_t)e->rows, sizeof *e->status);
    e->x = calloc((size_t)e->rows * (size_t)ninp + 1, sizeof *e->x);
    e->y = calloc((size_t)e->rows * (size_t)noutp + 1, sizeof *e->y);
    ok = e->status && e->x && e->y;
  }
  for (int r = 0; ok && r < e->rows; ++r) {
    int status = 0;
    ok = fscanf(in, "%d", &status) == 1;
    e->status[r] = status;
    for (int i = 0; ok && i < ninp; ++i) ok = ReadHex(in, &e->x[(size_t)r * (size_t)ninp + (size_t)i]);
    for (int j = 0; ok && j < noutp; ++j) ok = ReadHex(in, &e->y[(size_t)r * (size_t)noutp + (size_t)j]);
  }
  fclose(in);
  if (!ok) fprintf(stderr, "fnn_dll_host: %s is not a values file\n", path);
  return ok;
}

typedef struct Largest {
  uint64_t ulps;     /* largest difference so far */
  int row;           /* where it was found */
  int32_t output;
  const char* call;
  long compared;     /* outputs compared */
} Largest;

static void Compare(Largest* largest, const char* call, int row, int64_t status, int32_t expected_status,
                    const double* y, const double* expected, int32_t noutp, int outputs_too) {
  if (status != expected_status) {
    Fail("%s returned %" PRId64 " instead of %d in row %d", call, status, (int)expected_status, row);
    return;
  }
  if (!outputs_too) return;
  for (int32_t j = 0; j < noutp; ++j) {
    uint64_t d = UlpDistance(BitsOf(y[j]), BitsOf(expected[j]));
    ++largest->compared;
    if (d > largest->ulps) {
      largest->ulps = d;
      largest->row = row;
      largest->output = j;
      largest->call = call;
    }
  }
}

static int Check(const Api* api, FNN_Handle* handle, const char* model, const char* path) {
  Expected e;
  memset(&e, 0, sizeof e);
  if (!ReadExpected(path, &e)) return 1;
  const int32_t ninp = e.ninp;
  const int32_t noutp = e.noutp;
  double* y = calloc((size_t)noutp + 1, sizeof *y);
  double* shifted = calloc((size_t)noutp + 1, sizeof *shifted);
  double* offsets = calloc((size_t)noutp + 1, sizeof *offsets);
  if (y == NULL || shifted == NULL || offsets == NULL) return 1;
  for (int32_t j = 0; j < noutp; ++j) offsets[j] = 0.25 * j - 0.5;

  /* The by-reference load gets the name blank-padded in a buffer without a
   * terminator, as a Fortran host passes it. */
  size_t name_length = strlen(model);
  size_t padded_length = name_length + 7;
  char* padded = malloc(padded_length);
  if (padded == NULL) return 1;
  /* NOLINTNEXTLINE(bugprone-not-null-terminated-result): no terminator, on purpose */
  memcpy(padded, model, name_length);
  memset(padded + name_length, ' ', padded_length - name_length);
  FNN_Handle* by_ref = api->from_file_ref(padded, padded_length);
  free(padded);
  if (by_ref == NULL) Fail("FNN_FROMFILE did not load the blank-padded name of %s", model);

  Largest largest = {0, -1, -1, "", 0};
  for (int r = 0; r < e.rows; ++r) {
    const double* x = &e.x[(size_t)r * (size_t)ninp];
    const double* expected = &e.y[(size_t)r * (size_t)noutp];
    int32_t expected_status = e.status[r];
    for (int32_t j = 0; j < noutp; ++j) shifted[j] = expected[j] + offsets[j];

    Prefill(y, noutp);
    Compare(&largest, "FNN_Predict", r, api->predict(handle, ninp, x, noutp, y), expected_status, y, expected,
            noutp, 1);
    Prefill(y, noutp);
    Compare(&largest, "FNN_PredictEx without offsets", r, api->predict_ex(handle, ninp, x, noutp, y, NULL),
            expected_status, y, expected, noutp, 1);
    Prefill(y, noutp);
    Compare(&largest, "FNN_PredictEx", r, api->predict_ex(handle, ninp, x, noutp, y, offsets), expected_status, y,
            shifted, noutp, expected_status == 0);
    if (by_ref != NULL) {
      Prefill(y, noutp);
      Compare(&largest, "FNN_PREDICT", r, api->predict_ref(&by_ref, &ninp, x, &noutp, y), expected_status, y,
              expected, noutp, 1);
      Prefill(y, noutp);
      Compare(&largest, "FNN_PREDICTEX", r, api->predict_ex_ref(&by_ref, &ninp, x, &noutp, y, offsets),
              expected_status, y, shifted, noutp, expected_status == 0);
    }
  }

  /* Wrong counts and missing handles are refused before anything is evaluated. */
  const int32_t more_inputs = ninp + 1;
  const int32_t more_outputs = noutp + 1;
  FNN_Handle* none = NULL;
  if (api->predict(handle, more_inputs, e.x, noutp, y) != -2) Fail("a wrong input count is not -2");
  if (api->predict(handle, ninp, e.x, more_outputs, y) != -3) Fail("a wrong output count is not -3");
  if (api->predict(NULL, ninp, e.x, noutp, y) != -1) Fail("a null handle is not -1");
  if (api->predict_ref(&none, &ninp, e.x, &noutp, y) != -1) Fail("FNN_PREDICT of null is not -1");
  if (by_ref != NULL && api->predict_ref(&by_ref, &more_inputs, e.x, &noutp, y) != -2) {
    Fail("FNN_PREDICT with a wrong input count is not -2");
  }
  if (api->from_file("no-such-folder-of-fnn/no-such-model.fnn") != NULL) {
    Fail("a missing model file gave a handle");
  }
  api->delete_handle(NULL);
  api->delete_ref(&none);
  if (by_ref != NULL) api->delete_ref(&by_ref);

  printf("fnn_dll_host: %d rows, %ld outputs compared; ", e.rows, largest.compared);
  if (largest.ulps == 0) {
    printf("all bit for bit identical\n");
  } else if (largest.ulps == UINT64_MAX) {
    printf("a NaN where a number was expected (or the reverse): %s, row %d, output %d\n", largest.call, largest.row,
           (int)largest.output);
    ++failures;
  } else {
    /* The library computes every elementary function itself: no difference is allowed. */
    printf("largest difference %" PRIu64 " ulps (%s, row %d, output %d), none allowed\n", largest.ulps,
           largest.call, largest.row, (int)largest.output);
    ++failures;
  }
  free(y);
  free(shifted);
  free(offsets);
  free(e.status);
  free(e.x);
  free(e.y);
  return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  int writing = argc == 5 && strcmp(argv[1], "write") == 0;
  int checking = argc == 5 && strcmp(argv[1], "check") == 0;
  if (!writing && !checking) {
    fprintf(stderr,
            "usage: fnn_dll_host write <library> <model> <values-file>\n"
            "       fnn_dll_host check <library> <model> <values-file>\n");
    return 2;
  }
  void* library = HostOpen(argv[2]);
  if (library == NULL) {
    fprintf(stderr, "fnn_dll_host: cannot load %s: %s\n", argv[2], HostError());
    return 1;
  }
  Api api;
  if (!LoadApi(library, &api)) return 1;
  FNN_Handle* handle = api.from_file(argv[3]);
  if (handle == NULL) {
    fprintf(stderr, "fnn_dll_host: the library could not load the model %s\n", argv[3]);
    return 1;
  }
  int result = writing ? Write(&api, handle, argv[4]) : Check(&api, handle, argv[3], argv[4]);
  api.delete_handle(handle);
  HostClose(library);
  return result;
}
