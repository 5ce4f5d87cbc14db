// Computes the layer tables of the 128-layer ziggurat normal generator and prints
// them, with 14 significant digits, as the header random/ziggurat_tables.hpp:
//
//   fnn_ziggurat_tables > random/ziggurat_tables.hpp
//
// f(x) = exp(-x^2/2). The tail starts at r = X[127]; the base layer's half-width
// X[128] is fixed, which fixes the common layer area v = X[128] f(r). Walking up
// from the base, each layer boundary is the one that gives the layer above it the
// area v: X[k] = sqrt(-2 ln(v / X[k+1] + f(X[k+1]))) for k = 126 down to 1, so
// X[k+1] (F[k] - F[k+1]) = v. X[0] = 0 and F[k] = f(X[k]).
//
// A few entries are fixed constants of the generator, kept exactly as published
// with it: X[1], X[127] = r, X[128], F[0], F[1] and F[127] = f(r). The recurrence
// in double precision meets them to 12 significant digits (X[1] and F[1] differ
// from it in the 13th); the program checks that and fails if one drifts further.
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr double kTailStart = 3.442619855899;       // r
constexpr double kBaseHalfWidth = 3.7130862467706;  // X[128]
constexpr int kLayers = 128;

struct Pinned {
  bool is_x;     // entry of X (else of F)
  int index;     // entry number
  double value;  // the published constant
};
constexpr Pinned kPinned[] = {
    {true, 1, 0.27232086470478},    {true, 127, kTailStart}, {true, 128, kBaseHalfWidth},
    {false, 0, 1.0},                {false, 1, 0.96359969315574},
    {false, 127, 0.0026696290838809},
};

double Density(double x) { return std::exp(-x * x / 2.0); }

// A double literal with 14 significant digits ("1" becomes "1.0").
std::string Literal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.14g", value);
  std::string literal = text;
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal;
}

void PrintArray(const char* name, const double* values, int count) {
  std::printf("inline constexpr double %s[%d] = {\n", name, count);
  for (int i = 0; i < count; i += 4) {
    std::printf("   ");
    for (int j = i; j < i + 4 && j < count; ++j) std::printf(" %s,", Literal(values[j]).c_str());
    std::printf("\n");
  }
  std::printf("};\n");
}

}  // namespace

int main() {
  double x[kLayers + 1];
  double f[kLayers];
  const double area = kBaseHalfWidth * Density(kTailStart);
  x[kLayers] = kBaseHalfWidth;
  x[kLayers - 1] = kTailStart;
  for (int k = kLayers - 2; k >= 1; --k) {
    x[k] = std::sqrt(-2.0 * std::log(area / x[k + 1] + Density(x[k + 1])));
  }
  x[0] = 0.0;
  for (int k = 0; k < kLayers; ++k) f[k] = Density(x[k]);
  for (const Pinned& pin : kPinned) {
    double& entry = pin.is_x ? x[pin.index] : f[pin.index];
    if (std::fabs(entry - pin.value) > 1e-12 * std::fabs(pin.value)) {
      std::fprintf(stderr, "%s[%d]: the rule gives %.17g, the fixed constant is %.17g\n",
                   pin.is_x ? "X" : "F", pin.index, entry, pin.value);
      return 1;
    }
    entry = pin.value;
  }

  std::printf(
      "// Layer tables of the 128-layer ziggurat normal generator, written by\n"
      "// tools/ziggurat_tables (regenerate rather than edit). X[k] is the half-width\n"
      "// of layer boundary k, F[k] = exp(-X[k]^2 / 2); every layer has the area\n"
      "// X[128] * F[127] = %s.\n"
      "#ifndef FNN_RANDOM_ZIGGURAT_TABLES_HPP_\n"
      "#define FNN_RANDOM_ZIGGURAT_TABLES_HPP_\n"
      "\n"
      "namespace fnn::ziggurat {\n"
      "\n",
      Literal(area).c_str());
  PrintArray("kX", x, kLayers + 1);
  std::printf("\n");
  PrintArray("kF", f, kLayers);
  std::printf(
      "\n"
      "}  // namespace fnn::ziggurat\n"
      "\n"
      "#endif  // FNN_RANDOM_ZIGGURAT_TABLES_HPP_\n");
  return 0;
}
