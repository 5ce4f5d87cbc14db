/* A C host built against an installed fnn: checks that the header's version
 * macros agree with each other and with the version the package manager reported
 * (FNN_EXPECTED_VERSION), then evaluates a model and compares every output bit
 * for bit.
 *
 *   host MODEL X1 ... XN -- Y1 ... YM
 */
#include <fnn/fnn.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef FNN_EXPECTED_VERSION
#error "FNN_EXPECTED_VERSION names the version the package reported"
#endif

int main(int argc, char** argv) {
  char spelled[64];
  double x[16], y[16], want[16];
  int nx = 0, ny = 0, after = 0, i;
  FNN_Handle* h;
  int32_t status;

  snprintf(spelled, sizeof spelled, "%d.%d.%d", FNN_VERSION_MAJOR, FNN_VERSION_MINOR, FNN_VERSION_PATCH);
  if (strcmp(spelled, FNN_VERSION_STRING) != 0 || strcmp(FNN_VERSION_STRING, FNN_EXPECTED_VERSION) != 0) {
    fprintf(stderr, "host: header version %s (numbers %s), package version %s\n", FNN_VERSION_STRING,
            spelled, FNN_EXPECTED_VERSION);
    return 1;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: host MODEL X1 ... -- Y1 ...\n");
    return 2;
  }
  for (i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      after = 1;
    } else if (!after && nx < 16) {
      x[nx++] = strtod(argv[i], NULL);
    } else if (after && ny < 16) {
      want[ny++] = strtod(argv[i], NULL);
    }
  }
  h = FNN_FromFile(argv[1]);
  if (h == NULL) {
    fprintf(stderr, "host: %s does not load\n", argv[1]);
    return 1;
  }
  status = FNN_Predict(h, nx, x, ny, y);
  FNN_Delete(h);
  if (status != 0) {
    fprintf(stderr, "host: status %d\n", (int)status);
    return 1;
  }
  for (i = 0; i < ny; ++i) {
    if (memcmp(&y[i], &want[i], sizeof y[i]) != 0) {
      fprintf(stderr, "host: output %d is %.17g, not %.17g\n", i, y[i], want[i]);
      return 1;
    }
  }
  printf("host: %d outputs as expected\n", ny);
  return 0;
}
