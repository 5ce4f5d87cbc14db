/*
 * A host program in plain C that uses only fnn.h and links the shared library,
 * as a real host does.
 *
 *   c_host                         checks the failure paths only
 *   c_host MODEL X1 .. Xn -- Y1 .. Ym
 *                                  also loads MODEL, evaluates it for the inputs
 *                                  and compares the outputs with the expected
 *                                  values to the last bit (%.17g round trip)
 *   c_host --damaged SCRATCH MODEL...
 *                                  writes damaged variants of each model file to
 *                                  the file SCRATCH and loads each through both
 *                                  load entry points: every load must give null
 *                                  and the host must go on. When FNN_LOG names a
 *                                  file, that file must then hold one "!!" line
 *                                  per load, and the size-mismatch lines for the
 *                                  variants with bytes left over.
 *
 * Exit code 0 when every check held; every failed check is printed.
 */
#include <fnn/fnn.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

static void check_failure_paths(void) {
  double x[1] = {0};
  double y[1] = {42};
  FNN_Handle* none = NULL;
  int32_t one = 1;

  CHECK(FNN_FromFile(NULL) == NULL);
  CHECK(FNN_FromFile("") == NULL);
  CHECK(FNN_FromFile("this-model-file-does-not-exist.fnn") == NULL);
  CHECK(FNN_FROMFILE("        ", 8) == NULL);
  CHECK(FNN_FROMFILE("ignored", 0) == NULL);

  CHECK(FNN_Predict(NULL, 1, x, 1, y) == -1);
  CHECK(FNN_PredictEx(NULL, 1, x, 1, y, NULL) == -1);
  CHECK(FNN_PREDICT(&none, &one, x, &one, y) == -1);
  CHECK(FNN_PREDICTEX(&none, &one, x, &one, y, NULL) == -1);
  CHECK(y[0] == 42);

  FNN_Delete(NULL);
  FNN_DELETE(&none);
}

static void check_model(const char* path, int ninp, const double* x, int noutp, const double* expected) {
  double* y = calloc((size_t)noutp + 1, sizeof(double));
  double* y2 = calloc((size_t)noutp + 1, sizeof(double));
  double* offsets = calloc((size_t)noutp + 1, sizeof(double));
  char* padded = malloc(strlen(path) + 12);
  FNN_Handle* h;
  FNN_Handle* h2;
  int32_t ni = ninp, no = noutp, bad = ninp + 1;
  int j;

  h = FNN_FromFile(path);
  CHECK(h != NULL);
  if (h == NULL) goto done;

  CHECK(FNN_Predict(h, ninp, x, noutp, y) == 0);
  for (j = 0; j < noutp; ++j) {
    /* The same bits, not merely equal values. */
    /* NOLINTNEXTLINE(bugprone-suspicious-memory-comparison) */
    if (memcmp(&y[j], &expected[j], sizeof(double)) != 0) {
      fprintf(stderr, "output %d: got %.17g, expected %.17g\n", j, y[j], expected[j]);
      ++failures;
    }
  }
  /* Dimensions are checked, the input count first. */
  CHECK(FNN_Predict(h, ninp + 1, x, noutp + 1, y2) == -2);
  CHECK(FNN_Predict(h, ninp, x, noutp + 1, y2) == -3);
  CHECK(FNN_PREDICT(&h, &bad, x, &no, y2) == -2);
  CHECK(FNN_PREDICT(&h, &ni, x, &bad, y2) == -3);

  /* Offsets are added after unscaling; null offsets add nothing. */
  for (j = 0; j < noutp; ++j) offsets[j] = j + 0.5;
  CHECK(FNN_PredictEx(h, ninp, x, noutp, y2, offsets) == 0);
  for (j = 0; j < noutp; ++j) CHECK(y2[j] == offsets[j] + y[j]);
  CHECK(FNN_PredictEx(h, ninp, x, noutp, y2, NULL) == 0);
  CHECK(memcmp(y, y2, sizeof(double) * (size_t)noutp) == 0);

  /* The by-reference forms, with a blank-padded name and its hidden length. */
  strcpy(padded, path);
  memset(padded + strlen(path), ' ', 11);
  padded[strlen(path) + 11] = 'X'; /* beyond the given length: never read */
  h2 = FNN_FROMFILE(padded, strlen(path) + 11);
  CHECK(h2 != NULL);
  if (h2 != NULL) {
    CHECK(FNN_PREDICT(&h2, &ni, x, &no, y2) == 0);
    CHECK(memcmp(y, y2, sizeof(double) * (size_t)noutp) == 0);
    CHECK(FNN_PREDICTEX(&h2, &ni, x, &no, y2, offsets) == 0);
    for (j = 0; j < noutp; ++j) CHECK(y2[j] == offsets[j] + y[j]);
    FNN_DELETE(&h2);
  }
  FNN_Delete(h);
done:
  free(y);
  free(y2);
  free(offsets);
  free(padded);
}

