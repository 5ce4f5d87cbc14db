// Building and training an MLP are not part of this build yet. Each operation
// below ends the process with a clear message (or does nothing where the
// interface promises no result) until the builder and the training support
// replace this file.
#include <fnn/diag.hpp>
#include <fnn/mlp.hpp>

MLP_FNN::MLP_FNN(int, int, int) { MsgFatal("MLP_FNN::MLP_FNN - building an MLP is not available yet\n"); }

int MLP_FNN::AddLayer(int, int, double) { MsgFatal("MLP_FNN::AddLayer - not available yet\n"); }

int MLP_FNN::AddLayerEx(int, const std::int32_t*, const double*) {
  MsgFatal("MLP_FNN::AddLayerEx - not available yet\n");
}

int MLP_FNN::MLP_Finish() { MsgFatal("MLP_Finish - not available yet\n"); }

int MLP_FNN::Gradient(const double*, double*, double*, double*) const {
  MsgFatal("MLP_FNN::Gradient - not available yet\n");
}

void MLP_FNN::Update(const double*, double) { MsgFatal("MLP_FNN::Update - not available yet\n"); }

double MLP_FNN::WeightNorm() const { MsgFatal("MLP_FNN::WeightNorm - not available yet\n"); }

double* MLP_FNN::ParamPtr(int) { return nullptr; }

void MLP_FNN::InitOutput(int, double) { MsgFatal("MLP_FNN::InitOutput - not available yet\n"); }

void MLP_FNN::SetTrainSettings(TrainSettings*) {}

double InverseActivation(int, double, double, double) { MsgFatal("InverseActivation - not available yet\n"); }
