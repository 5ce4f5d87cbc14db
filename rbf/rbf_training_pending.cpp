// Building and training an RBF network are not part of this build yet: each entry
// ends the process with a message naming itself rather than return a made-up
// result.
#include <fnn/diag.hpp>
#include <fnn/rbf.hpp>

RBF_FNN::RBF_FNN(int, int, int, const RBF_Options&) {
  MsgFatal("RBF_FNN::RBF_FNN - building is not available yet\n");
}

RBF_FNN* RBFN_Create(int, int, int, const RBF_Options&) {
  MsgFatal("RBFN_Create - not available yet\n");
}

int RBF_FNN::Finish(int, int, const double* const*) {
  MsgFatal("RBF_FNN::Finish - not available yet\n");
}

int RBF_FNN::InitBasis(double* const*, double* const*) {
  MsgFatal("RBF_FNN::InitBasis - not available yet\n");
}

int RBF_FNN::Gradient(const double*, double*, double*, double*) const {
  MsgFatal("RBF_FNN::Gradient - not available yet\n");
}

void RBF_FNN::Update(const double*, double) { MsgFatal("RBF_FNN::Update - not available yet\n"); }

double RBF_FNN::WeightNorm() const { MsgFatal("RBF_FNN::WeightNorm - not available yet\n"); }

double* RBF_FNN::ParamPtr(int) { MsgFatal("RBF_FNN::ParamPtr - not available yet\n"); }

void RBF_FNN::InitOutput(int, double) { MsgFatal("RBF_FNN::InitOutput - not available yet\n"); }
