// The public C++ headers are usable from C++17: this program is compiled as C++17
// against the whole interface and uses a little of every header.
#include <fnn/fnn.hpp>

#include <cstdio>

int main() {
  fnn::TrainSettings settings;
  fnn::RBF_Options options{};
  fnn::Scaler s{0, 0.0, 1.0};
  double scaled = 0;
  int status = s.ScaleWithDerivative(2.0, &scaled, nullptr);
  double slope = 0;
  fnn::SetLoss(fnn::LOSS_SQUARED, 1.0);
  double loss = fnn::LossValue(1.0, 4.0, &slope);
  std::int32_t low = 0;
  std::int32_t high = fnn::UnpackHighByte(fnn::PackHighByte(3, 5), &low);
  bool ok = status == 0 && scaled == 2.0 && loss == 9.0 && slope == 6.0 && high == 3 && low == 5 &&
            settings.max_norm == 4.0 && options.width_factor == 0.0 && fnn::SquaredDistance(0, nullptr, nullptr) == 0 &&
            FNN_Predict(nullptr, 0, nullptr, 0, nullptr) == -1;
  std::puts(ok ? "C++17 headers: ok" : "C++17 headers: wrong results");
  return ok ? 0 : 1;
}
