// Until the MLP network lands, the loader refuses MLP blobs as not supported
// by this build; nothing here is ever constructed.
#include <fnn/diag.hpp>
#include <fnn/mlp.hpp>

BlobCheck MLP_FNN::CheckBlob(int, const void*, const char** why) {
  if (why) *why = "MLP models are not supported by this build";
  return BlobCheck::kMalformed;
}

MLP_FNN::MLP_FNN(int, const void*) { MsgFatal("MLP models are not supported by this build\n"); }
MLP_FNN::~MLP_FNN() = default;
int MLP_FNN::Predict(const double*, double*, double*, const double*) const { return -1; }
int MLP_FNN::Gradient(const double*, double*, double*, double*) const { return 0; }
void MLP_FNN::Update(const double*, double) {}
double MLP_FNN::WeightNorm() const { return 0; }
int MLP_FNN::MemSize() const { return 0; }
int MLP_FNN::ToMem(void*) const { return 0; }
double* MLP_FNN::ParamPtr(int) { return nullptr; }
void MLP_FNN::InitOutput(int, double) {}
void MLP_FNN::SetTrainSettings(TrainSettings*) {}
