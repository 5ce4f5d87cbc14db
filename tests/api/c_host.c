/*
 * A host program in plain C that uses only fnn.h and links the shared library,
 * as a real host does.
 *
 *   c_host                         checks the failure paths only
 *   c_host MODEL X1 .. Xn -- Y1 .. Ym
 *                                  also loads MODEL, evaluates it for the inputs
 *                                  and compares the outputs with the expected
 *                                  values to the last bit (%.17g round trip)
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

int main(int argc, char** argv) {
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
