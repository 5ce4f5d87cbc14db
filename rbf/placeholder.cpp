// Until the RBF network lands, the loader refuses RBF blobs as not supported
// by this build; nothing here is ever constructed.
#include <fnn/diag.hpp>
#include <fnn/rbf.hpp>

BlobCheck RBF_FNN::CheckBlob(int, const void*, const char** why) {
  if (why) *why = "RBF models are not supported by this build";
  return BlobCheck::kMalformed;
}

RBF_FNN::RBF_FNN(int, const void*) { MsgFatal("RBF models are not supported by this build\n"); }
RBF_FNN::~RBF_FNN() = default;
int RBF_FNN::Predict(const double*, double*, double*, const double*) const { return -1; }
int RBF_FNN::Gradient(const double*, double*, double*, double*) const { return 0; }
void RBF_FNN::Update(const double*, double) {}
double RBF_FNN::WeightNorm() const { return 0; }
int RBF_FNN::MemSize() const { return 0; }
int RBF_FNN::ToMem(void*) const { return 0; }
double* RBF_FNN::ParamPtr(int) { return nullptr; }
void RBF_FNN::InitOutput(int, double) {}