/* Little-endian 32-bit words of a model file. */
static long word_at(const unsigned char* b, size_t at) {
  unsigned long v = (unsigned long)b[at] | ((unsigned long)b[at + 1] << 8) | ((unsigned long)b[at + 2] << 16) |
                    ((unsigned long)b[at + 3] << 24);
  return v >= 0x80000000UL ? (long)(v - 0x80000000UL) - 0x7fffffffL - 1 : (long)v;
}

static void set_word(unsigned char* b, size_t at, long value) {
  unsigned long u = (unsigned long)value;
  int i;
  for (i = 0; i < 4; ++i) b[at + (size_t)i] = (unsigned char)(u >> (8 * i));
}

static unsigned char* read_all(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long n;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)n + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)n, f) != (size_t)n) {
      free(bytes);
      bytes = NULL;
    }
    *size = (size_t)n;
  }
  fclose(f);
  return bytes;
}

static int write_all(const char* path, const unsigned char* bytes, size_t size) {
  FILE* f = fopen(path, "wb");
  int ok;
  if (f == NULL) return 0;
  ok = fwrite(bytes, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

enum { kMaxVariants = 16 };

typedef struct Variant {
  const char* name;
  unsigned char* bytes;
  size_t size;
  int left_over; /* well formed, with bytes left over inside the length word */
} Variant;

/* A model file changed so that it no longer holds exactly one model: bytes left
 * over inside the length word (1, 3, 4, 8, 4096; a second copy of the model; for
 * an RBF network with a bias, the bias cleared consistently so that the bias
 * weights are left over), and some files broken outright. */
static int make_variants(const unsigned char* file, size_t size, Variant* v) {
  static const size_t extras[] = {1, 3, 4, 8, 4096};
  static const char* const extra_names[] = {"1 byte over", "3 bytes over", "4 bytes over", "8 bytes over",
                                            "4096 bytes over"};
  size_t blob = size - 4;
  int n = 0;
  size_t i;
  for (i = 0; i < sizeof extras / sizeof extras[0]; ++i) {
    v[n].name = extra_names[i];
    v[n].size = size + extras[i];
    v[n].bytes = calloc(v[n].size, 1);
    memcpy(v[n].bytes, file, size);
    set_word(v[n].bytes, 0, (long)(blob + extras[i]));
    v[n++].left_over = 1;
  }
  v[n].name = "two models in one length word";
  v[n].size = size + blob;
  v[n].bytes = malloc(v[n].size);
  memcpy(v[n].bytes, file, size);
  memcpy(v[n].bytes + size, file + 4, blob);
  set_word(v[n].bytes, 0, (long)(2 * blob));
  v[n++].left_over = 1;
  if (word_at(file, 4) == 2) {
    size_t section = 4 + 16 + 20 * (size_t)(word_at(file, 12) + word_at(file, 16));
    if (word_at(file, section + 8) != 0) {
      v[n].name = "RBF bias cleared consistently";
      v[n].size = size;
      v[n].bytes = malloc(size);
      memcpy(v[n].bytes, file, size);
      set_word(v[n].bytes, section + 8, 0);
      set_word(v[n].bytes, section + 60, word_at(file, section + 60) - 1);
      v[n++].left_over = 1;
    }
  }
  v[n].name = "cut in half";
  v[n].size = size / 2;
  v[n].bytes = malloc(size);
  memcpy(v[n].bytes, file, size);
  v[n++].left_over = 0;
  v[n].name = "huge length word";
  v[n].size = size;
  v[n].bytes = malloc(size);
  memcpy(v[n].bytes, file, size);
  set_word(v[n].bytes, 0, 0x7fffffffL);
  v[n++].left_over = 0;
  v[n].name = "unknown type";
  v[n].size = size;
  v[n].bytes = malloc(size);
  memcpy(v[n].bytes, file, size);
  set_word(v[n].bytes, 4, 3);
  v[n++].left_over = 0;
  return n;
}

/* Lines of a log file: how many, how many start with "!!", how many are size
 * mismatches. */
static void count_log_lines(const char* path, int* lines, int* errors, int* mismatches) {
  size_t size = 0;
  unsigned char* text = read_all(path, &size);
  size_t at = 0;
  *lines = *errors = *mismatches = 0;
  if (text == NULL) return;
  text[size] = '\0';
  while (at < size) {
    char* line = (char*)text + at;
    char* end = strchr(line, '\n');
    if (end == NULL) break;
    *end = '\0';
    ++*lines;
    if (strncmp(line, "!!", 2) == 0) ++*errors;
    if (strstr(line, "_FNN - size ") != NULL && strstr(line, " mismatch") != NULL) ++*mismatches;
    at += (size_t)(end - line) + 1;
  }
  free(text);
}

static void check_damaged(const char* scratch, int count, char** models) {
  const char* log = getenv("FNN_LOG");
  int loads = 0, left_over = 0, m, i;
  int lines, errors, mismatches;
  if (log != NULL && strcmp(log, "stderr") != 0) remove(log); /* the library opens it at its first write */
  for (m = 0; m < count; ++m) {
    Variant v[kMaxVariants];
    size_t size = 0;
    unsigned char* file = read_all(models[m], &size);
    int n;
    if (file == NULL || size < 24) {
      fprintf(stderr, "cannot read the model %s\n", models[m]);
      ++failures;
      free(file);
      continue;
    }
    n = make_variants(file, size, v);
    for (i = 0; i < n; ++i) {
      FNN_Handle* h;
      if (!write_all(scratch, v[i].bytes, v[i].size)) {
        fprintf(stderr, "cannot write %s\n", scratch);
        ++failures;
      }
      h = FNN_FromFile(scratch);
      if (h != NULL) {
        fprintf(stderr, "%s, %s: FNN_FromFile gave a handle\n", models[m], v[i].name);
        ++failures;
        FNN_Delete(h);
      }
      h = FNN_FROMFILE(scratch, strlen(scratch));
      if (h != NULL) {
        fprintf(stderr, "%s, %s: FNN_FROMFILE gave a handle\n", models[m], v[i].name);
        ++failures;
        FNN_Delete(h);
      }
      loads += 2;
      left_over += 2 * v[i].left_over;
      free(v[i].bytes);
    }
    free(file);
  }
  /* A folder is not a model file. */
  CHECK(FNN_FromFile(".") == NULL);
  ++loads;
  remove(scratch);
  if (log != NULL && strcmp(log, "stderr") != 0) {
    count_log_lines(log, &lines, &errors, &mismatches);
    CHECK(lines == loads);
    CHECK(errors == loads);
    CHECK(mismatches == left_over);
    if (lines != loads || mismatches != left_over) {
      fprintf(stderr, "log %s: %d lines, %d mismatches; %d loads, %d with bytes left over\n", log, lines,
              mismatches, loads, left_over);
    }
  }
  printf("c_host: %d damaged loads gave null\n", loads);
}

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "--damaged") == 0) {
    check_damaged(argv[2], argc - 3, argv + 3);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
  }
  check_failure_paths();
  if (argc > 1) {
    int sep = 2;
    int ninp, noutp, i;
    double *x, *expected;
    while (sep < argc && strcmp(argv[sep], "--") != 0) ++sep;
    ninp = sep - 2;
    noutp = argc - sep - 1;
    if (sep >= argc || ninp < 1 || noutp < 1) {
      fprintf(stderr, "usage: %s MODEL X1 .. Xn -- Y1 .. Ym\n", argv[0]);
      return 2;
    }
    x = calloc((size_t)ninp, sizeof(double));
    expected = calloc((size_t)noutp, sizeof(double));
    for (i = 0; i < ninp; ++i) x[i] = strtod(argv[2 + i], NULL);
    for (i = 0; i < noutp; ++i) expected[i] = strtod(argv[sep + 1 + i], NULL);
    check_model(argv[1], ninp, x, noutp, expected);
    free(x);
    free(expected);
  }
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  else printf("c_host: all checks passed\n");
  return failures ? 1 : 0;
}
